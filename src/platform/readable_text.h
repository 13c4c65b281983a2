#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velkoran {

// The character Windows-1251 gives a byte (the Unicode consortium's mapping of the code page; its one
// undefined byte, 0x98, is U+FFFD).
char32_t cp1251_code_point(std::uint8_t byte);

// A name from outside the program (a folder, a file, a game's title, an address) as a log line carries
// it: readable as readable_text below makes it, and its control characters, line breaks included,
// escaped ("\n"), so that the line stays one line whatever the name holds.
std::string loggable_name(std::string_view bytes);

// Bytes as text a person can read: well-formed UTF-8 stays as it is. A word (letters and bytes from 0x80
// up, between spaces, slashes, digits and signs) that is no UTF-8, such as a folder named on an old Russian
// disc or in an archive, is read in the code page its bytes most likely are: Windows-1251 when it has as
// many bytes of Cyrillic letters as ASCII letters or more, Latin-1 otherwise (its C1 controls as U+FFFD).
// For showing only: the bytes themselves name the file.
std::string readable_text(std::string_view bytes);

}  // namespace velkoran
