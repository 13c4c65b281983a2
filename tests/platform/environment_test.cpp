/*
 * Tests, against tables of cases, how text and environment variables become flags and how paths
 * are normalised. Each flag case sets or unsets its variable through EnvGuard inside the loop
 * body, and a nullopt value stands for an unset variable. The path tests build a temporary tree
 * holding a real folder and a link to it, then compare results for absolute inputs, for a relative
 * one resolved from the current folder, and for a parent folder that cannot be searched.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::CurrentDirGuard;
using test::EnvGuard;
using test::TempDir;

// Only exact spellings of the four words in any case give false; surrounding spaces, "nope" and
// even the empty text give true.
TEST(EnvironmentTest, ParseBoolIsFalseOnlyForTheFourWordsInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"0", false},   {"false", false}, {"FALSE", false}, {"no", false},  {"No", false},     {"off", false},
        {"OfF", false}, {"", true},       {"1", true},      {"2", true},    {"true", true},    {"yes", true},
        {"on", true},   {" 0", true},     {"0 ", true},     {"nope", true}, {"offline", true}, {"-1", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_bool(text), expected) << "text \"" << text << "\"";
    }
}

TEST(EnvironmentTest, EnvFlagIsUnsetForAnEmptyVariable) {
    // An unset or empty variable gives nullopt, any other value goes through parse_bool, and a
    // null or empty name gives nullopt too.
    const std::pair<std::optional<std::string>, std::optional<bool>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", false},
        {"OFF", false},
        {"1", true},
        {"on", true},
        {"y", true},
        {"whatever", true},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE("value " + value.value_or("<unset>"));
        EnvGuard guard("VELKORAN_TEST_FLAG", value);
        EXPECT_EQ(env_flag("VELKORAN_TEST_FLAG"), expected);
    }
    EXPECT_EQ(env_flag(nullptr), std::nullopt);
    EXPECT_EQ(env_flag(""), std::nullopt);
}

// Stricter than parse_bool: only the lowercase words or a value starting with "y" or "Y" are true,
// so "yikes" is true while "TRUE" and "nyes" are false.
TEST(EnvironmentTest, EnvEnabledTakesExactWordsOrALeadingY) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false},     {"0", false},   {"false", false}, {"no", false},
        {"off", false},        {"1", true},     {"true", true}, {"yes", true},    {"on", true},
        {"Yes", true},         {"y", true},     {"Y", true},    {"yikes", true},  {"TRUE", false},
        {"ON", false},         {"True", false}, {"2", false},   {" 1", false},    {"1 ", false},
        {"enabled", false},    {"nyes", false},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE("value " + value.value_or("<unset>"));
        EnvGuard guard("VELKORAN_TEST_SWITCH", value);
        EXPECT_EQ(env_enabled("VELKORAN_TEST_SWITCH"), expected);
    }
}

TEST(EnvironmentTest, NormalizePathResolvesTheExistingPartAndNormalisesTheRest) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "real" / "sub");
    fs::create_directory_symlink(root / "real", root / "link");

    // "link" leads to "real", so for "link/missing/../x" the existing part resolves to real, and
    // the rest folds lexically into real/x.
    const std::pair<fs::path, fs::path> cases[] = {
        {"", ""},
        {root / "real" / "." / "sub", root / "real" / "sub"},
        {root / "a" / ".." / "b" / "." / "c", root / "b" / "c"},
        {root / "link" / "sub", root / "real" / "sub"},
        {root / "link" / "missing" / ".." / "x", root / "real" / "x"},
        {"/velkoran-nonexistent/a/../b", "/velkoran-nonexistent/b"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_path(input), expected) << "input " << input;
    }

    // A relative name is taken from the current folder: "link/sub/.." becomes root/real.
    CurrentDirGuard cwd(root);
    EXPECT_EQ(normalize_path("link/sub/.."), root / "real");
}

TEST(EnvironmentTest, NormalizePathFallsBackToTheLexicalFormWhenAParentCannotBeSearched) {
    // Root passes over folder permissions, so the failing query needs another user.
    if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder; the failing query cannot be made";
    TempDir dir;
    const fs::path locked = fs::canonical(dir.path()) / "locked";
    fs::create_directory(locked);
    // With no permissions, "locked" cannot be searched, so resolving locked/game fails and only
    // lexical folding is left.
    fs::permissions(locked, fs::perms::none);
    const fs::path result = normalize_path(locked / "game" / ".." / "other");
    // Permissions are restored before the check so the temporary folder can still be removed when
    // the expectation fails.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(result, locked / "other");
}

TEST(EnvironmentTest, TheTestProgramIsNotTheFamilysTestExecutable) {
    EXPECT_FALSE(is_test_executable());
}

}  // namespace
}  // namespace velkoran
