#include "platform/plugin_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/install_layout.h"
#include "platform/system_backend.h"
#include "plugin_fixture.h"
#include "support/deadline.h"
#include "support/loaded_libraries.h"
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

// A plugin that is not there, whose libraries cannot be loaded, that has no entry or is of another build
// turns its feature off: one line names the plugin, why, and the feature; later uses ask nothing again. A
// file that was opened and cannot serve is closed at once.
TEST_F(PluginLoaderTest, APluginThatCannotBeLoadedIsNamedOnceWithTheReason) {
    const std::filesystem::path fixtures(VELKORAN_FIXTURE_PLUGIN_DIR);
    std::filesystem::copy_file(fixtures / "velkoran-fixture.so", empty_.path() / "velkoran-twin.so");
    std::filesystem::copy_file(fixtures / "velkoran-fixture-no-entry.so", empty_.path() / "velkoran-bare.so");
    std::filesystem::copy_file(fixtures / "velkoran-fixture-older.so", empty_.path() / "velkoran-stale.so");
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
        {"bare", "plugins: velkoran-bare cannot be loaded (" + (empty_.path() / "velkoran-bare.so").string() +
                     " has no entry): the bare feature off"},
        {"stale", "plugins: velkoran-stale cannot be loaded (" +
                      (empty_.path() / "velkoran-stale.so").string() +
                      " is of another build): the stale feature off"},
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
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
        EXPECT_FALSE(test::library_mapped(std::string("velkoran-") + c.name + ".so")) << "closed at once";
#endif
    }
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
    PluginPtr<PluginFixtureTable::Object> object = table->make_object(7, nullptr);
    log_.clear();
    EXPECT_FALSE(unload_plugin_if_idle("unloadable"));
    EXPECT_TRUE(
        log_.contains(LogLevel::Debug, "plugins: velkoran-unloadable stays loaded (1 of its objects alive)"))
        << log_.dump();
    EXPECT_EQ(object->value(), 7);
    EXPECT_TRUE(test::library_mapped("velkoran-unloadable.so"));
    object.reset();

    EXPECT_TRUE(unload_plugin_if_idle("unloadable"));
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "plugins: velkoran-unloadable unloaded")) << log_.dump();
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
    EXPECT_FALSE(test::library_mapped("velkoran-unloadable.so")) << "the library is let go";
#endif
    EXPECT_TRUE(unload_plugin_if_idle("unloadable")) << "not loaded: nothing to do";
    EXPECT_TRUE(unload_plugin_if_idle("never-loaded"));

    log_.clear();
    table = load_plugin_table<PluginFixtureTable>("unloadable", "the fixture");
    ASSERT_NE(table, nullptr) << log_.dump();
    EXPECT_EQ(table->twice(4), 8);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "fixture: loaded (42)")) << "loaded afresh\n" << log_.dump();
    EXPECT_TRUE(test::library_mapped("velkoran-unloadable.so"));
    EXPECT_TRUE(unload_plugin_if_idle("unloadable"));
}

// The count of a plugin's objects drops once an object's destruction has returned out of the plugin's
// code: an unload asked while a destructor still runs there, on another thread, leaves the plugin mapped
// until it is done (unmapping it then would pull the code from under that thread).
TEST_F(PluginLoaderTest, AnObjectStillBeingDestroyedInThePluginKeepsItLoaded) {
    std::filesystem::copy_file(std::filesystem::path(VELKORAN_FIXTURE_PLUGIN_DIR) / "velkoran-fixture.so",
                               empty_.path() / "velkoran-held.so");
    set_plugin_folders_for_testing({empty_.path()});
    set_log_level(LogLevel::Debug);
    const auto* table = load_plugin_table<PluginFixtureTable>("held", "the fixture");
    ASSERT_NE(table, nullptr) << log_.dump();
    PluginFixtureTable::Hold hold;
    PluginPtr<PluginFixtureTable::Object> object = table->make_object(3, &hold);
    test::run_with_deadline(std::chrono::seconds(20), [&] {
        std::thread destroyer([&] { object.reset(); });
        while (!hold.destroying.load())
            std::this_thread::yield();
        log_.clear();
        EXPECT_FALSE(unload_plugin_if_idle("held")) << "the destructor is still running in the plugin";
        EXPECT_TRUE(
            log_.contains(LogLevel::Debug, "plugins: velkoran-held stays loaded (1 of its objects alive)"))
            << log_.dump();
        EXPECT_TRUE(test::library_mapped("velkoran-held.so"));
        hold.finish.store(true);
        destroyer.join();
    });
    EXPECT_TRUE(unload_plugin_if_idle("held")) << log_.dump();
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
    EXPECT_FALSE(test::library_mapped("velkoran-held.so"));
#endif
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
    EXPECT_FALSE(log_.contains(LogLevel::Warning, "fixture: loaded (42)")) << "not loaded twice\n"
                                                                           << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "plugins: velkoran-missing cannot be loaded"), 1)
        << "the program's loader tried once\n"
        << log_.dump();
    EXPECT_TRUE(unload_plugin_if_idle("fixture"));
}

