/*
 * Tests the folder cache of rasterized SVG icons. TextureCache looks up pictures there, through
 * set_kept_icons, before it draws them with librsvg. A picture is taken only when the document,
 * size and library string match and the file is intact; otherwise the icon is drawn again and kept
 * anew. A cache that cannot be written costs one warning and leaves drawing working.
 */
#include "gui/kept_icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/embedded_assets.h"
#include "gui/gui_gl_fixture.h"
#include "gui/svg_rasterizer.h"
#include "platform/plugin_loader.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIcon = "launcher/icons/play.svg";

// Returns an empty span when the asset is not embedded, so tests can assert that the icon exists
// before using it.
std::span<const std::uint8_t> document(const char* name) {
    const EmbeddedAsset* asset = find_embedded_asset(name);
    if (asset == nullptr) return {};
    return {asset->data, static_cast<std::size_t>(asset->size)};
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    // The error_code overload is used, so a missing folder gives an empty list rather than
    // throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        files.push_back(entry.path());
    return files;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void overwrite(const fs::path& file, const std::string& bytes) {
    // The file is truncated and rewritten in place, so damage keeps the kept file's name.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Plugins are looked for in an empty folder while it lives: librsvg cannot be loaded.
class NoSvgPlugin {
  public:
    // While this object lives, plugins are looked for only in the given folder. The destructor
    // resets the folders with an empty list.
    explicit NoSvgPlugin(const fs::path& empty) { set_plugin_folders_for_testing({empty}); }
    ~NoSvgPlugin() { set_plugin_folders_for_testing({}); }
};

class KeptIconsTest : public test::GuiGlTest {
  protected:
    const velkoran::test::TempDir dir_;
    const fs::path folder_ = dir_ / "icons";
};

// An icon drawn once is, at the next start, the same picture without librsvg: through the interface's
// textures and as pixels.
TEST_F(KeptIconsTest, AKeptIconIsTakenWithoutLibrsvgAndIsLibrsvgsPicture) {
    ASSERT_FALSE(document(kIcon).empty());
    TextureCache& textures = host_->textures();
    KeptIcons drawing_start(folder_, "librsvg 1");
    textures.set_kept_icons(&drawing_start);
    // Three sizes of one icon plus one of another give four files, one per document and size
    // drawn.
    for (const int size : {16, 24, 37})
        ASSERT_NE(textures.svg(kIcon, size, size, true), nullptr) << log_.dump();
    ASSERT_NE(textures.svg("launcher/icons/logo.svg", 40, 40, false), nullptr);
    EXPECT_EQ(files_in(folder_).size(), 4u);

    const std::optional<Picture> drawn = rasterize_svg(document(kIcon), 24, 24, kIcon);
    ASSERT_TRUE(drawn);
    // Clearing the textures makes later lookups go back to the kept icons rather than to already
    // loaded textures.
    textures.clear();

    const NoSvgPlugin no_plugin(dir_ / "no-plugins");
    KeptIcons next_start(folder_, "librsvg 1");
    // take finds the picture by document bytes and size alone, with librsvg unloadable from here
    // on.
    const std::optional<Picture> kept = next_start.take(document(kIcon), 24, 24);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 24);
    EXPECT_EQ(kept->height, 24);
    EXPECT_TRUE(kept->rgba == drawn->rgba) << "the kept picture is librsvg's, pixel for pixel";

    textures.set_kept_icons(&next_start);
    log_.clear();
    for (const int size : {16, 24, 37}) {
        const GuiTexture* texture = textures.svg(kIcon, size, size, true);
        ASSERT_NE(texture, nullptr) << size << log_.dump();
        EXPECT_EQ(texture->width, size);
    }
    EXPECT_NE(textures.svg("launcher/icons/logo.svg", 40, 40, false), nullptr);
    // Size 20 was never kept, and without librsvg it cannot be drawn, so the lookup fails.
    EXPECT_EQ(textures.svg(kIcon, 20, 20, true), nullptr) << "a size never kept needs librsvg, gone here";
    // The cache holds a pointer to next_start, a local, so it is detached before the test returns.
    textures.set_kept_icons(nullptr);
}

// A file that is not the kept picture of that key is never taken: the icon is drawn again, and kept anew.
TEST_F(KeptIconsTest, AChangedKeyOrADamagedFileIsDrawnAgainAndKeptAnew) {
    const std::span<const std::uint8_t> icon = document(kIcon);
    ASSERT_FALSE(icon.empty());
    struct Case {
        const char* name;
        std::function<void(const fs::path& kept)> damage;
        std::string library = "librsvg 1";
        std::int32_t width = 24;
    };
    // Reads the kept file, applies the change and writes it back under the same name.
    const auto edit = [](std::function<void(std::string&)> change) {
        return [change](const fs::path& kept) {
            std::string bytes = contents(kept);
            change(bytes);
            overwrite(kept, bytes);
        };
    };
    // The first two cases leave the file alone but change the key: another library string, or a
    // width of 25. The rest damage the file itself.
    const std::vector<Case> cases = {
        {"another librsvg", [](const fs::path&) {}, "librsvg 2"},
        {"another size", [](const fs::path&) {}, "librsvg 1", 25},
        {"truncated", edit([](std::string& b) { b.pop_back(); })},
        {"cut to its header", edit([](std::string& b) { b.resize(144); })},
        {"longer", edit([](std::string& b) { b += "tail"; })},
        {"empty", edit([](std::string& b) { b.clear(); })},
        {"a pixel changed", edit([](std::string& b) { b[b.size() - 500] ^= 0x40; })},
        {"another height written", edit([](std::string& b) { b[12] = 12; })},
        {"another key written", edit([](std::string& b) { b[20] = b[20] == 'a' ? 'b' : 'a'; })},
        {"foreign bytes of its length", edit([](std::string& b) { b.assign(b.size(), 'x'); })},
        {"a FIFO in its place",
         [](const fs::path& kept) {
             fs::remove(kept);
             ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
         }},
    };
    TextureCache& textures = host_->textures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so exactly one file is kept by the single draw
        // below.
        fs::remove_all(folder_);
        KeptIcons first(folder_, "librsvg 1");
        textures.set_kept_icons(&first);
        ASSERT_NE(textures.svg(kIcon, 24, 24, false), nullptr);
        textures.clear();
        const std::vector<fs::path> kept = files_in(folder_);
        ASSERT_EQ(kept.size(), 1u);
        c.damage(kept[0]);

        KeptIcons next(folder_, c.library);
        // The damaged or mismatched file must not be taken before any redraw.
        EXPECT_FALSE(next.take(icon, c.width, 24));
        textures.set_kept_icons(&next);
        // librsvg is still loadable in this test, so the icon is drawn again and kept.
        ASSERT_NE(textures.svg(kIcon, c.width, 24, false), nullptr) << log_.dump();
        textures.clear();
        // Only a new kept file makes this take succeed, and its pixels must match a fresh
        // rasterization.
        const std::optional<Picture> again = next.take(icon, c.width, 24);
        ASSERT_TRUE(again) << "drawn again and kept anew";
        EXPECT_TRUE(again->rgba == rasterize_svg(icon, c.width, 24, kIcon)->rgba);
    }
    textures.set_kept_icons(nullptr);
}

