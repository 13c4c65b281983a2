/*
 * Counts the bytes one translation holds against a limit and polls a caller's stop callback. add,
 * hold and fits each latch a sticky over flag, and ask latches stopped, so once either is set
 * every call keeps returning false.
 */
#include "engines/tamrel/translator/translation_budget.h"

#include <utility>

namespace tamrel {

TranslationBudget::TranslationBudget(std::uint64_t limit_bytes, std::function<bool()> stop)
    : limit_bytes_(limit_bytes), stop_(std::move(stop)) {}

bool TranslationBudget::add(std::size_t bytes) {
    return hold(held_bytes_ + bytes);
}

bool TranslationBudget::hold(std::size_t bytes) {
    held_bytes_ = bytes;
    // over_ is never cleared, so a later, smaller hold still reports failure.
    if (held_bytes_ > limit_bytes_) over_ = true;
    return ok();
}

bool TranslationBudget::fits(std::size_t bytes) {
    // Only checks; held_bytes_ stays as it was.
    if (held_bytes_ + bytes > limit_bytes_) over_ = true;
    return ok();
}

bool TranslationBudget::ask() {
    steps_ = 0;
    // Once stop_ has returned true it is not called again.
    if (stop_ && !stopped_ && stop_()) stopped_ = true;
    return ok();
}

std::size_t TranslationBudget::buffer_bytes(const std::string& text) {
    const char* data = text.data();
    const char* self = reinterpret_cast<const char*>(&text);
    // Data inside the string object itself means a short-string buffer with no heap block;
    // otherwise the heap block is counted as capacity plus one for the terminator.
    if (data >= self && data < self + sizeof(std::string)) return 0;
    return text.capacity() + 1;
}

std::size_t TranslationBudget::line_bytes(const ScriptTranslator::SourceLine& line) {
    std::size_t bytes = sizeof(ScriptTranslator::SourceLine) + buffer_bytes(line.code) +
                        buffer_bytes(line.comment) + line.literals.capacity() * sizeof(std::string) +
                        line.line_comments.capacity() * sizeof(ScriptTranslator::LineComment);
    for (const std::string& literal : line.literals)
        bytes += buffer_bytes(literal);
    for (const ScriptTranslator::LineComment& comment : line.line_comments)
        bytes += buffer_bytes(comment.text);
    return bytes;
}

}  // namespace tamrel
