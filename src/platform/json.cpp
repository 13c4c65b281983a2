/*
 * Parses JSON text into a `Value` tree with one recursive-descent `Parser` that keeps a byte
 * cursor, the first error message and reusable per-depth buffers. `parse` runs one pass and, on
 * failure, reports that first message with the offset where parsing stopped. Strings are decoded
 * to UTF-8, including surrogate pairs, and numbers go through std::from_chars, with out-of-range
 * values turned into infinity or zero. `find_member` looks up an object's member by a linear scan.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <system_error>

#include "platform/utf8.h"

namespace velkoran::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace {

// Only the four whitespace characters JSON allows; \v and \f end a value and are errors.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over the text by recursive descent; the depth limit bounds the recursion.
class Parser {
  public:
    // Depth runs from 0 to kMaxDepth, because `parse_value` refuses anything deeper before any
    // container at that depth claims a buffer.
    explicit Parser(std::string_view text)
        : text_(text), element_buffers_(kMaxDepth + 1), member_buffers_(kMaxDepth + 1) {}

    // Whitespace is allowed around the single top-level value; anything else after it fails.
    std::optional<Value> parse_document() {
        skip_space();
        Value value;
        if (!parse_value(value, 0)) return std::nullopt;
        skip_space();
        if (pos_ != text_.size()) {
            fail("trailing characters");
            return std::nullopt;
        }
        return value;
    }

    std::string error_text() const {
        // The offset is the position where parsing stopped. For "1 x", the value ends, blanks are
        // skipped to offset 2, and the result is "trailing characters at offset 2".
        std::string text = message_ != nullptr ? message_ : "syntax error";
        text += " at offset ";
        text += std::to_string(pos_);
        return text;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    const char* message_ = nullptr;
    // Elements and members are gathered here, one buffer per depth, and moved into an exactly sized
    // vector when the container closes: one allocation per container instead of a chain of regrowths.
    std::vector<std::vector<Value>> element_buffers_;
    std::vector<std::vector<std::pair<std::string, Value>>> member_buffers_;

    // The outer vectors are sized once in the constructor: growing them later would move the buffers
    // that the enclosing containers are still filling.
    template <typename T>
    static std::vector<T>& buffer_at(std::vector<std::vector<T>>& buffers, int depth) {
        // Nested containers use the next depth's buffer, and a container finishes before its
        // sibling at the same depth starts, so clearing here never drops data still being
        // gathered.
        std::vector<T>& buffer = buffers[static_cast<std::size_t>(depth)];
        buffer.clear();
        return buffer;
    }

    template <typename T>
    static void take_buffer(std::vector<T>& buffer, std::vector<T>& out) {
        // `out` starts empty, so one reserve is enough. The cleared buffer keeps its capacity for
        // the next container at this depth.
        out.reserve(buffer.size());
        std::move(buffer.begin(), buffer.end(), std::back_inserter(out));
        buffer.clear();
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Every caller checks `at_end` first.
    char peek() const { return text_[pos_]; }

    void skip_space() {
        while (!at_end() && is_space(peek()))
            ++pos_;
    }

    // Only the first message counts: an outer step failing because of an inner one keeps it.
    bool fail(const char* message) {
        if (message_ == nullptr) message_ = message;
        return false;
    }

    bool parse_value(Value& out, int depth) {
        // Depth counts the containers enclosing the value; the top-level value is at 0.
        if (depth > kMaxDepth) return fail("nesting too deep");
        // Input ending where a value is due, such as "[1,", fails here.
        if (at_end()) return fail("unexpected character");
        switch (peek()) {
            case '"':
                out.kind = Value::String;
                return parse_string(out.string);
            case '[':
                return parse_array(out, depth);
            case '{':
                return parse_object(out, depth);
            case 't':
                return parse_literal("true", out, Value::Boolean, true);
            case 'f':
                return parse_literal("false", out, Value::Boolean, false);
            case 'n':
                return parse_literal("null", out, Value::Null, false);
            default:
                // Digits, '-' and every unexpected byte go to `parse_number`, which reports a byte
                // that cannot start a number.
                return parse_number(out);
        }
    }

    bool parse_literal(std::string_view word, Value& out, std::int32_t kind, bool boolean) {
        // `substr` stops at the end of the text, so a truncated "tru" fails instead of being read
        // past.
        if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
        pos_ += word.size();
        out.kind = kind;
        out.boolean = boolean;
        return true;
    }

    // Four hexadecimal digits after "\u"; pos_ stands on the first of them.
    bool read_hex4(std::uint32_t& unit) {
        // Checked before reading so that the loop never indexes past the end.
        if (text_.size() - pos_ < 4) return fail("truncated \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_++]);
            if (digit < 0) return fail("invalid \\u escape");
            // For example, "00E9" builds up 0, 0, 0xE, 0xE9.
            unit = (unit << 4) | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    bool parse_string(std::string& out) {
        // Every caller calls this with `pos_` on the opening quote.
        ++pos_;  // opening quote
        for (;;) {
            // Copy the plain run at once; most strings have no escapes.
            const std::size_t run_start = pos_;
            while (!at_end()) {
                const auto c = static_cast<unsigned char>(peek());
                // Bytes of 0x80 and above are copied as they are; their UTF-8 is not checked here.
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(text_.data() + run_start, pos_ - run_start);
            if (at_end()) return fail("unterminated string");
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            // JSON requires control characters inside strings to be escaped.
            if (c < 0x20) return fail("control character in string");
            // A backslash.
            if (at_end()) return fail("unterminated string");
            const char escape = text_[pos_++];
            switch (escape) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!parse_unicode_escape(out)) return false;
                    break;
                default:
                    return fail("invalid escape");
            }
        }
    }

    // pos_ stands just past the 'u' of the first escape.
    bool parse_unicode_escape(std::string& out) {
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        // A low surrogate with no high surrogate before it cannot start a pair.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("unpaired surrogate");
        // Any unit outside the surrogate range is encoded directly.
        if (unit < 0xD800 || unit > 0xDBFF) {
            append_utf8(out, unit);
            return true;
        }
        // The low half needs six more bytes: a backslash, 'u' and four digits.
        if (text_.size() - pos_ < 6) return fail("truncated \\u escape");
        if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail("unpaired surrogate");
        pos_ += 2;
        std::uint32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate");
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
    }

    bool parse_array(Value& out, int depth) {
        out.kind = Value::Array;
        ++pos_;  // '['
        skip_space();
        // "[]" returns at once without claiming this depth's buffer.
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        std::vector<Value>& elements = buffer_at(element_buffers_, depth);
        for (;;) {
            // Each element is built in the buffer and parsed in place.
            elements.emplace_back();
            if (!parse_value(elements.back(), depth + 1)) return false;
            skip_space();
            if (at_end()) return fail("expected ',' or ']'");
            const char c = peek();
            if (c == ']') {
                ++pos_;
                take_buffer(elements, out.array);
                return true;
            }
            // A trailing comma, as in "[1,]", fails on the next pass, because ']' cannot start a
            // value.
            if (c != ',') return fail("expected ',' or ']'");
            ++pos_;
            skip_space();
        }
    }

    bool parse_object(Value& out, int depth) {
        out.kind = Value::Object;
        ++pos_;  // '{'
        skip_space();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        std::vector<std::pair<std::string, Value>>& members = buffer_at(member_buffers_, depth);
        for (;;) {
            skip_space();
            // Keys must be strings, and a trailing comma such as {"a":1,} fails here.
            if (at_end() || peek() != '"') return fail("expected object key");
            std::string key;
            if (!parse_string(key)) return false;
            skip_space();
            if (at_end() || peek() != ':') return fail("expected ':'");
            ++pos_;
            skip_space();
            // Duplicate keys are all kept in order, and `find_member` returns the first.
            members.emplace_back(std::move(key), Value{});
            if (!parse_value(members.back().second, depth + 1)) return false;
            skip_space();
            if (at_end()) return fail("expected ',' or '}'");
            const char c = peek();
            if (c == '}') {
                ++pos_;
                take_buffer(members, out.members);
                return true;
            }
            if (c != ',') return fail("expected ',' or '}'");
            ++pos_;
        }
    }

    // The grammar is checked here; the value comes from std::from_chars, which rounds correctly
    // (digit-by-digit arithmetic would read 0.3 as 0.30000000000000004 and very long mantissas as NaN).
    bool parse_number(Value& out) {
        const std::size_t start = pos_;
        bool negative = false;
        if (!at_end() && peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end() || !is_digit(peek())) return fail("unexpected character");

        // Decimal position of the first non-zero digit, to tell overflow from underflow below.
        std::int64_t integer_digits = 0;
        std::int64_t leading_fraction_zeros = 0;
        bool nonzero_seen = false;
        // A leading zero stands alone, so "01" stops after the '0' and the '1' then fails as a
        // trailing or unexpected character.
        if (peek() == '0') {
            ++pos_;
        } else {
            nonzero_seen = true;
            while (!at_end() && is_digit(peek())) {
                ++integer_digits;
                ++pos_;
            }
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (at_end() || !is_digit(peek())) return fail("digit expected after '.'");
            while (!at_end() && is_digit(peek())) {
                // Leading zeros of the fraction are counted only until the first non-zero digit,
                // when no such digit came before the point.
                if (!nonzero_seen) {
                    if (peek() == '0') {
                        ++leading_fraction_zeros;
                    } else {
                        nonzero_seen = true;
                    }
                }
                ++pos_;
            }
        }
        std::int64_t exponent = 0;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            bool exponent_negative = false;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                exponent_negative = peek() == '-';
                ++pos_;
            }
            if (at_end() || !is_digit(peek())) return fail("digit expected in exponent");
            while (!at_end() && is_digit(peek())) {
                // Stops adding digits past 999999999, so a huge exponent cannot overflow the
                // 64-bit value, and its size still decides between infinity and zero.
                if (exponent <= 999999999) exponent = exponent * 10 + (peek() - '0');
                ++pos_;
            }
            if (exponent_negative) exponent = -exponent;
        }

        double value = 0.0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        const std::from_chars_result result = std::from_chars(first, last, value);
        // Out of range: the sign of the first non-zero digit's decimal position decides the
        // result.
        if (result.ec == std::errc::result_out_of_range || result.ptr != last) {
            const std::int64_t magnitude =
                exponent + (integer_digits > 0 ? integer_digits : -leading_fraction_zeros);
            value = (nonzero_seen && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
            if (negative) value = -value;
        }
        out.kind = Value::Number;
        out.number = value;
        return true;
    }
};

}  // namespace

// `error` is written only when parsing fails.
std::optional<Value> parse(std::string_view text, std::string* error) {
    Parser parser(text);
    std::optional<Value> value = parser.parse_document();
    if (!value && error != nullptr) *error = parser.error_text();
    return value;
}

// Returns null for a value that is not an object and for a missing key; when a key repeats, the
// first member wins.
const Value* find_member(const Value& object, std::string_view key) {
    if (object.kind != Value::Object) return nullptr;
    for (const auto& [name, value] : object.members)
        if (name == key) return &value;
    return nullptr;
}

}  // namespace velkoran::json
