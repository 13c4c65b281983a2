#pragma once

// What the fuzz target of the script translator does with one input, through its two entry points: one
// file, and the sync of a game folder. The fuzzer and the corpus replay in the regular suite both call it.
// The translated text itself is not pinned down here (the rewrites change); what every translation must
// be is. Header-only: whoever includes it links velkoran_tamrel_translator and the test support.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "platform/file_system.h"
#include "support/fuzz_input.h"

namespace velkoran::test {

// The modules of a translator input after its init.py, in the order the input holds them: plain names,
// the engine stub and a module-folder init.py (both excluded) and an extension in capitals (not listed).
inline constexpr const char* kTranslatorFuzzModules[] = {"a.py",    "B.py", "engine.py", "a2.py",
                                                         "INIT.py", "b.PY", "zz.py"};

// Lead bytes each followed by their count of continuation bytes: the translator passes a source of that
// shape through as UTF-8 (overlong forms and surrogates included) and decodes any other as Windows-1251.
inline bool has_utf8_structure(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t follow = 0;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                follow = 1;
            } else if ((lead & 0xF0) == 0xE0) {
                follow = 2;
            } else if ((lead & 0xF8) == 0xF0) {
                follow = 3;
            } else {
                return false;
            }
        }
        if (follow > text.size() - i - 1) return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

inline std::string file_text(const std::filesystem::path& path) {
    const auto bytes = disk::read_all(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// What a translation always is: lines ended by a line feed (none when every line was removed), shaped as
// UTF-8 unless the source began with a byte-order mark (whose bytes the translator takes as UTF-8
// untested).
inline bool is_translation(const std::string& text, std::string_view source) {
    if (!text.empty() && text.back() != '\n') return false;
    return source.starts_with("\xEF\xBB\xBF") || has_utf8_structure(text);
}

// Input: init.py, then the modules of kTranslatorFuzzModules, separated by kFuzzFileSeparator. Each file
// translates, the sync handles every file once and writes what the single-file translation wrote, and a
// second sync finds everything up to date.
inline void fuzz_translator(const std::uint8_t* data, std::size_t size) {
    using Translator = tamrel::ScriptTranslator;
    using Status = Translator::FileStatus;
    const std::filesystem::path root = fresh_fuzz_folder("translator");
    const std::filesystem::path game = root / "game";
    const std::vector<std::string_view> files = split_fuzz_files(data, size);
    disk::write_all(game / "init.py", files[0].data(), files[0].size());
    std::vector<std::string> modules;
    for (std::size_t i = 1; i < files.size() && i <= std::size(kTranslatorFuzzModules); ++i) {
        modules.emplace_back(kTranslatorFuzzModules[i - 1]);
        disk::write_all(game / "Scripts" / modules.back(), files[i].data(), files[i].size());
    }

    const std::filesystem::path single = root / "single";
    disk::create_directories(single);
    const Translator::FileResult one = Translator::translate_file(game / "init.py", single, true);
    VELKORAN_FUZZ_CHECK(one.status == Status::translated && one.message.empty());
    VELKORAN_FUZZ_CHECK(one.output == single / "init.py");
    const std::string init_text = file_text(single / "init.py");
    VELKORAN_FUZZ_CHECK(is_translation(init_text, files[0]));
    VELKORAN_FUZZ_CHECK(Translator::translate_file(game / "init.py", single, false).status ==
                        Status::up_to_date);

    const Translator::SyncReport first = Translator::sync(game, {}, false);
    VELKORAN_FUZZ_CHECK(first.ok && first.error.empty() && first.output_dir == game / "ScriptsPy3");
    VELKORAN_FUZZ_CHECK(first.failed == 0);
    VELKORAN_FUZZ_CHECK(static_cast<std::size_t>(first.translated + first.up_to_date + first.excluded) ==
                        first.files.size());
    std::size_t listed = 0;
    for (const std::string& name : modules)
        if (name.ends_with(".py")) ++listed;
    VELKORAN_FUZZ_CHECK(first.files.size() == 1 + listed);
    VELKORAN_FUZZ_CHECK(!first.files.empty() && first.files[0].source == game / "init.py");
    if (!first.files.empty()) VELKORAN_FUZZ_CHECK(file_text(first.files[0].output) == init_text);
    for (const Translator::FileResult& file : first.files) {
        const bool reserved = Translator::is_reserved_script_name(file.source.filename().string()) &&
                              file.source != game / "init.py";
        VELKORAN_FUZZ_CHECK(reserved == (file.status == Status::excluded));
        if (file.status != Status::translated) continue;
        VELKORAN_FUZZ_CHECK(is_translation(file_text(file.output), file_text(file.source)));
    }

    const Translator::SyncReport second = Translator::sync(game, {}, false);
    VELKORAN_FUZZ_CHECK(second.ok && second.translated == 0 && second.failed == 0);
    VELKORAN_FUZZ_CHECK(second.up_to_date == first.translated + first.up_to_date);
    VELKORAN_FUZZ_CHECK(second.excluded == first.excluded);
}

}  // namespace velkoran::test
