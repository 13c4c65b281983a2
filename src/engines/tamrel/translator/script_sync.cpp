#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "platform/file_system.h"

namespace tamrel {

namespace {

namespace fs = std::filesystem;

std::optional<fs::file_time_type> modification_time(const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

bool is_regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// The folder's direct entries that are regular files (links followed) named *.py, exactly that case.
// An entry whose type cannot be read is skipped; a listing that breaks off ends where it broke.
std::vector<fs::path> python_modules(const fs::path& folder) {
    std::vector<fs::path> modules;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const fs::file_status status = it->status(type_ec);
        if (type_ec || !fs::is_regular_file(status)) continue;
        if (it->path().extension().native() == ".py") modules.push_back(it->path());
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
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "init.py" || lower == "engine.py";
}

ScriptTranslator::FileResult ScriptTranslator::translate_file(const fs::path& source,
                                                              const fs::path& output_dir, bool force) {
    FileResult result;
    result.source = source;
    result.output = output_dir / source.filename();

    if (!force) {
        const std::optional<fs::file_time_type> source_time = modification_time(source);
        if (source_time && path_exists(result.output)) {
            const std::optional<fs::file_time_type> output_time = modification_time(result.output);
            if (output_time && *source_time <= *output_time) {
                result.status = FileStatus::up_to_date;
                return result;
            }
        }
    }

    std::vector<std::uint8_t> bytes;
    if (std::optional<std::vector<std::uint8_t>> read = velkoran::disk::read_all(source)) {
        bytes = std::move(*read);
    } else if (!is_regular_file_at(source)) {
        result.message = "не удалось прочитать исходник";
        return result;
    }

    const TranslationResult translation = translate_source(bytes.data(), bytes.size());
    if (!translation.ok) {
        result.message = translation.error.empty() ? "ошибка трансляции" : translation.error;
        return result;
    }
    // write_all goes through a temporary file renamed over the output, so a failed write leaves the
    // earlier output (and its older time) as it was instead of a cut-off file that looks up to date.
    if (!velkoran::disk::write_all(result.output, translation.text.data(), translation.text.size())) {
        result.message = "не удалось записать вывод";
        return result;
    }
    result.status = FileStatus::translated;
    return result;
}

ScriptTranslator::SyncReport ScriptTranslator::sync(const fs::path& game_dir, const fs::path& output_dir,
                                                    bool force) {
    SyncReport report;
    if (game_dir.empty()) {
        report.error = "game_dir пуст";
        return report;
    }
    report.output_dir = output_dir.empty() ? game_dir / "ScriptsPy3" : output_dir;

    std::error_code ec;
    fs::create_directories(report.output_dir, ec);
    if (ec) {
        report.error = "не удалось создать каталог вывода: " + report.output_dir.string();
        return report;
    }

    const fs::path entry = game_dir / "init.py";
    if (!path_exists(entry)) {
        report.error = "не найден " + entry.string();
        return report;
    }
    FileResult entry_result = translate_file(entry, report.output_dir, force);
    if (entry_result.status == FileStatus::failed) {
        report.failed = 1;
        report.error = "фатальная ошибка трансляции init.py: " + entry_result.message;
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
    const fs::file_status module_dir_status = fs::status(module_dir, ec);
    if (ec || !fs::is_directory(module_dir_status)) {
        report.ok = true;
        return report;
    }
    for (const fs::path& module : python_modules(module_dir)) {
        FileResult result;
        if (is_reserved_script_name(module.filename().string())) {
            result.source = module;
            result.status = FileStatus::excluded;
            result.message = "заглушка движка (не транслируется)";
        } else {
            result = translate_file(module, report.output_dir, force);
        }
        count(report, result.status);
        report.files.push_back(std::move(result));
    }
    report.ok = true;
    return report;
}

}  // namespace tamrel
