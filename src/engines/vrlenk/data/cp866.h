#pragma once

#include <optional>
#include <string>
#include <string_view>

// Code page 866, the 8-bit text of the second family's games (scene names, save names, font codes):
// ASCII below 0x80, Cyrillic letters, box-drawing characters and a few signs above.
namespace vrlenk {

// Every byte as its character in UTF-8.
std::string Cp866ToUtf8(std::string_view text);

// UTF-8 text in code page 866; none when the text is not UTF-8 or holds a character the page lacks.
std::optional<std::string> Utf8ToCp866(std::string_view text);

}  // namespace vrlenk
