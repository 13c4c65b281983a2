#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velkoran::test {

// A file's bytes as text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every `from` in the text replaced by `to`, left to right; a `to` that holds `from` is not replaced again.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace velkoran::test
