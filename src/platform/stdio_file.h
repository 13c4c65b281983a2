#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velkoran {

// A stdio stream of the program's own. Every one is opened close-on-exec: a process the program starts
// (a game's script process) holds none of the program's files, whatever it is started from.
struct StdioFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

// fopen's `mode` ("r", "wb", "a"...) with close-on-exec; null, with errno, when it cannot be opened.
StdioFile open_stdio_file(const std::filesystem::path& path, const char* mode);

// The rest of the stream when it holds at most `max_bytes`; none on a read error, or past the bound (with
// `*too_large` set then).
std::optional<std::string> read_to_end(std::FILE* file, std::uint64_t max_bytes, bool* too_large = nullptr);

}  // namespace velkoran
