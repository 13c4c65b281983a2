#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tamrel::script {

// A compiled script file (".pyc" beside its source in ScriptsPy3): a marshalled code object behind a
// header that says which interpreter wrote it, which source it came from (its size, modification time
// and hash) and what the payload must sum to. Anything that does not check out is not used; the source
// is compiled instead, and the cache file made again.
struct CompiledScript {
    std::uint32_t interpreter_magic = 0;
    std::uint64_t source_size = 0;
    std::int64_t source_mtime = 0;
    std::uint64_t source_hash = 0;
    std::span<const std::uint8_t> payload;
};

enum class CompiledScriptError {
    None,
    Truncated,
    BadMagic,
    BadVersion,
    OtherInterpreter,
    BadPayloadSize,
    BadChecksum
};

// 64-bit FNV-1a.
std::uint64_t script_hash(std::span<const std::uint8_t> bytes);

// `source_mtime`: the source file's modification time in its clock's ticks (see script_mtime).
std::vector<std::uint8_t> encode_compiled_script(std::uint32_t interpreter_magic,
                                                 std::span<const std::uint8_t> source,
                                                 std::int64_t source_mtime,
                                                 std::span<const std::uint8_t> payload);

// The header checked against `interpreter_magic`; the payload is a view into `file`.
std::optional<CompiledScript> decode_compiled_script(std::span<const std::uint8_t> file,
                                                     std::uint32_t interpreter_magic,
                                                     CompiledScriptError* error = nullptr);

// True when the header was made from exactly these source bytes, modified at that time.
bool compiled_script_matches(const CompiledScript& script, std::span<const std::uint8_t> source,
                             std::int64_t source_mtime);

// A file's modification time as kept in the header; none when it cannot be read.
std::optional<std::int64_t> script_mtime(const std::filesystem::path& path);

std::string_view compiled_script_error_text(CompiledScriptError error);

}  // namespace tamrel::script