// Whether the README's `name` is the library of `stem`: the same, or the stem less the version its file
// name carries ("libpulsecommon" of "libpulsecommon-16.1"), which each release numbers anew.
bool readme_names(std::string_view stem, std::string_view name) {
    if (stem == name) return true;
    if (stem.size() < name.size() + 2 || !stem.starts_with(name) || stem[name.size()] != '-') return false;
    const std::string_view version = stem.substr(name.size() + 1);
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The README's list of the libraries that stay mapped after a game: per bullet, the libraries it names
// and whether the reason it gives is the loader's never-unload mark.
struct StayingGroup {
    bool nodelete = false;
    std::vector<std::string> stems;
};

std::vector<StayingGroup> readme_staying_groups() {
    std::ifstream in(VELKORAN_README);
    std::vector<std::string> bullets;
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.starts_with("- **After a game**")) {
            in_section = true;
            continue;
        }
        if (!in_section) continue;
        if (line.empty() && !bullets.empty()) break;
        if (line.starts_with("  - ")) {
            bullets.push_back(line);
        } else if (line.starts_with("    ") && !bullets.empty()) {
            bullets.back() += line;
        }
    }
    std::vector<StayingGroup> groups;
    for (const std::string& bullet : bullets) {
        StayingGroup group;
        group.nodelete = bullet.find("`NODELETE`") != std::string::npos;
        for (std::size_t open = bullet.find('`'); open != std::string::npos; open = bullet.find('`', open)) {
            const std::size_t close = bullet.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string name = bullet.substr(open + 1, close - open - 1);
            if (name.starts_with("lib")) group.stems.push_back(name);
            open = close + 1;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// The plugins only games use go with every library they brought but those the README names as staying
// and what those need, each for the reason the README gives; in a process that has none of those
// libraries of its own, as the program has none of FFmpeg's.
TEST_F(PluginLoaderTest, TheGameOnlyPluginsGoWithTheirLibrariesButThoseTheReadmeNames) {
    const std::set<std::string> before = test::mapped_libraries();
    set_log_level(LogLevel::Debug);
    for (const char* name : {"ffmpeg-video", "ffmpeg-audio", "ttf", "tiff"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string("velkoran-") + name + ".so";
        ASSERT_NE(load_plugin(name, "a game's feature"), nullptr) << log_.dump();
        EXPECT_TRUE(test::library_mapped(file));
        EXPECT_TRUE(unload_plugin_if_idle(name)) << log_.dump();
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
        EXPECT_FALSE(test::library_mapped(file)) << "still mapped after unloading";
#endif
    }
#if VELKORAN_DLCLOSE_KEEPS_LIBRARIES
    GTEST_SKIP() << "this build keeps every library loaded: what stays mapped is not what the README says";
#endif
    std::set<std::string> stayed;
    for (const std::string& path : test::mapped_libraries()) {
        if (!before.contains(path)) stayed.insert(path);
    }
    const std::vector<StayingGroup> groups = readme_staying_groups();
    ASSERT_GE(groups.size(), 2u) << "the README's list under \"After a game\"";
    auto staying = [&](std::string_view match, bool by_stem) -> std::string {
        for (const std::string& path : stayed) {
            if (by_stem ? readme_names(test::library_stem(path), match) : test::file_name_of(path) == match)
                return path;
        }
        return {};
    };
    std::vector<std::string> todo;
    for (const StayingGroup& group : groups) {
        for (const std::string& stem : group.stems) {
            const std::string path = staying(stem, true);
            if (path.empty()) {
                // A library this process had before the plugins came says nothing either way.
                const bool had = std::any_of(before.begin(), before.end(), [&](const std::string& mapped) {
                    return readme_names(test::library_stem(mapped), stem);
                });
                if (!had) ADD_FAILURE() << "the README names " << stem << " as staying, but it is not mapped";
                continue;
            }
            if (group.nodelete) {
                const std::optional<test::LibraryDynamic> dynamic = test::library_dynamic(path);
                ASSERT_TRUE(dynamic);
                EXPECT_TRUE(dynamic->nodelete) << path << " is not marked never to be unloaded";
            }
            todo.push_back(path);
        }
    }
    // What the named ones need stays with them.
    std::set<std::string> explained;
    while (!todo.empty()) {
        const std::string path = todo.back();
        todo.pop_back();
        if (!explained.insert(path).second) continue;
        const std::optional<test::LibraryDynamic> dynamic = test::library_dynamic(path);
        if (!dynamic) continue;
        for (const std::string& needed : dynamic->needed) {
            if (std::string found = staying(needed, false); !found.empty()) todo.push_back(found);
        }
    }
    for (const std::string& path : stayed)
        EXPECT_TRUE(explained.contains(path)) << path << " stays mapped, and the README does not say why";
}

// Installed, the plugins are in the private folder beside the programs' folder; in a build tree, beside the
// program; a test program, elsewhere in the tree, has the build's own folder last.
TEST_F(PluginLoaderTest, LooksInThePrivateFolderThenBesideTheExecutableThenInTheBuild) {
    const std::filesystem::path exe = executable_path();
    const std::vector<std::filesystem::path> folders = plugin_folders();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], installed_private_folder(exe) / "plugins");
    EXPECT_EQ(folders[1], exe.parent_path() / "plugins");
    EXPECT_EQ(folders[2], std::filesystem::path(velkoran_build_tree_plugin_folder()));
    for (const auto& [program, private_folder] : std::vector<std::pair<const char*, const char*>>{
             {"/usr/games/velkoran", "/usr/lib/velkoran"},
             {"/usr/local/games/velkoran", "/usr/local/lib/velkoran"},
             {"/opt/v/games/velkoran", "/opt/v/lib/velkoran"}})
        EXPECT_EQ(installed_private_folder(program), std::filesystem::path(private_folder)) << program;
    EXPECT_EQ(installed_private_folder({}), std::filesystem::path());
}

}  // namespace
}  // namespace velkoran
