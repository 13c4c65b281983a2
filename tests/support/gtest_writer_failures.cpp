// Compiled into every test program: a writer that cannot make a fixture fails the running test.
#include <gtest/gtest.h>

#include "format_writers/writer_failure.h"

namespace {

const bool kInstalled = [] {
    velkoran::test::set_writer_failure_handler([](const std::string& message) { ADD_FAILURE() << message; });
    return true;
}();

}  // namespace
