#pragma once

#include <gtest/gtest.h>

// A case that leaves its process unable to run the cases after it (it ends the embedded interpreter
// for good, which the host refuses to restart) runs only as the one case its process runs, as CTest
// runs the suites that keep a process per case; in a run of more cases it skips.
#define VELKORAN_SKIP_UNLESS_ALONE_IN_PROCESS()                                                   \
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1)                              \
    GTEST_SKIP() << "needs a process of its own: it ends the interpreter for good; run it alone " \
                    "(--gtest_filter=<suite>.<case>, as CTest does)"
