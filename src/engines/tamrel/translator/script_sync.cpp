#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/translator/translator_version.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/game_folder.h"
#include "platform/log.h"
#include "platform/read_limit.h"
#include "platform/readable_text.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace tamrel {

namespace {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
    return velkoran::disk::exists(path);
}

// A file of no bytes, which read_all cannot tell from one it failed to read.
bool is_empty_regular_file(const fs::path& path) {
    return velkoran::disk::is_regular_file(path) && velkoran::disk::file_size(path) == 0;
}

bool is_symlink_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) && !ec;
}

// Why a translation does not compile; for the player (`for_player`) without the interpreter's own words.
std::string compile_failure(const ScriptTranslator::Compiler::Outcome& outcome, bool for_player = false) {
    std::string message = "не компилируется";
    if (outcome.line > 0) {
        message += " (строка " + std::to_string(outcome.line);
        if (outcome.column > 0) message += ", столбец " + std::to_string(outcome.column);
        message += ')';
    }
    if (for_player && outcome.interpreters_words) return message;
    message += ": ";
    message += outcome.message.empty() ? "ошибка компиляции" : outcome.message;
    return message;
}

// The folder's direct entries named *.py, exactly that case, whatever they are: a folder, a FIFO, a
// device or an unreadable file there fails as a script that cannot be read, so that no earlier
// translation of that name runs in its place. A listing that breaks off ends where it broke.
std::vector<fs::path> python_modules(const fs::path& folder) {
    std::vector<fs::path> modules;
    for (fs::path& entry : velkoran::disk::list_directory(folder)) {
        if (entry.extension().native() == ".py") modules.push_back(std::move(entry));
    }
    std::sort(modules.begin(), modules.end());
    return modules;
}

void count(ScriptTranslator::SyncReport& report, ScriptTranslator::FileStatus status) {
    switch (status) {
        case ScriptTranslator::FileStatus::translated:
            ++report.translated;
            break;
        case ScriptTranslator::FileStatus::up_to_date:
            ++report.up_to_date;
            break;
        case ScriptTranslator::FileStatus::excluded:
            ++report.excluded;
            break;
        case ScriptTranslator::FileStatus::failed:
            ++report.failed;
            break;
    }
}

}  // namespace

bool ScriptTranslator::is_reserved_script_name(std::string_view name) {
    return velkoran::ascii_equal_ignoring_case(name, "init.py") ||
           velkoran::ascii_equal_ignoring_case(name, "engine.py");
}

namespace {

// The translation's last line names the source it was made from and the translator that made it, so a
// translation is taken again only for that very source, whatever the file times say (a copied or
// restored folder keeps no order of them), and only from this translator: a mended one translates again.
constexpr std::string_view kSourceMark = "# Velkoran: translated from the source of SHA-256 ";
constexpr const char* kNotWritten = "не удалось записать вывод";

std::string source_line(const std::vector<std::uint8_t>& source) {
    std::string line(kSourceMark);
    line += velkoran::sha256_hex(source.data(), source.size());
    line += " by translator ";
    line += kTranslatorVersion;
    line += '\n';
    return line;
}

// Whether the file at `path` is a translation that ends in exactly that line.
bool ends_with_line(const fs::path& path, std::string_view line) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return false;
    const std::optional<velkoran::RegularFile> file =
        velkoran::RegularFile::open(path, velkoran::kScriptReadLimit);
    if (!file || file->size_bytes() < line.size()) return false;
    std::string tail(line.size(), '\0');
    return file->read_at(file->size_bytes() - line.size(), tail.data(), tail.size()) == tail.size() &&
           tail == line;
}

