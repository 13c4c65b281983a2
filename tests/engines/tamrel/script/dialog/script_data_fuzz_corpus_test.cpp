// The fuzz corpus of the scripts' save data (the globals block and the values in it): replayed on every
// run, and (re)made from the writers on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R ScriptDataFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/dialog/module_state.h"
#include "support/fuzz_corpus.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/save_field_writer.h"
#include "support/script_data_fuzz_entries.h"

namespace velkoran::test {
namespace {

using tamrel::DialogValue;
using tamrel::script::ModuleStateList;

// The flag byte the fuzz input starts with, then the block as the writer writes it under those flags.
std::vector<std::uint8_t> seed(std::uint8_t flags, const ModuleStateList& list) {
    tamrel::set_script_value_format(
        {static_cast<std::uint8_t>(flags & 1), static_cast<std::uint8_t>((flags >> 1) & 1)});
    MemoryWriteStream out;
    out.bytes.push_back(flags);
    tamrel::script::write_module_state_block(list, out);
    tamrel::reset_profile_state_for_testing();
    return out.bytes;
}

FuzzSeeds script_data_seeds() {
    const DialogValue cue = DialogValue::make_list({DialogValue::make_int(10), DialogValue::make_int(-1),
                                                    DialogValue::make_text("x"), DialogValue::make_int(5)});
    const ModuleStateList game{{
        {"init",
         {{"flags", DialogValue::make_list({DialogValue::make_int(1), DialogValue::make_text("door"), cue})},
          {"ratio", DialogValue::make_float(0.5f)},
          {"table", DialogValue::make_dict({{DialogValue::make_text("k"), DialogValue::make_list({})}})},
          {"pair", DialogValue::make_tuple({DialogValue::make_int(-1), DialogValue::make_text("ёж")})}}},
        {"level1", {{"counter", DialogValue::make_int(7)}}},
    }};
    FuzzSeeds seeds;
    seeds["game_f0"] = seed(0, game);
    seeds["game_f1"] = seed(1, game);
    seeds["game_f1_tuples"] = seed(3, game);
    seeds["empty_block"] = seed(1, {});
    // Deeper than a reader takes: damage at the 65th list.
    SaveFieldWriter nested;
    nested.raw({1}).str("init");
    for (int i = 0; i < 70; ++i)
        nested.i32(3).u32(1);
    nested.i32(0).i32(7).str("ab").i32(5).u32(0);
    seeds["nested_70"] = nested.bytes;
    return seeds;
}

const FuzzTarget kTargets[] = {{"script_data_fuzz", script_data_seeds, fuzz_script_data}};

TEST(ScriptDataFuzzCorpus, SeedsRunThroughTheEntry) {
    for (const auto& [name, bytes] : script_data_seeds()) {
        SCOPED_TRACE(name);
        fuzz_script_data(bytes.data(), bytes.size());
        if (name == "nested_70") continue;
        // The seeds read whole, so the fuzzer starts from inputs that reach deep code.
        tamrel::set_script_value_format(
            {static_cast<std::uint8_t>(bytes[0] & 1), static_cast<std::uint8_t>((bytes[0] >> 1) & 1)});
        MemoryReadStream in(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()));
        EXPECT_TRUE(tamrel::script::read_module_state_block(in).complete);
        tamrel::reset_profile_state_for_testing();
    }
}

TEST(ScriptDataFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(ScriptDataFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
