// The first family's text boxes: laying a dialog text out with the real rasterizer against moving the
// highlight between two of its lines (what the pointer costs per change), setting the subtitle box to the
// text it already shows (what every frame costs), and reading a subtitles file of 3,000 records.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engines/tamrel/world/subtitle_table.h"
#include "engines/tamrel/world/text_object.h"
#include "engines/tamrel/world/text_renderer.h"
#include "format_writers/subtitles_writer.h"

namespace {

// Every benchmark that lays text out with the real rasterizer skips itself when this font file is
// absent.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char16_t* const kAnswers =
    u"Да, конечно, я помогу тебе.\nНет, спасибо, как-нибудь в другой раз.\nА что мне за это будет?";

// Fields initialise in declaration order: the rasterizer exists before the renderer takes its raw
// pointer, and the renderer exists before it opens the font, so reordering these members would
// hand out unconstructed objects.
struct RealRenderer {
    velkoran::PluginPtr<velkoran::TextRasterizer> rasterizer = velkoran::create_text_rasterizer();
    tamrel::ComposeTextRenderer renderer{rasterizer.get()};
    const tamrel::FontRecord* font = renderer.open_font(kFont, 18);
};

void BM_LayoutThreeDialogLines(benchmark::State& state) {
    // Checked before `RealRenderer` is built, so `open_font` never runs on a missing file.
    if (!std::filesystem::exists(kFont)) return state.SkipWithError("fonts-dejavu-core is missing");
    RealRenderer real;
    for (auto _ : state) {
        // Both the layout and its release are inside the timed loop, so each round starts with
        // nothing held.
        tamrel::TextLayout layout = real.renderer.layout_text(kAnswers, real.font, 0xFFFFFF, 400, 0);
        benchmark::DoNotOptimize(layout.picture.pixels.data());
        real.renderer.release(layout);
    }
}
BENCHMARK(BM_LayoutThreeDialogLines)->Unit(benchmark::kMicrosecond);

void BM_HighlightMovesBetweenTwoLines(benchmark::State& state) {
    if (!std::filesystem::exists(kFont)) return state.SkipWithError("fonts-dejavu-core is missing");
    RealRenderer real;
    // Laid out once outside the loop; only the highlight changes are timed.
    tamrel::TextLayout layout = real.renderer.layout_text(kAnswers, real.font, 0xFFFFFF, 400, 0);
    int line = 0;
    for (auto _ : state) {
        // `line` alternates, so the calls go (0 → 1), then (1 → 0), and so on, always between the
        // first two of the three answers.
        real.renderer.highlight(layout, line, 1 - line, 3);
        line = 1 - line;
        benchmark::DoNotOptimize(layout.picture.pixels.data());
    }
}
BENCHMARK(BM_HighlightMovesBetweenTwoLines)->Unit(benchmark::kMicrosecond);

void BM_SubtitleBoxSetToItsOwnText(benchmark::State& state) {
    tamrel::NullTextRenderer renderer;
    tamrel::StableObject titres("Titres", 0, 4, true, false);
    titres.configure(&renderer, nullptr, 0xFFFFFF, false, 400, 0);
    // Set once before the loop, so every timed `set_text` receives the text the box already shows.
    const std::u16string subtitle(120, u'ж');
    titres.set_text(subtitle);
    for (auto _ : state) {
        titres.set_text(subtitle);
        benchmark::DoNotOptimize(titres.line_count);
    }
}
BENCHMARK(BM_SubtitleBoxSetToItsOwnText);

void BM_ParseSubtitles3000(benchmark::State& state) {
    velkoran::test::SubtitlesFileSpec spec;
    // 7919 shares no factor with 3000, so `i * 7919 % 3000` visits each index once, out of order:
    // i = 1 gives 1919, which keeps all 3,000 names unique.
    for (int i = 0; i < 3000; ++i)
        spec.records.push_back({"Sound\\Speech\\line_" + std::to_string(i * 7919 % 3000) + ".wav",
                                std::u16string(60, static_cast<char16_t>(u'а' + i % 32))});
    const std::vector<std::uint8_t> file = velkoran::test::subtitles_file_bytes(spec);
    for (auto _ : state) {
        auto table = tamrel::parse_subtitles(file);
        benchmark::DoNotOptimize(table->size());
    }
    // Throughput is the whole file's bytes for each parse.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ParseSubtitles3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
