#pragma once

// A small assembler of the second family's script words, for tests that need condition lists and
// instruction lists. Header-only.
//
// Word: bit 31 S (set, show, enable; in a condition term: negate), bit 30 L (condition terms: AND with the
// value so far, else OR), bits 24-29 opcode, bits 0-23 operand. 0x7FFFFFFF ends a list.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velkoran::test {

inline constexpr std::uint32_t kScriptEndWord = 0x7FFFFFFF;

constexpr std::uint32_t script_word(std::uint32_t opcode, std::uint32_t operand, bool sign = false,
                                    bool and_link = false) {
    return (sign ? 0x80000000u : 0u) | (and_link ? 0x40000000u : 0u) | ((opcode & 0x3F) << 24) |
           (operand & 0xFFFFFF);
}

// Builds one table of words (conditions or code) list by list; `at()` is the index the next word gets,
// the start of the next list.
class ScriptAssembler {
  public:
    std::uint32_t at() const { return static_cast<std::uint32_t>(words_.size()); }
    const std::vector<std::uint32_t>& words() const { return words_; }

    ScriptAssembler& word(std::uint32_t w) {
        words_.push_back(w);
        return *this;
    }
    ScriptAssembler& end() { return word(kScriptEndWord); }

    // Instructions.
    ScriptAssembler& set_flag(std::uint32_t n) { return word(script_word(0x01, n, true)); }
    ScriptAssembler& clear_flag(std::uint32_t n) { return word(script_word(0x01, n)); }
    ScriptAssembler& heading(std::uint32_t n) { return word(script_word(0x02, n)); }
    ScriptAssembler& call(std::uint32_t function) { return word(script_word(0x03, function)); }
    ScriptAssembler& carry(std::uint32_t item) { return word(script_word(0x04, item, true)); }
    ScriptAssembler& drop(std::uint32_t item) { return word(script_word(0x04, item)); }
    ScriptAssembler& layer(std::uint32_t n) { return word(script_word(0x05, n)); }
    ScriptAssembler& show(std::uint32_t object) { return word(script_word(0x06, object, true)); }
    ScriptAssembler& hide(std::uint32_t object) { return word(script_word(0x06, object)); }
    ScriptAssembler& start(std::uint32_t resource) { return word(script_word(0x07, resource)); }
    ScriptAssembler& enable(std::uint32_t key) { return word(script_word(0x08, key, true)); }
    ScriptAssembler& disable(std::uint32_t key) { return word(script_word(0x08, key)); }
    ScriptAssembler& set_x(std::uint32_t n) { return word(script_word(0x09, n, true)); }
    ScriptAssembler& sub_x(std::uint32_t n) { return word(script_word(0x09, n)); }
    ScriptAssembler& set_y(std::uint32_t n) { return word(script_word(0x0A, n, true)); }
    ScriptAssembler& sub_y(std::uint32_t n) { return word(script_word(0x0A, n)); }

    // Condition terms: opcode 0x01 flag, 0x03 function, 0x04 item, 0x06 object active.
    ScriptAssembler& and_term(std::uint32_t opcode, std::uint32_t n, bool negate = false) {
        return word(script_word(opcode, n, negate, true));
    }
    ScriptAssembler& or_term(std::uint32_t opcode, std::uint32_t n, bool negate = false) {
        return word(script_word(opcode, n, negate, false));
    }

  private:
    std::vector<std::uint32_t> words_;
};

// A list of the given words followed by the end word.
inline std::vector<std::uint32_t> script_list(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint32_t> list(words);
    list.push_back(kScriptEndWord);
    return list;
}

}  // namespace velkoran::test
