#include "engines/vrlenk/log/engine_log.h"

#include <cstdio>
#include <utility>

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
    if (const LogSink& sink = Sink()) {
        sink(std::string_view(buffer, length));
        return;
    }
    std::fwrite(buffer, 1, length, stdout);
    std::fflush(stdout);
}

void SetLogSink(LogSink sink) {
    Sink() = std::move(sink);
}

}  // namespace vrlenk
