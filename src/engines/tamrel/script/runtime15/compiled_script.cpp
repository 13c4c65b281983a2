/*
 * Writes and reads the cache format for compiled scripts: a fixed 52-byte little-endian header
 * followed by the marshalled payload. encode_compiled_script stores the interpreter magic, the
 * source's size, modification time and hash, and the payload's size and hash.
 * decode_compiled_script checks these in a fixed order and returns a view into the file.
 * compiled_script_matches then compares the header with the current source, all three values
 * computed the same way.
 */
#include "engines/tamrel/script/runtime15/compiled_script.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace tamrel::script {

namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'K', 'P', 'Y'};
constexpr std::uint16_t kVersion = 2;

// Writes the low `bytes` bytes, least significant first; for example 0x0102 with 2 bytes gives 02
// then 01.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::uint64_t script_hash(std::span<const std::uint8_t> bytes) {
    // An empty span returns this starting value unchanged.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::vector<std::uint8_t> encode_compiled_script(std::uint32_t interpreter_magic,
                                                 std::span<const std::uint8_t> source,
                                                 std::int64_t source_mtime,
                                                 std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out(kMagic, kMagic + 4);
    put_le(out, kVersion, 2);
    // The reserved field is always written as zero and is skipped when reading.
    put_le(out, 0, 2);
    put_le(out, interpreter_magic, 4);
    put_le(out, source.size(), 8);
    put_le(out, static_cast<std::uint64_t>(source_mtime), 8);
    put_le(out, script_hash(source), 8);
    put_le(out, payload.size(), 8);
    put_le(out, script_hash(payload), 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

//  0  "VKPY"
//  4  u16 format version (2), u16 reserved
//  8  u32 interpreter magic (the marshal format changes with it)
// 12  u64 source size, i64 source modification time, u64 source hash
// 36  u64 payload size, u64 payload hash
// 52  payload: the marshalled code object
std::optional<CompiledScript> decode_compiled_script(std::span<const std::uint8_t> file,
                                                     std::uint32_t interpreter_magic,
                                                     CompiledScriptError* error) {
    auto fail = [error](CompiledScriptError why) -> std::optional<CompiledScript> {
        if (error) *error = why;
        return std::nullopt;
    };
    velkoran::ByteReader reader(file);
    // Every field is read before any check runs; value_or(0) keeps the reads going, and a short
    // file is caught through failed().
    const auto magic = reader.read_bytes(4);
    const auto version = reader.u16();
    reader.u16();
    CompiledScript script;
    script.interpreter_magic = reader.u32().value_or(0);
    script.source_size = reader.u64().value_or(0);
    script.source_mtime = static_cast<std::int64_t>(reader.u64().value_or(0));
    script.source_hash = reader.u64().value_or(0);
    const std::uint64_t payload_size = reader.u64().value_or(0);
    const std::uint64_t payload_hash = reader.u64().value_or(0);
    if (reader.failed() || !magic) return fail(CompiledScriptError::Truncated);
    if (!std::equal(magic->begin(), magic->end(), kMagic)) return fail(CompiledScriptError::BadMagic);
    // The checks run in a fixed order, so a file with both a bad magic and a bad version reports
    // BadMagic.
    if (*version != kVersion) return fail(CompiledScriptError::BadVersion);
    if (script.interpreter_magic != interpreter_magic) return fail(CompiledScriptError::OtherInterpreter);
    // The size must equal the bytes left exactly, so trailing bytes fail the same way as missing
    // ones.
    if (payload_size != reader.remaining()) return fail(CompiledScriptError::BadPayloadSize);
    script.payload = file.subspan(reader.position());
    if (script_hash(script.payload) != payload_hash) return fail(CompiledScriptError::BadChecksum);
    // Set on success too, so the caller never sees a stale error value.
    if (error) *error = CompiledScriptError::None;
    return script;
}

bool compiled_script_matches(const CompiledScript& script, std::span<const std::uint8_t> source,
                             std::int64_t source_mtime) {
    // All three must agree, so a source whose time changed but whose bytes did not still counts as
    // different.
    return script.source_size == source.size() && script.source_mtime == source_mtime &&
           script.source_hash == script_hash(source);
}

std::optional<std::int64_t> script_mtime(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    // The value is a raw tick count of the file clock, so it can be compared only with values from
    // the same clock.
    return static_cast<std::int64_t>(time.time_since_epoch().count());
}

std::string_view compiled_script_error_text(CompiledScriptError error) {
    switch (error) {
        case CompiledScriptError::None:
            return "ok";
        case CompiledScriptError::Truncated:
            return "truncated header";
        case CompiledScriptError::BadMagic:
            return "not a compiled script";
        case CompiledScriptError::BadVersion:
            return "unknown format version";
        case CompiledScriptError::OtherInterpreter:
            return "written by another interpreter version";
        case CompiledScriptError::BadPayloadSize:
            return "payload size mismatch";
        case CompiledScriptError::BadChecksum:
            return "payload checksum mismatch";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

}  // namespace tamrel::script
