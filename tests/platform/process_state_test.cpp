#include "platform/process_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkoran {
namespace {

std::string locale_now() {
    const char* locale = std::setlocale(LC_ALL, nullptr);
    return locale ? locale : "";
}

// What code run inside the process changed of it (the locale, a variable set, one removed, one changed,
// the umask) comes back as it was, and is named; with nothing changed, nothing is done.
TEST(ProcessStateTest, PutsBackTheLocaleTheEnvironmentAndTheUmask) {
    ::setenv("VELKORAN_STATE_KEPT", "kept", 1);
    ::setenv("VELKORAN_STATE_CHANGED", "before", 1);
    ::unsetenv("VELKORAN_STATE_ADDED");
    const std::string locale = locale_now();
    const mode_t mask = ::umask(022);
    const ProcessState before = ProcessState::take();
    EXPECT_TRUE(before.put_back().empty()) << "nothing changed yet";

    const bool locale_changed = std::setlocale(LC_ALL, locale == "C.UTF-8" ? "C" : "C.UTF-8") != nullptr;
    ::unsetenv("VELKORAN_STATE_KEPT");
    ::setenv("VELKORAN_STATE_CHANGED", "after", 1);
    ::setenv("VELKORAN_STATE_ADDED", "added", 1);
    ::umask(0);

    std::vector<std::string> expected{"environment", "umask"};
    if (locale_changed) expected.insert(expected.begin(), "locale");
    EXPECT_EQ(before.put_back(), expected);
    EXPECT_EQ(locale_now(), locale);
    EXPECT_STREQ(std::getenv("VELKORAN_STATE_KEPT"), "kept");
    EXPECT_STREQ(std::getenv("VELKORAN_STATE_CHANGED"), "before");
    EXPECT_EQ(std::getenv("VELKORAN_STATE_ADDED"), nullptr);
    EXPECT_EQ(::umask(mask), 022);
    EXPECT_TRUE(before.put_back().empty());

    ::unsetenv("VELKORAN_STATE_KEPT");
    ::unsetenv("VELKORAN_STATE_CHANGED");
}

}  // namespace
}  // namespace velkoran
