#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The second family's own log: no levels, no threshold, no added prefix or line break. Callers start the
// format with a tag ("[info]", "[warn]", "[error]", "[video]", "[sound]", "[plugin]", "[stub]") and end
// it with "\n" themselves. Main thread only; it takes no lock.
namespace vrlenk {

// Formats into a 1024-byte buffer (longer messages are cut to their first 1023 characters), passes it
// through the calling thread's log meter (a game's log budget, which may cut or drop it), writes the
// result to the standard output and flushes it, or hands it to the installed sink instead.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VLog(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// "[warn] <source>: <problem>" for the first `shown` problems, then one line saying how many more there
// are: what a damaged file does to the game is told without flooding the log.
void WarnProblems(std::string_view source, const std::vector<std::string>& problems, std::size_t shown = 5);

// Receives each finished message in place of the standard output; the text is valid only during the call.
using LogSink = std::function<void(std::string_view message)>;

// Installs a sink (tests capture the lines this way); an empty function restores the standard output.
void SetLogSink(LogSink sink);

}  // namespace vrlenk
