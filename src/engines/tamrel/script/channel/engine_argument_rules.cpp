/*
 * Checks the arguments of a call to an engine function against its entry in kEngineArgumentRules,
 * and words a refusal for the first argument that does not fit. fits dispatches on the rule's
 * ArgumentKind. Each checker judges only values of the exact kind it inspects and lets every other
 * value through. requirement turns the rule into the text of the refusal. Arguments without a
 * rule, and rules without an argument, are not checked.
 */
#include "engines/tamrel/script/channel/engine_argument_rules.h"

#include <cmath>

namespace tamrel::script::channel {

namespace {

using Kind = ScriptValue::Kind;

// C0 controls, DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    // A byte scan works because multibyte UTF-8 bytes are all 0x80 or above, so only a C2 lead
    // byte can begin a C1 control.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // C2 followed by 80 through 9F encodes U+0080 to U+009F. C2 A0, the no-break space,
        // passes.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) < 0xA0) return true;
    }
    return false;
}

bool fits_name(const ScriptValue& value) {
    // Anything that is not an exact str passes. The limit counts bytes, not characters.
    return !value.is_exact(Kind::Str) ||
           (value.text.size() <= kMaxNameBytes && !has_control_character(value.text));
}

// Judged as the engine gets the int: its low 32 bits.
bool fits_int(const ScriptValue& value, const ArgumentRule& rule) {
    if (!value.is_exact(Kind::Int)) return true;
    // The casts keep the low 32 bits as two's complement: 0x100000005 becomes 5 and 0xFFFFFFFF
    // becomes -1, and that value is compared with min and max, both inclusive.
    const auto engine_value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.int_value)));
    return engine_value >= rule.min && engine_value <= rule.max;
}

// An int where a number is taken is read whole, as a double.
bool fits_number(double value, const ArgumentRule& rule) {
    // NaN and the infinities are refused, and both ends of the range are inclusive.
    return std::isfinite(value) && value >= static_cast<double>(rule.min) &&
           value <= static_cast<double>(rule.max);
}

bool fits_int_list(const ScriptValue& value, const ArgumentRule& rule) {
    if (!value.is_exact(Kind::List)) return true;
    // rule.items is the most items a list may hold, and each item is judged as a single int.
    if (value.items.size() > rule.items) return false;
    for (const ScriptValue& item : value.items) {
        if (!fits_int(item, rule)) return false;
    }
    return true;
}

bool fits(const ScriptValue& value, const ArgumentRule& rule) {
    switch (rule.kind) {
        case ArgumentKind::Absent:
        case ArgumentKind::Text:
        case ArgumentKind::Cues:
            return true;
        case ArgumentKind::Name:
        case ArgumentKind::File:
            return fits_name(value);
        case ArgumentKind::Int:
            return fits_int(value, rule);
        case ArgumentKind::Real:
            if (value.is_exact(Kind::Float)) return fits_number(value.float_value, rule);
            // An int given for a Real is judged whole, not cut to 32 bits, so 2^32 + 5 is judged
            // as 4294967301.
            return !value.is_exact(Kind::Int) || fits_number(static_cast<double>(value.int_value), rule);
        case ArgumentKind::NameOrInt:
            // Because each check lets other kinds pass, a str is judged only as a name and an int
            // only by its range.
            return fits_name(value) && fits_int(value, rule);
        case ArgumentKind::IntList:
            return fits_int_list(value, rule);
        case ArgumentKind::EightLists:
            // The outer list's length is not checked here. Each inner list that is an exact list
            // is held to rule.items and the range.
            if (!value.is_exact(Kind::List)) return true;
            for (const ScriptValue& list : value.items) {
                if (!fits_int_list(list, rule)) return false;
            }
            return true;
        case ArgumentKind::NameRows:
            if (!value.is_exact(Kind::List)) return true;
            if (value.items.size() > rule.items) return false;
            for (const ScriptValue& row : value.items) {
                // Rows that are not exact lists are skipped. Each list row may hold at most
                // kMaxSurfaceNames names.
                if (!row.is_exact(Kind::List)) continue;
                if (row.items.size() > kMaxSurfaceNames) return false;
                for (const ScriptValue& name : row.items) {
                    if (!fits_name(name)) return false;
                }
            }
            return true;
    }
    // Reached only for a value outside the enum.
    return true;
}

std::string range_text(const ArgumentRule& rule) {
    return "from " + std::to_string(rule.min) + " to " + std::to_string(rule.max);
}

// What the argument must be, as the refusal says it.
std::string requirement(const ArgumentRule& rule) {
    const std::string name_text =
        "of at most " + std::to_string(kMaxNameBytes) + " bytes without control characters";
    switch (rule.kind) {
        case ArgumentKind::Name:
        case ArgumentKind::File:
            return "a name " + name_text;
        case ArgumentKind::Int:
            return "an int " + range_text(rule);
        case ArgumentKind::Real:
            return "a finite number " + range_text(rule);
        case ArgumentKind::NameOrInt:
            return "a name " + name_text + ", or an int " + range_text(rule);
        case ArgumentKind::IntList:
            return "a list of at most " + std::to_string(rule.items) + " ints" +
                   (rule.min > argument::kLowest ? " " + range_text(rule) : std::string());
        case ArgumentKind::EightLists:
            return "a list of 8 lists of at most " + std::to_string(rule.items) + " ints";
        case ArgumentKind::NameRows:
            return "a list of at most " + std::to_string(rule.items) + " lists of at most " +
                   std::to_string(kMaxSurfaceNames) + " names " + name_text;
        case ArgumentKind::Absent:
        case ArgumentKind::Text:
        case ArgumentKind::Cues:
            break;
    }
    // Absent, Text and Cues always fit, so engine_argument_refusal never asks for their wording.
    return "as the function takes it";
}

}  // namespace

std::optional<std::string> engine_argument_refusal(std::size_t function, const Args& args) {
    // An unknown function index refuses nothing.
    if (function >= kEngineArgumentRules.size()) return std::nullopt;
    const EngineFunctionRules& rules = kEngineArgumentRules[function];
    for (std::size_t i = 0; i < args.size() && i < rules.arguments.size(); ++i) {
        const ArgumentRule& rule = rules.arguments[i];
        // For a rule named count on a function named play with min 0 and max 10, an int 11 gives
        // "play(): count must be an int from 0 to 10".
        if (fits(args[i], rule)) continue;
        return std::string(rules.function) + "(): " + std::string(rule.name) + " must be " +
               requirement(rule);
    }
    return std::nullopt;
}

}  // namespace tamrel::script::channel
