/*
 * Keeps decoded backgrounds and masks under their names in a vector ordered by when each was kept.
 * The held bytes are counted against a byte capacity and a picture count. keep_background and
 * keep_mask price an entry and pass it to keep. keep first removes a same-kind entry of that name,
 * then drops entries from the front until the newcomer fits. take_background and take_mask remove
 * the entry and return it, so the store and its caller never hold the same picture at once.
 */
#include "engines/tamrel/resources/kept_pictures.h"

#include <algorithm>
#include <utility>

namespace tamrel {

namespace {

// Counts the buffer's capacity rather than its size, since that is what the buffer occupies.
std::uint64_t buffer_bytes(const std::vector<std::uint8_t>& buffer) {
    return buffer.capacity();
}

}  // namespace

std::uint64_t KeptPictures::capacity_for_limit(std::uint64_t limit_mb) {
    if (limit_mb == 0) return kDefaultCapacityBytes;
    // In 64 bits without overflow, whatever limit was configured.
    const std::uint64_t eighth =
        limit_mb >= (std::uint64_t{1} << 44) ? kDefaultCapacityBytes : (limit_mb << 20) / 8;
    return std::min(eighth, kDefaultCapacityBytes);
}

void KeptPictures::set_capacity_bytes(std::uint64_t bytes) {
    capacity_bytes_ = bytes;
    while (!entries_.empty() && held_bytes_ > capacity_bytes_)
        drop_oldest();
}

void KeptPictures::keep_background(std::string_view name, DecodedImage image) {
    Entry entry;
    entry.kind = Kind::background;
    entry.name = std::string(name);
    entry.bytes = buffer_bytes(image.pixels);
    entry.background = std::move(image);
    keep(std::move(entry));
}

void KeptPictures::keep_mask(std::string_view name, Mask mask) {
    Entry entry;
    entry.kind = Kind::mask;
    entry.name = std::string(name);
    entry.bytes = buffer_bytes(mask.full.values) + buffer_bytes(mask.small.values);
    entry.mask = std::move(mask);
    keep(std::move(entry));
}

std::optional<DecodedImage> KeptPictures::take_background(std::string_view name) {
    std::optional<Entry> entry = take(Kind::background, name);
    if (!entry) return std::nullopt;
    return std::move(entry->background);
}

std::optional<KeptPictures::Mask> KeptPictures::take_mask(std::string_view name) {
    std::optional<Entry> entry = take(Kind::mask, name);
    if (!entry) return std::nullopt;
    return std::move(entry->mask);
}

void KeptPictures::clear() {
    std::vector<Entry>().swap(entries_);
    held_bytes_ = 0;
}

void KeptPictures::keep(Entry entry) {
    // An earlier picture of that name is replaced, not kept beside it.
    take(entry.kind, entry.name);
    // The fixed kEntryBytes and the name's capacity are added, so many tiny pictures still use up
    // the capacity.
    entry.bytes += kEntryBytes + entry.name.capacity();
    // An entry larger than the whole capacity is not kept and evicts nothing, so one huge picture
    // cannot empty the store.
    if (entry.bytes > capacity_bytes_) return;
    // The count is checked before the push, so no more than kMaxPictures entries remain
    // afterwards.
    while (!entries_.empty() &&
           (entries_.size() >= kMaxPictures || held_bytes_ + entry.bytes > capacity_bytes_))
        drop_oldest();
    held_bytes_ += entry.bytes;
    entries_.push_back(std::move(entry));
}

std::optional<KeptPictures::Entry> KeptPictures::take(Kind kind, std::string_view name) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.kind == kind && entry.name == name;
    });
    if (found == entries_.end()) return std::nullopt;
    Entry entry = std::move(*found);
    // Erasing from the middle keeps the other entries in their kept order, so the front stays the
    // oldest.
    entries_.erase(found);
    held_bytes_ -= entry.bytes;
    return entry;
}

void KeptPictures::drop_oldest() {
    held_bytes_ -= entries_.front().bytes;
    entries_.erase(entries_.begin());
}

}  // namespace tamrel
