#include "platform/plugin_loader.h"

#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system_backend.h"
#include "plugin_fixture.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::LogRecorder;

class PluginLoaderTest : public ::testing::Test {
  protected:
    ~PluginLoaderTest() override {
        set_plugin_folders_for_testing({});
        set_log_level(level_);
    }

    std::size_t warnings() const {
        std::size_t n = 0;
        for (const LogRecorder::Entry& entry : log_.entries())
            n += entry.level == LogLevel::Warning ? 1 : 0;
        return n;
    }

    // Cases that look at the loader's debug lines raise the level; it is put back whatever they end with.
    const int level_ = log_level();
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

bool mapped(std::string_view file_name) {
    struct Search {
        std::string suffix;
        bool found = false;
    } search{"/" + std::string(file_name)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::string_view(info->dlpi_name).ends_with(s->suffix)) s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

// A plugin whose object is alive stays; once none is, it goes with its library, and the next use loads it
// afresh (its entry runs again). A copy of the fixture under a name of its own: no other case holds it.
TEST_F(PluginLoaderTest, APluginIsUnloadedOnlyWhenNoneOfItsObjectsIsAlive) {
    std::filesystem::copy_file(std::filesystem::path(VELKORAN_FIXTURE_PLUGIN_DIR) / "velkoran-fixture.so",
                               empty_.path() / "velkoran-unloadable.so");
    set_plugin_folders_for_testing({empty_.path()});
    set_log_level(LogLevel::Debug);
    const auto* table = load_plugin_table<PluginFixtureTable>("unloadable", "the fixture");
    ASSERT_NE(table, nullptr) << log_.dump();
    std::unique_ptr<PluginFixtureTable::Object> object = table->make_object(7);
    log_.clear();
    EXPECT_FALSE(unload_plugin_if_idle("unloadable"));
    EXPECT_TRUE(
        log_.contains(LogLevel::Debug, "plugins: velkoran-unloadable stays loaded (1 of its objects alive)"))
        << log_.dump();
    EXPECT_EQ(object->value(), 7);
    EXPECT_TRUE(mapped("velkoran-unloadable.so"));
    object.reset();

    EXPECT_TRUE(unload_plugin_if_idle("unloadable"));
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "plugins: velkoran-unloadable unloaded")) << log_.dump();
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
    EXPECT_FALSE(mapped("velkoran-unloadable.so")) << "the library is let go";
#endif
    EXPECT_TRUE(unload_plugin_if_idle("unloadable")) << "not loaded: nothing to do";
    EXPECT_TRUE(unload_plugin_if_idle("never-loaded"));

    log_.clear();
    table = load_plugin_table<PluginFixtureTable>("unloadable", "the fixture");
    ASSERT_NE(table, nullptr) << log_.dump();
    EXPECT_EQ(table->twice(4), 8);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "fixture: loaded (42)")) << "loaded afresh\n" << log_.dump();
    EXPECT_TRUE(mapped("velkoran-unloadable.so"));
    EXPECT_TRUE(unload_plugin_if_idle("unloadable"));
}

// A plugin that loads another (the mixer loads FFmpeg's sound decoders) gets the program's: loaded once, and
// let go by the program.
TEST_F(PluginLoaderTest, APluginLoadsOtherPluginsThroughTheProgram) {
    set_plugin_folders_for_testing({empty_.path(), VELKORAN_FIXTURE_PLUGIN_DIR});
    const auto* table = load_plugin_table<PluginFixtureTable>("fixture", "the fixture");
    ASSERT_NE(table, nullptr) << log_.dump();
    log_.clear();
    EXPECT_EQ(table->load("fixture"), table);
    EXPECT_EQ(table->load("missing"), nullptr);
    EXPECT_EQ(load_plugin("missing", "again"), nullptr);
    EXPECT_FALSE(log_.contains(LogLevel::Warning, "fixture: loaded (42)")) << "not loaded twice\n" << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "plugins: velkoran-missing cannot be loaded"), 1)
        << "the program's loader tried once\n"
        << log_.dump();
    EXPECT_TRUE(unload_plugin_if_idle("fixture"));
}

// The plugins only games use go with their own libraries once unloaded, in a process that has none of
// those libraries otherwise (FFmpeg's bring C++ libraries that would bind to a plugin's exports and keep it).
TEST_F(PluginLoaderTest, TheGameOnlyPluginsAreLetGoWithTheirLibraries) {
    set_log_level(LogLevel::Debug);
    for (const char* name : {"ffmpeg-video", "ffmpeg-audio", "ttf", "tiff"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string("velkoran-") + name + ".so";
        ASSERT_NE(load_plugin(name, "a game's feature"), nullptr) << log_.dump();
        EXPECT_TRUE(mapped(file));
        EXPECT_TRUE(unload_plugin_if_idle(name)) << log_.dump();
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
        EXPECT_FALSE(mapped(file)) << "still mapped after unloading";
#endif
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
