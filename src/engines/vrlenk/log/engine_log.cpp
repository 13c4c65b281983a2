#include "engines/vrlenk/log/engine_log.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/log.h"

namespace vrlenk {

namespace {

constexpr int kLogBufferBytes = 1024;

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void Log(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    VLog(format, args);
    va_end(args);
}

void VLog(const char* format, std::va_list args) {
    if (format == nullptr) return;
    char buffer[kLogBufferBytes];
    const int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (wanted < 0) return;
    const std::size_t length =
        wanted < kLogBufferBytes ? static_cast<std::size_t>(wanted) : std::size_t{kLogBufferBytes - 1};
    // A game folder's name goes into lines as it stands: its control characters are written escaped.
    std::string shown;
    try {
        shown = velkoran::loggable_text(std::string_view(buffer, length), SIZE_MAX, true);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (const LogSink& sink = Sink()) {
        sink(shown);
        return;
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

void WarnProblems(std::string_view source, const std::vector<std::string>& problems, std::size_t shown) {
    const std::string name(source);
    for (std::size_t i = 0; i < problems.size() && i < shown; ++i)
        Log("[warn] %s: %s\n", name.c_str(), problems[i].c_str());
    if (problems.size() > shown) Log("[warn] %s: %zu more problems\n", name.c_str(), problems.size() - shown);
}

void SetLogSink(LogSink sink) {
    Sink() = std::move(sink);
}

}  // namespace vrlenk
