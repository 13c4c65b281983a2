/*
 * Keeps, per game folder, a text record of which compiled scripts the program wrote and their
 * SHA-256 digests, and writes such scripts on a game process's behalf. The record file is named by
 * the SHA-256 of the game folder's normalized absolute path; load and save read and write it as
 * "name digest" pairs and filter every entry through the same two checks. write_compiled_scripts
 * writes only a ".pyc" whose ".py" source is a regular file in the scripts folder, and returns the
 * digests of those written in the map form that save takes.
 */
#include "engines/tamrel/engine/compiled_script_record.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/file_system.h"
#include "platform/game_folder.h"
#include "platform/log.h"
#include "platform/read_limit.h"
#include "platform/sha256.h"

namespace tamrel {

namespace {

// A record is small: a line a compiled script.
constexpr velkoran::ReadLimit kRecordReadLimit{"record of compiled scripts", velkoran::kMiB};

// Not empty, under 256 bytes, with no '/' and not "." or "..", so a name joined to a folder stays
// directly inside it.
bool plain_name(const std::string& name) {
    return !name.empty() && name.size() < 256 && name.find('/') == std::string::npos && name != "." &&
           name != "..";
}

// Exactly 64 lowercase hexadecimal digits; any other digest text is dropped.
bool digest_text(const std::string& digest) {
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

CompiledScriptRecord::CompiledScriptRecord(std::filesystem::path folder,
                                           const std::filesystem::path& game_dir) {
    std::error_code error;
    // Resolving the path first, then normalizing it, gives one key for every spelling of the same
    // folder: "/games/x/../y" and "/games/y" share a record file.
    std::filesystem::path game = std::filesystem::weakly_canonical(game_dir, error);
    if (error) game = std::filesystem::absolute(game_dir, error);
    const std::string key = game.lexically_normal().string();
    path_ = std::move(folder) / (velkoran::sha256_hex(key.data(), key.size()) + ".txt");
}

std::map<std::string, std::string> CompiledScriptRecord::load() const {
    std::map<std::string, std::string> digests;
    std::error_code error;
    // A missing or non-regular file, or a read that fails or passes the 1 MiB limit, gives an
    // empty map.
    if (!std::filesystem::is_regular_file(path_, error)) return digests;
    const std::optional<std::vector<std::uint8_t>> bytes = velkoran::disk::read_all(path_, kRecordReadLimit);
    if (!bytes) return digests;
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    // Reads whitespace-separated pairs; a pair failing either check is skipped, a later duplicate
    // name overwrites the earlier one, and a trailing lone token is dropped.
    for (std::string name, digest; lines >> name >> digest;) {
        if (plain_name(name) && digest_text(digest)) digests[name] = digest;
    }
    return digests;
}

bool CompiledScriptRecord::save(const std::map<std::string, std::string>& digests) const {
    std::string text;
    // Filtering again here means a saved record loads back unchanged; the map's order writes the
    // lines sorted by name.
    for (const auto& [name, digest] : digests) {
        if (plain_name(name) && digest_text(digest)) text += name + " " + digest + "\n";
    }
    std::error_code error;
    // A failure to create the folder is not reported here; it shows up as the write failing just
    // below.
    std::filesystem::create_directories(path_.parent_path(), error);
    if (velkoran::disk::write_all(path_, text.data(), text.size())) return true;
    velkoran::log(velkoran::LogLevel::Warning, "CompiledScriptRecord: cannot write '%s': %s", path_.c_str(),
                  std::strerror(errno));
    return false;
}

std::map<std::string, std::string> write_compiled_scripts(
    const std::filesystem::path& scripts, const std::vector<script::channel::MadeFile>& made) {
    std::map<std::string, std::string> written;
    // Nothing to write: the scripts folder is not opened at all.
    if (made.empty()) return written;
    const velkoran::GameFolder folder(scripts);
    for (const script::channel::MadeFile& file : made) {
        const std::string& name = file.name;
        constexpr std::string_view kCompiled = ".pyc";
        // Rejects the bare ".pyc", hidden names and embedded NULs, on top of the plain-name rules.
        bool beside_a_translation = plain_name(name) && name.size() > kCompiled.size() &&
                                    name.front() != '.' && name.ends_with(kCompiled) &&
                                    name.find('\0') == std::string::npos;
        if (beside_a_translation) {
            std::error_code error;
            const std::filesystem::path source =
                scripts / (name.substr(0, name.size() - kCompiled.size()) + ".py");
            // symlink_status does not follow links, so a symbolic link named like the source does
            // not count as one.
            beside_a_translation =
                std::filesystem::is_regular_file(std::filesystem::symlink_status(source, error));
        }
        if (!beside_a_translation) {
            velkoran::log(
                velkoran::LogLevel::Warning,
                "CompiledScriptRecord: '%s' is no compiled script of a translation in '%s': not written",
                velkoran::loggable_text(name).c_str(), scripts.c_str());
            continue;
        }
        const std::string& bytes = file.bytes.data;
        // Only files the folder reports written are recorded, with the digest of exactly the bytes
        // handed over.
        if (folder.write_file(name, bytes.data(), bytes.size()) == velkoran::GameFolder::Outcome::done)
            written[name] = velkoran::sha256_hex(bytes.data(), bytes.size());
    }
    return written;
}

}  // namespace tamrel
