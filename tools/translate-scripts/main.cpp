// translate-scripts GAME_DIR [--output DIR] [--force] [--notes] [--no-compile]
// Runs the script sync of a first-family game folder and prints the report: one line per file, then the
// totals. Every output is compiled (never run) by the embedded interpreter first; one that does not
// compile is not written and its file is reported failed with Python's error. With --notes, the rewrite
// notes of every translated file follow its line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/read_limit.h"

namespace {

using tamrel::ScriptTranslator;

// Gives the word shown in the report's first column for each FileStatus. The longest words,
// "translated" and "up-to-date", are ten characters, so main's %-11s pads every status to one
// aligned column. "?" is returned only for a value outside the four named statuses.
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
                 "usage: translate-scripts GAME_DIR [--output DIR] [--force] [--notes] [--no-compile]\n"
                 "  Translates GAME_DIR/init.py and GAME_DIR/Scripts/*.py into GAME_DIR/ScriptsPy3\n"
                 "  (or DIR) and prints what happened to each file.\n"
                 "  --force       translate every file, also those whose output is up to date\n"
                 "  --notes       list the rewrites made in each translated file\n"
                 "  --no-compile  write outputs without compiling them first\n");
}

// Reads one source file again and translates it again with the same bounds as the sync, to recover
// what the sync report does not carry: the rewrite notes and the translated text. When read_all
// yields no bytes, the file is translated as an empty source, so the caller still gets a result to
// look into.
ScriptTranslator::TranslationResult translate_again(const std::filesystem::path& source,
                                                    const ScriptTranslator::Bounds& bounds) {
    std::optional<std::vector<std::uint8_t>> bytes =
        velkoran::disk::read_all(source, velkoran::kScriptReadLimit);
    if (!bytes) bytes.emplace();
    return ScriptTranslator::translate_source(bytes->data(), bytes->size(), bounds);
}

// Each diagnostic of the fresh translation is printed indented four spaces, under the file's
// report line.
void print_notes(const std::filesystem::path& source, const ScriptTranslator::Bounds& bounds) {
    for (const std::string& note : translate_again(source, bounds).diagnostics)
        std::printf("    %s\n", note.c_str());
}

// The translated line a compile error names: "строка N" in the message.
void print_failed_line(const ScriptTranslator::FileResult& file, const ScriptTranslator::Bounds& bounds) {
    // Only the first marker in the message counts. A message without one adds nothing under the
    // file's line. The number after the marker is read by strtol, which stops at the first
    // character that is not a digit.
    const std::size_t at = file.message.find("строка ");
    if (at == std::string::npos) return;
    const long line = std::strtol(file.message.c_str() + at + std::strlen("строка "), nullptr, 10);
    const std::string text = translate_again(file.source, bounds).text;
    std::size_t start = 0;
    for (long i = 1; i < line && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    // Nothing is printed when the named line lies past the text, or begins exactly at its end
    // after a trailing newline.
    if (start == std::string::npos || start >= text.size()) return;
    // On the last line, which has no newline, find returns npos, and npos - start used as the
    // length makes substr take the rest of the text.
    std::printf("    %ld: %s\n", line, text.substr(start, text.find('\n', start) - start).c_str());
}

}  // namespace

// Flags may come in any order. The first argument that does not begin with '-' is GAME_DIR. A
// second such argument, an unknown option, or --output with no value after it prints the usage and
// exits with 2.
int main(int argc, char** argv) {
    std::filesystem::path game_dir;
    std::filesystem::path output_dir;
    bool force = false;
    bool notes = false;
    bool compile = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--force") == 0) {
            force = true;
        } else if (std::strcmp(arg, "--notes") == 0) {
            notes = true;
        } else if (std::strcmp(arg, "--no-compile") == 0) {
            compile = false;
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

    // The scripts' memory limit bounds each translation and each compile here as in the program.
    ScriptTranslator::Bounds bounds;
    // An unset or empty variable leaves the default memory_mb in Bounds. A value parse_mebibytes
    // rejects is reported on stderr, and the default is kept too.
    if (const char* env = std::getenv("TAMREL_SCRIPT_MEMORY_MB"); env != nullptr && *env != '\0') {
        if (const std::optional<std::uint64_t> megabytes = velkoran::parse_mebibytes(env)) {
            bounds.memory_mb = *megabytes;
        } else {
            std::fprintf(stderr,
                         "TAMREL_SCRIPT_MEMORY_MB '%s' is no whole number of MiB from 1 — using %llu\n", env,
                         static_cast<unsigned long long>(bounds.memory_mb));
        }
    }
    // The compiler is made even with --no-compile. It is handed to sync only when compile is set,
    // and otherwise sync gets nullptr.
    tamrel::PythonScriptCompiler compiler;
    compiler.set_memory_limit_mb(bounds.memory_mb);
    const ScriptTranslator::SyncReport report =
        ScriptTranslator::sync(game_dir, output_dir, force, compile ? &compiler : nullptr, bounds);
    for (const ScriptTranslator::FileResult& file : report.files) {
        std::printf("%-11s %s", status_name(file.status), file.source.string().c_str());
        if (!file.message.empty()) std::printf(": %s", file.message.c_str());
        std::printf("\n");
        for (const std::string& warning : file.warnings)
            std::printf("    %s\n", warning.c_str());
        // A failed file also gets the translated line its compile error names, found by
        // translating the file again.
        if (file.status == ScriptTranslator::FileStatus::failed) print_failed_line(file, bounds);
        if (notes && file.status == ScriptTranslator::FileStatus::translated)
            print_notes(file.source, bounds);
    }
    // Flushed so every report line is out before log_report writes its own account of the same
    // outcome.
    std::fflush(stdout);
    // The same outcome as the engine logs it.
    ScriptTranslator::log_report(report);
    // The exit code is 1 when sync reports the run not ok, or when any file failed, and 0
    // otherwise.
    if (!report.ok) return 1;
    return report.failed == 0 ? 0 : 1;
}