// A cache that cannot be written (here a file stands where its folder would be) leaves the icons drawn as
// without it, with one line for the run; the start is not failed by it.
TEST_F(KeptIconsTest, AFailingWriteDoesNotFailTheStart) {
    // open builds the host after XDG_CACHE_HOME points at this regular file, so its icon folder
    // cannot be created.
    dir_.write("cache", "a file, no folder");
    const velkoran::test::EnvGuard cache("XDG_CACHE_HOME", (dir_ / "cache").string());
    open(kWidth, kHeight);
    ASSERT_TRUE(host_);
    // All three sizes are drawn, but the warning is logged once for the run, not once per icon.
    for (const int size : {16, 24, 32})
        EXPECT_NE(host_->textures().svg(kIcon, size, size, true), nullptr);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host: icons cannot be kept"), 1)
        << log_.dump();

    GuiContext* context = host_->create_context("kept icons", kWidth, kHeight);
    ASSERT_NE(context, nullptr);
    frame(*context, 0xFF000000, [](Painter& painter) {
        painter.icon(kIcon, UiRect{40.0f, 40.0f, 64.0f, 64.0f}, Color{255, 255, 255, 255});
    });
    // Drawing an icon in a frame with the broken cache must log no error.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
}

}  // namespace
}  // namespace velkoran::gui
