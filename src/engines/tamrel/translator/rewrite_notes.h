#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamrel {

// The notes a translation takes of its rewrites, one per rewrite, in the order they were made. A hostile
// script can make the same rewrite millions of times: each distinct text is kept once, and a note costs
// the four bytes of its text's number.
class RewriteNotes {
  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        const_iterator() = default;
        const_iterator(const RewriteNotes* notes, std::size_t at) : notes_(notes), at_(at) {}
        reference operator*() const { return (*notes_)[at_]; }
        pointer operator->() const { return &(*notes_)[at_]; }
        reference operator[](difference_type n) const { return (*notes_)[at_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return {notes_, at_++}; }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return {notes_, at_--}; }
        const_iterator& operator+=(difference_type n) {
            at_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

      private:
        const RewriteNotes* notes_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = std::size_t;

    RewriteNotes() = default;
    RewriteNotes(std::initializer_list<std::string_view> notes);
    RewriteNotes(const RewriteNotes& other);
    RewriteNotes& operator=(const RewriteNotes& other);
    RewriteNotes(RewriteNotes&&) noexcept = default;
    RewriteNotes& operator=(RewriteNotes&&) noexcept = default;

    void push_back(std::string_view note);
    void emplace_back(std::string_view note) { push_back(note); }

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    const std::string& operator[](std::size_t index) const { return *texts_[order_[index]]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, order_.size()}; }

    // The bytes the notes hold, near enough for a memory budget.
    std::size_t held_bytes() const {
        return text_bytes_ + order_.capacity() * sizeof(std::uint32_t) + texts_.capacity() * sizeof(void*);
    }

    friend bool operator==(const RewriteNotes& a, const RewriteNotes& b);

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Each distinct text and its number; a map's keys stay where they are, so texts_ may point at them.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers_;
    std::vector<const std::string*> texts_;
    std::vector<std::uint32_t> order_;
    std::size_t text_bytes_ = 0;
};

}  // namespace tamrel
