/*
 * Keeps one process-wide handler pointer, which starts at the stderr printer. writer_failure
 * passes every message to whichever handler is current at the time of the call.
 */
#include "format_writers/writer_failure.h"

#include <cstdio>

namespace velkoran::test {

namespace {

void print_failure(const std::string& message) {
    std::fprintf(stderr, "writer: %s\n", message.c_str());
}

WriterFailureHandler handler = &print_failure;

}  // namespace

void set_writer_failure_handler(WriterFailureHandler replacement) {
    // Null falls back to the printer, so the handler is never null and writer_failure can call it
    // without a check.
    handler = replacement != nullptr ? replacement : &print_failure;
}

void writer_failure(const std::string& message) {
    handler(message);
}

}  // namespace velkoran::test
