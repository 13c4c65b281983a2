#pragma once

// The one walk over a DialogValue and the one into it, with their bounds, for each form an engine-owned
// value takes on its way to and from a game's scripts: the channel's ScriptValue in the program, the
// interpreter's objects in the script process. A form says how its values are made and read; the walks
// say how deep, how many, and what a container past the depth becomes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_value.h"

namespace tamrel {

// A DialogValue made into another form. The form `Maker` has
//   using Value = ...;
//   Value integer(std::int64_t), real(double), text(const std::string&);
//   Value sequence(bool tuple, std::vector<Value> items);
//   Value dict(std::vector<std::pair<Value, Value>> entries);
//   bool made(const Value&): false when the form failed to make one, which fails the whole value.
// A container nested deeper than kMaxDialogValueDepth becomes the int 0. A float goes as its 32-bit
// value widened.
template <typename Maker>
typename Maker::Value make_from_dialog_value(const DialogValue& value, Maker& maker, int depth = 0) {
    using Kind = DialogValue::Kind;
    using Value = typename Maker::Value;
    const bool container = value.kind == Kind::List || value.kind == Kind::Tuple || value.kind == Kind::Dict;
    if (container && depth >= kMaxDialogValueDepth) return maker.integer(0);
    switch (value.kind) {
        case Kind::Int:
            return maker.integer(value.int_value);
        case Kind::Float:
            return maker.real(static_cast<double>(value.float_value));
        case Kind::Text:
            return maker.text(value.text);
        case Kind::List:
        case Kind::Tuple: {
            std::vector<Value> items;
            items.reserve(value.items.size());
            for (const DialogValue& item : value.items) {
                Value made = make_from_dialog_value(item, maker, depth + 1);
                if (!maker.made(made)) return made;
                items.push_back(std::move(made));
            }
            return maker.sequence(value.kind == Kind::Tuple, std::move(items));
        }
        case Kind::Dict: {
            std::vector<std::pair<Value, Value>> entries;
            entries.reserve(value.entries.size());
            for (const auto& [key, item] : value.entries) {
                Value made_key = make_from_dialog_value(key, maker, depth + 1);
                if (!maker.made(made_key)) return made_key;
                Value made_item = make_from_dialog_value(item, maker, depth + 1);
                if (!maker.made(made_item)) return made_item;
                entries.emplace_back(std::move(made_key), std::move(made_item));
            }
            return maker.dict(std::move(entries));
        }
    }
    return maker.integer(0);
}

namespace dialog_walk {

// `depth`: the containers around the value; `budget`: the values the whole walk may still make. The
// parts are collected apart, so a failure leaves `out` as it was.
template <typename Reader>
bool read(const typename Reader::Value& value, DialogValue& out, int depth, std::size_t& budget,
          Reader& reader) {
    using Kind = DialogValue::Kind;
    using Value = typename Reader::Value;
    if (budget == 0) return false;
    --budget;
    const std::optional<Kind> kind = reader.kind(value);
    if (!kind) return false;
    switch (*kind) {
        case Kind::Int:
            out = DialogValue::make_int(reader.integer(value));
            return true;
        case Kind::Float:
            out = DialogValue::make_float(static_cast<float>(reader.real(value)));
            return true;
        case Kind::Text:
            out = DialogValue::make_text(reader.text(value));
            return true;
        case Kind::List:
        case Kind::Tuple: {
            if (depth >= kMaxDialogValueDepth) return false;
            std::vector<DialogValue> items;
            const bool whole = reader.each_item(value, [&](const Value& item) {
                return read(item, items.emplace_back(), depth + 1, budget, reader);
            });
            if (!whole) return false;
            out = *kind == Kind::List ? DialogValue::make_list(std::move(items))
                                      : DialogValue::make_tuple(std::move(items));
            return true;
        }
        case Kind::Dict: {
            if (depth >= kMaxDialogValueDepth) return false;
            std::vector<std::pair<DialogValue, DialogValue>> entries;
            const bool whole = reader.each_entry(value, [&](const Value& key, const Value& item) {
                // Made from two values rather than default-made: the pair's own default constructor is
                // checked while DialogValue is still incomplete, which clang over GCC's library refuses.
                auto& [read_key, read_item] = entries.emplace_back(DialogValue{}, DialogValue{});
                return read(key, read_key, depth + 1, budget, reader) &&
                       read(item, read_item, depth + 1, budget, reader);
            });
            if (!whole) return false;
            out = DialogValue::make_dict(std::move(entries));
            return true;
        }
    }
    return false;
}

}  // namespace dialog_walk

// A value of another form read into a DialogValue. The form `Reader` has
//   using Value = ...;  (what it hands the walk: a pointer or a handle, cheap to copy)
//   std::optional<DialogValue::Kind> kind(const Value&): none for a value no DialogValue holds;
//   std::int64_t integer(const Value&), double real(const Value&), std::string text(const Value&);
//   bool each_item(const Value&, F) for a list or tuple and bool each_entry(const Value&, G) for a
//   dict: F(item) and G(key, item) for each in order, stopping with false at the first that answers
//   false.
// Nested at most kMaxDialogValueDepth containers deep and making at most kMaxDialogValueCount values;
// anything else fails, a container as a whole. `out` is replaced on success and untouched on failure.
template <typename Reader>
bool read_dialog_value(const typename Reader::Value& value, DialogValue& out, Reader& reader) {
    std::size_t budget = kMaxDialogValueCount;
    DialogValue read;
    if (!dialog_walk::read(value, read, 0, budget, reader)) return false;
    out = std::move(read);
    return true;
}

}  // namespace tamrel
