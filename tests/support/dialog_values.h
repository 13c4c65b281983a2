/*
 * Gives tests the builders I, S and L for writing tables of DialogValue ints, texts and lists. It
 * also defines a Python-like printer in namespace tamrel, where GoogleTest finds PrintTo by
 * argument-dependent lookup.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_value.h"

namespace tamrel {

namespace test {

// Short forms for tables of values.
inline DialogValue I(std::int64_t value) {
    return DialogValue::make_int(value);
}
inline DialogValue S(std::string text) {
    // The text is taken by value and moved on, so a temporary argument reaches make_text without a
    // second copy.
    return DialogValue::make_text(std::move(text));
}
inline DialogValue L(std::vector<DialogValue> items) {
    // Builders nest: L({I(1), L({S("a")})}) is a list holding an int and a one-text list, printed
    // as [1, ['a']].
    return DialogValue::make_list(std::move(items));
}

}  // namespace test

// Python-like text of a value, for test failure messages (found by GoogleTest through the namespace).
inline void print_dialog_value(const DialogValue& value, std::ostream& os) {
    switch (value.kind) {
        case DialogValue::Kind::Int:
            os << value.int_value;
            return;
        case DialogValue::Kind::Float:
            os << value.float_value << 'f';
            return;
        case DialogValue::Kind::Text:
            os << '\'' << value.text << '\'';
            return;
        case DialogValue::Kind::List:
        // Items print comma-separated in stored order, each through the same function, so nesting
        // to any depth comes out as written.
        case DialogValue::Kind::Tuple: {
            const bool list = value.kind == DialogValue::Kind::List;
            os << (list ? '[' : '(');
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i != 0) os << ", ";
                print_dialog_value(value.items[i], os);
            }
            os << (list ? ']' : ')');
            return;
        }
        case DialogValue::Kind::Dict:
            os << '{';
            // Dict entries keep their stored order; key and value each recurse, so a list key
            // prints as [1]: 2.
            for (std::size_t i = 0; i < value.entries.size(); ++i) {
                if (i != 0) os << ", ";
                print_dialog_value(value.entries[i].first, os);
                os << ": ";
                print_dialog_value(value.entries[i].second, os);
            }
            os << '}';
            return;
    }
    os << "<kind " << static_cast<int>(value.kind) << '>';
}

// GoogleTest passes a pointer to its stream; this forwards it to the reference form used for
// recursion.
inline void PrintTo(const DialogValue& value, std::ostream* os) {
    print_dialog_value(value, *os);
}

}  // namespace tamrel
