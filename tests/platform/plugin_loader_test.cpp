#include "platform/plugin_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/system_backend.h"
#include "plugin_fixture.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::LogRecorder;

class PluginLoaderTest : public ::testing::Test {
  protected:
    ~PluginLoaderTest() override { set_plugin_folders_for_testing({}); }

    std::size_t warnings() const {
        std::size_t n = 0;
        for (const LogRecorder::Entry& entry : log_.entries())
            n += entry.level == LogLevel::Warning ? 1 : 0;
        return n;
    }

    LogRecorder log_;
    test::TempDir empty_{"velkoran-no-plugins"};
};

TEST_F(PluginLoaderTest, LoadsAPluginOnceAndItsLinesReachTheProgramsLog) {
    set_plugin_folders_for_testing({empty_.path(), VELKORAN_FIXTURE_PLUGIN_DIR});
    const auto* table = load_plugin_table<PluginFixtureTable>("fixture", "the fixture");
    ASSERT_NE(table, nullptr) << log_.dump();
    EXPECT_EQ(table->twice(21), 42);
    EXPECT_EQ(load_plugin_table<PluginFixtureTable>("fixture", "the fixture"), table);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "fixture: loaded (42)")) << log_.dump();
    EXPECT_EQ(log_.entries().size(), 1u) << "loaded once, and the program's level holds back its debug line\n"
                                         << log_.dump();
}

// A plugin that is not there, or whose libraries cannot be loaded, turns its feature off: one line
// names the plugin, why, and the feature; later uses ask nothing again.
TEST_F(PluginLoaderTest, APluginThatCannotBeLoadedIsNamedOnceWithTheReason) {
    std::filesystem::copy_file(std::filesystem::path(VELKORAN_FIXTURE_PLUGIN_DIR) / "velkoran-fixture.so",
                               empty_.path() / "velkoran-twin.so");
    empty_.write("velkoran-broken.so", "not a shared library");
    set_plugin_folders_for_testing({empty_.path()});
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"missing", "plugins: velkoran-missing cannot be loaded (not found in " + empty_.path().string() +
                        "): the missing feature off"},
        {"broken",
         "plugins: velkoran-broken cannot be loaded (" + (empty_.path() / "velkoran-broken.so").string()},
        // A plugin is found by its entry, not its file name; this one exports the fixture's.
        {"twin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const void* table = load_plugin(c.name, std::string("the ") + c.name + " feature");
        if (c.line.empty()) {
            EXPECT_NE(table, nullptr) << log_.dump();
            continue;
        }
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(load_plugin(c.name, "again"), nullptr);
        EXPECT_EQ(warnings(), 1u) << log_.dump();
        EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, c.line), 1) << log_.dump();
    }
}

TEST_F(PluginLoaderTest, LooksBesideTheExecutableThenInTheBuild) {
    const std::vector<std::filesystem::path> folders = plugin_folders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), executable_path().parent_path() / "plugins");
    EXPECT_EQ(folders.back().filename(), "plugins");
}

}  // namespace
}  // namespace velkoran
