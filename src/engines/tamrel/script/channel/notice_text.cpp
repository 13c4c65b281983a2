#include "engines/tamrel/script/channel/notice_text.h"

#include <algorithm>

#include "platform/utf8.h"

namespace tamrel::script::channel {

namespace {

// Each line of the text, cut at kNoticeLineBytes (at a character's end); the line breaks stay as they were.
std::string with_lines_cut(std::string_view text) {
    std::string cut;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.size() > kNoticeLineBytes) {
            cut += velkoran::utf8_prefix(line, kNoticeLineBytes);
            cut += "... (cut: " + std::to_string(line.size()) + " bytes)";
        } else {
            cut += line;
        }
        if (end == text.size()) break;
        cut += '\n';
        start = end + 1;
    }
    return cut;
}

// The first and last lines of a text of more lines than both, with one line between counting the rest.
std::string head_and_tail(std::string_view text) {
    const bool ended = text.ends_with('\n');
    if (ended) text.remove_suffix(1);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (lines <= kNoticeHeadLines + kNoticeTailLines) return std::string(text) + (ended ? "\n" : "");
    std::size_t head_end = 0;
    for (std::size_t i = 0; i < kNoticeHeadLines; ++i)
        head_end = text.find('\n', head_end) + 1;
    std::size_t tail = text.size();
    for (std::size_t i = 0; i < kNoticeTailLines; ++i)
        tail = text.rfind('\n', tail - 1);
    std::string kept(text.substr(0, head_end));
    kept += "  ... (" + std::to_string(lines - kNoticeHeadLines - kNoticeTailLines) + " lines left out)";
    kept += text.substr(tail);
    if (ended) kept += '\n';
    return kept;
}

}  // namespace

std::string notice_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::string cut = with_lines_cut(text);
    if (cut.size() <= max_bytes) return cut;
    return head_and_tail(cut);
}

std::vector<std::string_view> printed_pieces(std::string_view text, std::size_t piece_bytes) {
    std::vector<std::string_view> pieces;
    if (piece_bytes == 0) piece_bytes = kNoticeTextBytes;
    // Each piece ends at a character's end: the text crosses as UTF-8, so a letter cut in two would
    // arrive as two replacement characters.
    for (std::size_t at = 0; at < text.size();) {
        std::string_view piece = velkoran::utf8_prefix(text.substr(at), piece_bytes);
        if (piece.empty()) piece = text.substr(at, piece_bytes);
        pieces.push_back(piece);
        at += piece.size();
    }
    return pieces;
}

}  // namespace tamrel::script::channel