// One script translated into the folder `output` (the game's "ScriptsPy3", reached through the game
// folder, or a folder the caller chose). Its translation goes into `batch`, to be put in place with the
// others once all are written (see put_in_place); till then the earlier output stays.
ScriptTranslator::FileResult translate_into(const fs::path& source, const velkoran::GameFolder& output,
                                            velkoran::GameFolder::Batch& batch, bool force,
                                            ScriptTranslator::Compiler* compiler,
                                            const ScriptTranslator::Bounds& bounds) {
    using FileResult = ScriptTranslator::FileResult;
    using FileStatus = ScriptTranslator::FileStatus;
    using Compiler = ScriptTranslator::Compiler;
    using Outcome = velkoran::GameFolder::Outcome;
    FileResult result;
    result.source = source;
    result.output = output.path() / source.filename();
    const std::string name = source.filename().string();
    // A source that no longer translates leaves no translation behind: an earlier one, made from another
    // source, would run in its place.
    const auto failed = [&](std::string message) {
        result.message = std::move(message);
        std::error_code ec;
        const bool earlier = fs::exists(fs::symlink_status(result.output, ec));
        if (earlier && output.remove(name) != Outcome::done) result.message += "; прежний перевод не удалён";
        return result;
    };

    std::vector<std::uint8_t> bytes;
    if (std::optional<std::vector<std::uint8_t>> read =
            velkoran::disk::read_all(source, velkoran::kScriptReadLimit)) {
        bytes = std::move(*read);
    } else if (!is_empty_regular_file(source)) {
        return failed("не удалось прочитать исходник");
    }
    const std::string made_from = source_line(bytes);

    // A link in the output folder is never taken as an output of ours: it could lead anywhere.
    const bool output_is_link = is_symlink_at(result.output);
    if (!force && !output_is_link && ends_with_line(result.output, made_from)) {
        result.status = FileStatus::up_to_date;
        return result;
    }

    ScriptTranslator::TranslationResult translation =
        ScriptTranslator::translate_source(bytes.data(), bytes.size(), bounds);
    std::vector<std::uint8_t>().swap(bytes);
    result.warnings = std::move(translation.warnings);
    // Stopped: the file stays as it was, to be done at the next start.
    if (translation.stopped) {
        result.message = translation.error;
        return result;
    }
    result.reached_memory_limit = translation.reached_memory_limit;
    if (!translation.ok) return failed(translation.error.empty() ? "ошибка трансляции" : translation.error);
    // The importer reads no script larger than this: such a translation could never run.
    if (translation.text.size() + made_from.size() > velkoran::kScriptReadLimit.max_bytes) {
        return failed("не транслируется: перевод больше предела сценария (" +
                      std::to_string(velkoran::kScriptReadLimit.max_bytes >> 20) + " МиБ)");
    }
    // An output that does not compile is not written either: the file stays failed until its source
    // changes, instead of passing for up to date at the next start.
    if (compiler != nullptr) {
        const Compiler::Outcome outcome = compiler->compile(translation.text, result.output);
        // Left while it was checked, whatever the check answered: the file stays as it was, to be done at
        // the next start, as a translation stopped halfway does.
        if (bounds.stop && bounds.stop()) {
            result.message = "проверка прервана: игру покинули";
            return result;
        }
        result.reached_memory_limit = outcome.reached_memory_limit;
        if (outcome.verdict == Compiler::Verdict::failed) {
            result.player_message = compile_failure(outcome, true);
            return failed(compile_failure(outcome));
        }
        if (outcome.verdict == Compiler::Verdict::unavailable)
            result.warnings.push_back("не проверено компилятором: " + outcome.message);
    }
    translation.text += made_from;
    const bool removed = !output_is_link || output.remove(name) == Outcome::done;
    // The new output replaces the old one only once it is whole, so a failed write leaves no cut-off file
    // behind; the earlier output goes, as it was not made from this source.
    if (!removed || batch.write(name, translation.text.data(), translation.text.size()) != Outcome::done)
        return failed(kNotWritten);
    result.status = FileStatus::translated;
    return result;
}

