/*
 * Prints a DialogValue as Python-like text for test failure messages. print_dialog_value recurses
 * through lists, tuples and dicts, and PrintTo hands GoogleTest the same text.
 */
#pragma once

#include <ostream>
#include <string>

#include "engines/tamrel/script/dialog_value.h"

namespace tamrel {

// Python-like text of a value, for test failure messages (found by GoogleTest through the namespace).
inline void print_dialog_value(const DialogValue& value, std::ostream& os) {
    switch (value.kind) {
        case DialogValue::Kind::Int:
            os << value.int_value;
            return;
        case DialogValue::Kind::Float:
            // The 'f' suffix keeps an Int 2 and a Float 2 apart in messages ('2' versus '2f').
            os << value.float_value << 'f';
            return;
        case DialogValue::Kind::Text:
            os << '\'' << value.text << '\'';
            return;
        case DialogValue::Kind::List:
        // Lists and tuples share one loop and differ only in their brackets, so a one-item tuple
        // prints as (1) with no trailing comma.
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
            for (std::size_t i = 0; i < value.entries.size(); ++i) {
                if (i != 0) os << ", ";
                print_dialog_value(value.entries[i].first, os);
                os << ": ";
                print_dialog_value(value.entries[i].second, os);
            }
            os << '}';
            return;
    }
    // Reached only for a kind outside the cases above; its number is printed so the message is
    // never empty.
    os << "<kind " << static_cast<int>(value.kind) << '>';
}

inline void PrintTo(const DialogValue& value, std::ostream* os) {
    print_dialog_value(value, *os);
}

}  // namespace tamrel
