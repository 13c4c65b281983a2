#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

// What one file's translation may hold, and whether it is to go on. The bytes its lines, notes and text
// hold are counted as they grow (the list of lines as long as it is reserved, each line as room to move it
// once and its buffers), and the caller's stop is asked every few thousand steps. Past the limit, or once
// stopped, the translation gives up: a hostile script of a few megabytes cannot make it take gigabytes,
// and a game being left does not wait for it.
class TranslationBudget {
  public:
    // No stop and no limit: what the passes' own tests run with.
    TranslationBudget() = default;
    TranslationBudget(std::uint64_t limit_bytes, std::function<bool()> stop);

    // Counts more of what the translation holds; false once it has given up.
    bool add(std::size_t bytes);
    // Replaces the count of what it holds with `bytes`.
    bool hold(std::size_t bytes);
    // Whether `bytes` more would still be within the limit; gives up when not.
    bool fits(std::size_t bytes);
    // One step of work: every few thousand, the stop is asked.
    bool step() {
        if (++steps_ >= kStepsPerAsk) return ask();
        return ok();
    }
    // A step of a pass given a budget or none (its tests): false once the budget gave up.
    static bool goes_on(TranslationBudget* budget) { return budget == nullptr || budget->step(); }
    bool ok() const { return !over_ && !stopped_; }
    bool over() const { return over_; }
    bool stopped() const { return stopped_; }
    std::uint64_t limit_bytes() const { return limit_bytes_; }
    std::size_t held_bytes() const { return held_bytes_; }

    // What a line holds, room to move it into a longer list included (its slot in the list is the list's).
    static std::size_t line_bytes(const ScriptTranslator::SourceLine& line);
    // The buffer a string keeps outside itself (none for a short one).
    static std::size_t buffer_bytes(const std::string& text);

  private:
    static constexpr std::uint32_t kStepsPerAsk = 4096;

    bool ask();

    std::uint64_t limit_bytes_ = UINT64_MAX;
    std::function<bool()> stop_;
    std::size_t held_bytes_ = 0;
    std::uint32_t steps_ = 0;
    bool over_ = false;
    bool stopped_ = false;
};

}  // namespace tamrel
