#include "engines/vrlenk/log/engine_log.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/game_log_budget.h"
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
    // A game folder's name goes into lines as it stands: its control characters are written escaped, its
    // line breaks too (only the format's own end lines).
    std::string made;
    std::string shown;
    try {
        if (!velkoran::format_message(made, format, args)) return;
        std::string_view text(made);
        if (text.size() >= kLogBufferBytes) text = text.substr(0, kLogBufferBytes - 1);
        // What a game makes the engine say counts in its log's budget as a line of the standard output:
        // its text and its line end.
        const bool ended = text.ends_with('\n');
        if (ended) text.remove_suffix(1);
        std::string metered(text);
        if (!velkoran::pass_log_meter(velkoran::GameLogBudget::kPrinted, metered)) return;
        if (ended) metered += '\n';
        shown = velkoran::loggable_text(metered, SIZE_MAX, true);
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
