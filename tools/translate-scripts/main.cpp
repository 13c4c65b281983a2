// translate-scripts GAME_DIR [--output DIR] [--force] [--notes]
// Runs the script sync of a first-family game folder and prints the report: one line per file, then the
// totals. With --notes, the rewrite notes of every translated file follow its line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "platform/file_system.h"

namespace {

using tamrel::ScriptTranslator;

const char* status_name(ScriptTranslator::FileStatus status) {
    switch (status) {
        case ScriptTranslator::FileStatus::translated:
            return "translated";
        case ScriptTranslator::FileStatus::up_to_date:
            return "up-to-date";
        case ScriptTranslator::FileStatus::excluded:
            return "excluded";
        case ScriptTranslator::FileStatus::failed:
            return "failed";
    }
    return "?";
}

void print_usage() {
    std::fprintf(stderr,
                 "usage: translate-scripts GAME_DIR [--output DIR] [--force] [--notes]\n"
                 "  Translates GAME_DIR/init.py and GAME_DIR/Scripts/*.py into GAME_DIR/ScriptsPy3\n"
                 "  (or DIR) and prints what happened to each file.\n"
                 "  --force  translate every file, also those whose output is up to date\n"
                 "  --notes  list the rewrites made in each translated file\n");
}

void print_notes(const std::filesystem::path& source) {
    const std::optional<std::vector<std::uint8_t>> bytes = velkoran::disk::read_all(source);
    if (!bytes) return;
    const ScriptTranslator::TranslationResult result =
        ScriptTranslator::translate_source(bytes->data(), bytes->size());
    for (const std::string& note : result.diagnostics)
        std::printf("    %s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path game_dir;
    std::filesystem::path output_dir;
    bool force = false;
    bool notes = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--force") == 0) {
            force = true;
        } else if (std::strcmp(arg, "--notes") == 0) {
            notes = true;
        } else if (std::strcmp(arg, "--output") == 0 && i + 1 < argc) {
            output_dir = argv[++i];
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            print_usage();
            return 0;
        } else if (arg[0] != '-' && game_dir.empty()) {
            game_dir = arg;
        } else {
            print_usage();
            return 2;
        }
    }
    if (game_dir.empty()) {
        print_usage();
        return 2;
    }

    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_dir, output_dir, force);
    for (const ScriptTranslator::FileResult& file : report.files) {
        std::printf("%-11s %s", status_name(file.status), file.source.string().c_str());
        if (!file.message.empty()) std::printf(": %s", file.message.c_str());
        std::printf("\n");
        if (notes && file.status == ScriptTranslator::FileStatus::translated) print_notes(file.source);
    }
    if (!report.ok) {
        std::printf("ScriptTranslator: sync failed — %s\n", report.error.c_str());
        return 1;
    }
    std::printf(
        "ScriptTranslator: ScriptsPy3 sync -> %s (translated=%d, up-to-date=%d, excluded=%d, failed=%d)\n",
        report.output_dir.string().c_str(), report.translated, report.up_to_date, report.excluded,
        report.failed);
    return report.failed == 0 ? 0 : 1;
}
