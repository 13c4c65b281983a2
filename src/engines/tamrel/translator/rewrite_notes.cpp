/*
 * Keeps each distinct note text once as a key in numbers_, with texts_ pointing at those keys and
 * order_ holding one text number per note. push_back is the only way notes enter, and copying
 * rebuilds all three through it.
 */
#include "engines/tamrel/translator/rewrite_notes.h"

namespace tamrel {

RewriteNotes::RewriteNotes(std::initializer_list<std::string_view> notes) {
    for (std::string_view note : notes)
        push_back(note);
}

RewriteNotes::RewriteNotes(const RewriteNotes& other) {
    *this = other;
}

RewriteNotes& RewriteNotes::operator=(const RewriteNotes& other) {
    if (this == &other) return *this;
    // The copy's texts are its own map's keys.
    numbers_.clear();
    texts_.clear();
    order_.clear();
    text_bytes_ = 0;
    for (const std::string& note : other)
        push_back(note);
    return *this;
}

void RewriteNotes::push_back(std::string_view note) {
    auto found = numbers_.find(note);
    if (found == numbers_.end()) {
        // New numbers are texts_.size(), so they run 0, 1, 2 in first-seen order: pushing "a",
        // "b", "a" gives texts_ {a, b} and order_ {0, 1, 0}.
        found = numbers_.emplace(std::string(note), static_cast<std::uint32_t>(texts_.size())).first;
        texts_.push_back(&found->first);
        // The map's node and bucket, and the text's buffer.
        text_bytes_ += sizeof(*found) + 2 * sizeof(void*) + note.size();
    }
    order_.push_back(found->second);
}

bool operator==(const RewriteNotes& a, const RewriteNotes& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Compares texts, not numbers, so capacity and map layout never matter.
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace tamrel
