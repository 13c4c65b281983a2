#include "backends/graphics/gl_program_cache.h"

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/sha256.h"
#include "platform/stdio_file.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace {

namespace fs = std::filesystem;

// File: magic, the binary's format (u32 LE), the SHA-256 of the binary (64 hex digits), the binary.
constexpr char kMagic[8] = {'V', 'K', 'G', 'L', 'P', 'R', 'G', '1'};
constexpr std::size_t kFormatBytes = 4;
constexpr std::size_t kDigestBytes = 64;
constexpr std::size_t kHeaderBytes = sizeof kMagic + kFormatBytes + kDigestBytes;
// Far above any program of ours; a larger file is not ours.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

std::string gl_text(const GlFunctions& gl, GLenum name) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(name));
    return text != nullptr ? text : "";
}

// The processors this process may run on. A software driver builds its programs for the threads it
// starts, one per processor (llvmpipe refuses a binary built with another count), so a process confined
// to fewer processors keeps its programs apart instead of rebuilding and overwriting the others' each time.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

}  // namespace

fs::path gl_program_cache_folder() {
    return kept_files_folder("gl-programs");
}

fs::path gl_program_cache_file(const GlFunctions& gl, const fs::path& folder, const char* vertex_text,
                               const char* fragment_text) {
    if (folder.empty() || !gl.has_program_binaries() || gl.glGetString == nullptr) return {};
    // The kind of context too: a driver may build a program differently for another profile.
    GLint profile = 0;
    if (gl.glGetIntegerv != nullptr) gl.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    std::string key;
    for (const std::string& part :
         {gl_text(gl, GL_VENDOR), gl_text(gl, GL_RENDERER), gl_text(gl, GL_VERSION),
          gl_text(gl, GL_SHADING_LANGUAGE_VERSION), std::to_string(profile),
          std::to_string(usable_processors()), std::string(vertex_text), std::string(fragment_text)}) {
        key += part;
        key += '\0';
    }
    return folder / (sha256_hex(key.data(), key.size()) + ".bin");
}

GLuint load_kept_program(const GlFunctions& gl, const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return 0;
    std::vector<std::uint8_t> bytes;
    if (size > kHeaderBytes && size <= kMaxFileBytes) {
        const StdioFile in = open_stdio_file(file, "rb");
        if (const std::optional<std::string> read = read_to_end(in.get(), kMaxFileBytes))
            bytes.assign(read->begin(), read->end());
    }
    const std::uint8_t* binary = bytes.data() + kHeaderBytes;
    const std::size_t binary_bytes = bytes.size() > kHeaderBytes ? bytes.size() - kHeaderBytes : 0;
    const bool intact =
        binary_bytes > 0 && bytes.size() == size && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0 &&
        sha256_hex(binary, binary_bytes) ==
            std::string(reinterpret_cast<const char*>(bytes.data()) + sizeof kMagic + kFormatBytes,
                        kDigestBytes);
    GLuint program = 0;
    if (intact) {
        program = gl.glCreateProgram();
        if (program != 0) {
            const auto format = static_cast<GLenum>(load_le32(bytes.data() + sizeof kMagic));
            gl.glProgramBinary(program, format, binary, static_cast<GLsizei>(binary_bytes));
            GLint linked = GL_FALSE;
            gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
            if (linked == GL_TRUE) return program;
            gl.glDeleteProgram(program);
            program = 0;
        }
    }
    // Damaged, or of a driver that no longer reads it: built again and kept anew.
    fs::remove(file, ec);
    return program;
}

void keep_program(const GlFunctions& gl, GLuint program, const fs::path& file) {
    if (file.empty() || program == 0 || !gl.has_program_binaries()) return;
    GLint length = 0;
    gl.glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0 || static_cast<std::uintmax_t>(length) > kMaxFileBytes - kHeaderBytes) return;
    std::vector<std::uint8_t> binary(static_cast<std::size_t>(length));
    GLsizei written = 0;
    GLenum format = 0;
    gl.glGetProgramBinary(program, length, &written, &format, binary.data());
    if (written <= 0) return;
    binary.resize(static_cast<std::size_t>(written));

    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path temporary = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    {
        StdioFile out = open_stdio_file(temporary, "wb");
        if (!out) return;
        const char format_bytes[kFormatBytes] = {static_cast<char>(format), static_cast<char>(format >> 8),
                                                 static_cast<char>(format >> 16),
                                                 static_cast<char>(format >> 24)};
        std::string kept(kMagic, sizeof kMagic);
        kept.append(format_bytes, kFormatBytes);
        kept += sha256_hex(binary.data(), binary.size());
        kept.append(reinterpret_cast<const char*>(binary.data()), binary.size());
        const bool whole = std::fwrite(kept.data(), 1, kept.size(), out.get()) == kept.size();
        if (std::fclose(out.release()) != 0 || !whole) {
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) fs::remove(temporary, ec);
}

}  // namespace velkoran
