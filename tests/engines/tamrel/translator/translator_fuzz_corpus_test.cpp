// The fuzz corpus of the script translator (one file and the sync of a game folder): replayed on every
// run, and (re)made from the writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R
// TranslatorFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format_writers/script_folder_writer.h"
#include "support/fuzz_corpus.h"
#include "support/translator_fuzz_entries.h"

namespace velkoran::test {
namespace {

std::string encoded(const SampleScript& script) {
    return encode_script(script.text, script.encoding, script.ending);
}

FuzzSeeds translator_seeds() {
    FuzzSeeds seeds;
    // The sample game: init.py, then its modules in the slots a.py, B.py, engine.py (the stub) and a2.py.
    std::vector<std::string> files;
    for (const SampleScript& script : python15_sample_scripts())
        if (script.file_name == "init.py") files.insert(files.begin(), encoded(script));
    for (const char* name : {"rooms.py", "dialogs.py", "Engine.py", "util.py"}) {
        for (const SampleScript& script : python15_sample_scripts())
            if (script.file_name == name) files.push_back(encoded(script));
    }
    seeds["sample_game"] = join_fuzz_files(files);
    // The smallest module of a generated file set shaped like real code, cut to its first 4 KB of lines.
    const std::vector<SampleScript> generated = python15_real_file_set(6, 7);
    const SampleScript& smallest = *std::min_element(
        generated.begin(), generated.end(),
        [](const SampleScript& a, const SampleScript& b) { return a.text.size() < b.text.size(); });
    std::string module = encoded(smallest);
    module.resize(module.rfind('\n', 4096) + 1);
    seeds["generated_module"] = fuzz_bytes(module);
    seeds["every_module_slot"] = join_fuzz_files(
        {"", "print 'a'\n", "x = 1 <> 2\n", "def f(): pass\n", "import whrandom\n", "s = `x`\n",
         "raise 'E'\n", encode_script("print 'Привет'\r\n", ScriptEncoding::cp1251, LineEnding::crlf)});
    return seeds;
}

const FuzzTarget kTargets[] = {
    {"translator_fuzz", translator_seeds, fuzz_translator},
};

TEST(TranslatorFuzzCorpus, SeedsRunThroughTheEntries) {
    run_fuzz_seeds(kTargets);
}

TEST(TranslatorFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(TranslatorFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
