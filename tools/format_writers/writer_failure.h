#pragma once

#include <string>

// How a format writer says that it could not make what it was asked for (a missing encoder, a name
// without a slot). The tests turn it into a test failure; a tool that links the writers without the test
// framework gets the message on stderr.
namespace velkoran::test {

using WriterFailureHandler = void (*)(const std::string& message);

// Replaces the handler; null restores the stderr one.
void set_writer_failure_handler(WriterFailureHandler handler);

void writer_failure(const std::string& message);

}  // namespace velkoran::test
