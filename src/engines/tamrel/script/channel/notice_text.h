#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::script::channel {

// The most text one notice of the script process carries (what a game prints, a log line, a script
// error's traceback): far below what a message may hold, far above what the program shows of it.
inline constexpr std::size_t kNoticeTextBytes = std::size_t{1} << 20;
// A line of a log line or a traceback that is longer than this is cut here before it is sent; the
// program shows at most a quarter of it.
inline constexpr std::size_t kNoticeLineBytes = 4096;
// The first and the last lines kept of a text that is still too long once its lines are cut: as many
// as the program's log shows of a traceback.
inline constexpr std::size_t kNoticeHeadLines = 10;
inline constexpr std::size_t kNoticeTailLines = 40;

// A text of lines (a log line, a traceback) as one notice carries it: whole when it holds at most
// `max_bytes`; else each line longer than kNoticeLineBytes is cut there with a note of its length
// (at a character's end, "... (cut: N bytes)"), and when that is still more than `max_bytes`, its first and last lines are
// kept with one line between that counts those left out ("  ... (N lines left out)").
std::string notice_text(std::string_view text, std::size_t max_bytes = kNoticeTextBytes);

// Printed text as the notices that carry it, each at most `piece_bytes` and ending at a character's end,
// in order: the program puts them together again line by line.
std::vector<std::string_view> printed_pieces(std::string_view text, std::size_t piece_bytes = kNoticeTextBytes);

}  // namespace tamrel::script::channel
