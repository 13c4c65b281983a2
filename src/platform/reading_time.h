#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace velkoran {

// How long a short message stays on screen before it fades: long enough to be read, one rule for the
// launcher's toasts and the notices over a game (a game's "Игра сохранена", a switch of the filter). A
// glance and then so long per character, at least a few seconds and at most ten.
class ReadingTime {
  public:
    static constexpr std::uint32_t kShortestMs = 2600;
    static constexpr std::uint32_t kGlanceMs = 1000;
    static constexpr std::uint32_t kPerCharacterMs = 60;
    static constexpr std::uint32_t kLongestMs = 10000;

    // From the first frame that shows `text` (UTF-8) to the start of its fade-out.
    static constexpr std::uint32_t show_ms(std::string_view text) {
        // Characters, not bytes: a Cyrillic letter takes two.
        return show_ms_for(static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        })));
    }
    // The same for a text of that many characters.
    static constexpr std::uint32_t show_ms_for(std::uint64_t characters) {
        const std::uint64_t reading = characters > (kLongestMs - kGlanceMs) / kPerCharacterMs
                                          ? kLongestMs
                                          : kGlanceMs + characters * kPerCharacterMs;
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(reading, kShortestMs, kLongestMs));
    }
};

}  // namespace velkoran