// The translations written into `batch` put in place together, with one sync for them all rather than
// two for each (a game may have twenty thousand scripts). One that cannot be put in place fails as a
// write does: its earlier output, made from another source, is removed.
void put_in_place(velkoran::GameFolder::Batch& batch, const velkoran::GameFolder& output,
                  ScriptTranslator::SyncReport& report) {
    const std::vector<std::string> refused = batch.commit();
    if (refused.empty()) return;
    const std::unordered_set<std::string> names(refused.begin(), refused.end());
    for (ScriptTranslator::FileResult& file : report.files) {
        if (file.status != ScriptTranslator::FileStatus::translated ||
            !names.contains(file.output.filename().string()))
            continue;
        file.status = ScriptTranslator::FileStatus::failed;
        file.message = kNotWritten;
        if (output.remove(file.output.filename().string()) != velkoran::GameFolder::Outcome::done)
            file.message += "; прежний перевод не удалён";
        --report.translated;
        ++report.failed;
    }
}

// The translations in `output` whose source is gone (removed, renamed, or listed no more): each is
// removed, as a translation is used only while its source is there, and reported as a failed file.
void remove_orphans(const velkoran::GameFolder& output, const fs::path& module_dir,
                    ScriptTranslator::SyncReport& report) {
    // The outputs of the sources there (one that failed has lost its translation already).
    // A set: a game may have some twenty thousand scripts, each listed once here.
    std::unordered_set<std::string> current{"init.py"};
    for (const ScriptTranslator::FileResult& file : report.files) {
        if (!file.output.empty()) current.insert(file.output.filename().string());
    }
    std::vector<std::string> orphans;
    std::error_code ec;
    fs::directory_iterator it(output.path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        const fs::file_status status = it->symlink_status(type_ec);
        if (type_ec || it->path().extension().native() != ".py" || fs::is_directory(status) ||
            current.contains(name))
            continue;
        orphans.push_back(std::move(name));
    }
    std::sort(orphans.begin(), orphans.end());
    for (const std::string& name : orphans) {
        ScriptTranslator::FileResult result;
        result.source = module_dir / name;
        result.output = output.path() / name;
        result.message = output.remove(name) == velkoran::GameFolder::Outcome::done
                             ? "исходника нет: прежний перевод удалён"
                             : "исходника нет; прежний перевод не удалён";
        count(report, result.status);
        report.files.push_back(std::move(result));
    }
}

}  // namespace

std::string_view ScriptTranslator::version() {
    return kTranslatorVersion;
}

ScriptTranslator::FileResult ScriptTranslator::translate_file(const fs::path& source,
                                                              const fs::path& output_dir, bool force,
                                                              Compiler* compiler, const Bounds& bounds) {
    const velkoran::GameFolder output(output_dir);
    velkoran::GameFolder::Batch batch = output.batch();
    FileResult result = translate_into(source, output, batch, force, compiler, bounds);
    if (result.status == FileStatus::translated && !batch.commit().empty()) {
        result.status = FileStatus::failed;
        result.message = kNotWritten;
        if (output.remove(source.filename().string()) != velkoran::GameFolder::Outcome::done)
            result.message += "; прежний перевод не удалён";
    }
    return result;
}

