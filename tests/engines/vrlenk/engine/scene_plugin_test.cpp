#include "engines/vrlenk/engine/scene_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using velkoran::test::TempDir;
using velkoran::test::VrlenkLogCapture;

std::string Present(const std::string& name) {
    return "[plugin] " + name +
           " present but scene-plugin overlays are not supported (dormant feature) — ignoring\n";
}

std::string Missing(const std::string& name) {
    return "[plugin] " + name + " not found (dormant feature)\n";
}

TEST(ScenePluginTest, LooksForTheLibraryByItsExactNameAndStaysInactive) {
    TempDir dir;
    dir.write("GAME1110.DLL", "MZ");
    std::filesystem::create_directories(dir / "GAME213.DLL");  // anything of that name counts
    dir.write("game120.dll", "MZ");                            // another spelling does not
    std::filesystem::create_symlink(dir / "nowhere", dir / "GAME130.DLL");

    ScenePlugin plugin;
    plugin.Init(GamePaths::FromFolder(dir.path()));
    EXPECT_FALSE(plugin.Active());
    EXPECT_TRUE(plugin.Name().empty());
    struct Case {
        int chapter, scene, number;
        std::string line;
    };
    const Case cases[] = {
        {1, 11, 0, Present("GAME1110.DLL")},  // chapter 1, scene 11 ...
        {11, 1, 0, ""},                       // ... and chapter 11, scene 1 name the same file, said once
        {2, 1, 3, Present("GAME213.DLL")},
        {1, 1, 0, Missing("GAME110.DLL")},
        {1, 2, 0, Missing("GAME120.DLL")},
        {1, 3, 0, Missing("GAME130.DLL")},  // a link to nothing
        {3, 4, -5, Missing("GAME34-5.DLL")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        VrlenkLogCapture log;
        plugin.Probe(c.chapter, c.scene, c.number);
        EXPECT_EQ(log.text(), c.line);
        EXPECT_FALSE(plugin.Active());
    }
    EXPECT_EQ(plugin.Name(), "GAME34-5.DLL");

    // A script may ask at every step, or in each of thousands of condition terms: a name is looked for
    // and logged the first time only.
    {
        VrlenkLogCapture log;
        for (int i = 0; i < 5000; ++i) {
            plugin.Probe(1, 1, 0);
            plugin.Probe(5, 5, 1 + i % 3);
        }
        EXPECT_EQ(log.text(), Missing("GAME551.DLL") + Missing("GAME552.DLL") + Missing("GAME553.DLL"));
        EXPECT_EQ(plugin.Name(), "GAME552.DLL");  // the last asked for
        EXPECT_FALSE(plugin.Active());
    }
    plugin.BeforeDraw();
    plugin.Init(GamePaths::FromFolder(dir.path()));
    EXPECT_TRUE(plugin.Name().empty());
    VrlenkLogCapture log;
    plugin.Probe(1, 1, 0);
    EXPECT_EQ(log.text(), Missing("GAME110.DLL")) << "a new game looks again";
}

TEST(ScenePluginTest, WithoutAFolderNothingIsFound) {
    ScenePlugin plugin;
    plugin.Init(GamePaths::FromFolder(std::filesystem::path("/nonexistent/velkoran/game")));
    VrlenkLogCapture log;
    plugin.Probe(1, 1, 0);
    EXPECT_EQ(log.text(), Missing("GAME110.DLL"));
}

}  // namespace
}  // namespace vrlenk
