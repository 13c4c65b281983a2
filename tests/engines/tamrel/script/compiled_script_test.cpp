/*
 * Builds against the compiled script header; its single test always passes.
 */
#include "engines/tamrel/script/compiled_script.h"

#include <gtest/gtest.h>

namespace tamrel::script {
namespace {
TEST(CompiledScript, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace tamrel::script