ScriptTranslator::SyncReport ScriptTranslator::sync(const fs::path& game_dir, const fs::path& output_dir,
                                                    bool force, Compiler* compiler, const Bounds& bounds,
                                                    bool own_output) {
    SyncReport report;
    if (game_dir.empty()) {
        report.error = "game_dir пуст";
        return report;
    }
    report.output_dir = output_dir.empty() ? game_dir / "ScriptsPy3" : output_dir;

    // A folder without the game's entry script has nothing to translate: no output folder is made in it.
    const fs::path entry = game_dir / "init.py";
    if (!path_exists(entry)) {
        // One the folder ships as a link out of it is named as every such file is.
        if (errno == EXDEV) (void)velkoran::RegularFile::check_readable(entry);
        report.error = "не найден " + entry.string();
        report.player_error = "нет файла init.py";
        return report;
    }

    // The game's own output folder is made and written through the game folder, so that a "ScriptsPy3"
    // the folder ships as a link out of it gets nothing; a folder the caller names is theirs.
    std::error_code ec;
    const velkoran::GameFolder output = [&] {
        if (!output_dir.empty()) {
            fs::create_directories(output_dir, ec);
            return velkoran::GameFolder(output_dir);
        }
        fs::create_directories(game_dir, ec);  // the folder itself is the caller's
        const velkoran::GameFolder game(game_dir);
        if (game.make_folders("ScriptsPy3") != velkoran::GameFolder::Outcome::done)
            return velkoran::GameFolder(fs::path());
        return game.folder("ScriptsPy3");
    }();
    if (!output.is_open()) {
        report.error = "не удалось создать каталог вывода: " + report.output_dir.string();
        report.player_error = "не удалось создать папку для переведённых сценариев";
        return report;
    }

    // The translations are put in place together once all are written (see put_in_place).
    velkoran::GameFolder::Batch batch = output.batch();
    // The work ends here, leaving what is not done as it was; what is done is put in place. No translation
    // is removed as an orphan either, as the files not looked at would count as gone.
    const auto stopped = [&] {
        if (!bounds.stop || !bounds.stop()) return false;
        put_in_place(batch, output, report);
        report.ok = false;
        report.error = "прервано: игру покинули";
        return true;
    };
    if (stopped()) return report;
    FileResult entry_result = translate_into(entry, output, batch, force, compiler, bounds);
    if (stopped()) return report;
    if (entry_result.status == FileStatus::failed) {
        report.failed = 1;
        report.error = "фатальная ошибка трансляции init.py: " + entry_result.message;
        report.player_error = "init.py: " + entry_result.shown_message();
        report.files.push_back(std::move(entry_result));
        return report;
    }
    if (entry_result.status == FileStatus::translated) {
        ++report.translated;
    } else {
        ++report.up_to_date;
    }
    report.files.push_back(std::move(entry_result));

    const fs::path module_dir = game_dir / "Scripts";
    if (velkoran::disk::is_directory(module_dir)) {
        for (const fs::path& module : python_modules(module_dir)) {
            FileResult result;
            if (is_reserved_script_name(module.filename().string())) {
                result.source = module;
                result.status = FileStatus::excluded;
                result.message = "заглушка движка (не транслируется)";
            } else {
                result = translate_into(module, output, batch, force, compiler, bounds);
                if (stopped()) return report;
            }
            count(report, result.status);
            report.files.push_back(std::move(result));
        }
    }
    put_in_place(batch, output, report);
    // The entry script is the game's start: without it in place the sync has failed, as when it does
    // not translate.
    if (report.files.front().status == FileStatus::failed) {
        report.error = "фатальная ошибка трансляции init.py: " + report.files.front().message;
        return report;
    }
    // A folder the caller named is theirs; the game's own, and the cache's, hold nothing but translations.
    if (output_dir.empty() || own_output) remove_orphans(output, module_dir, report);
    report.ok = true;
    return report;
}

void ScriptTranslator::log_file_results(const SyncReport& report) {
    using velkoran::LogLevel;
    for (const FileResult& file : report.files) {
        for (const std::string& warning : file.warnings)
            velkoran::log(LogLevel::Warning, "ScriptTranslator: %s: %s", file.source.string().c_str(),
                          warning.c_str());
        if (file.status == FileStatus::failed)
            velkoran::log(LogLevel::Warning, "ScriptTranslator: %s: %s", file.source.string().c_str(),
                          file.message.c_str());
    }
}

void ScriptTranslator::log_report(const SyncReport& report) {
    using velkoran::LogLevel;
    log_file_results(report);
    if (!report.ok) {
        velkoran::log(LogLevel::Error, "ScriptTranslator: sync failed — %s", report.error.c_str());
        return;
    }
    velkoran::log(
        report.failed == 0 ? LogLevel::Info : LogLevel::Warning,
        "ScriptTranslator: ScriptsPy3 sync -> %s (translated=%d, up-to-date=%d, excluded=%d, failed=%d)",
        velkoran::loggable_name(report.output_dir.string()).c_str(), report.translated, report.up_to_date,
        report.excluded, report.failed);
}

}  // namespace tamrel
