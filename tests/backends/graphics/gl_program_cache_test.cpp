/*
 * Checks that build_program keeps each linked program as a file and that load_kept_program reads
 * that file back into a program that draws the same picture. The fixture points XDG_CACHE_HOME at
 * a fresh temporary folder, so the first build in each test finds no kept file. The tests also
 * check how the file's name is chosen: it depends on the two shader texts and on how many
 * processors the process may use. A kept file that is damaged is rebuilt from the texts without
 * any log line. draw_with renders a one-colour frame through a given program and returns the
 * centre pixel, so two programs can be compared by what they draw.
 */
#include "backends/graphics/gl_program_cache.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backends/graphics/gl_program.h"
#include "backends/graphics/gl_shaders.h"
#include "gl_filter_context.h"
#include "platform/log.h"
#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::GlFilterContext;

class GlProgramCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto& reason = ctx_.unavailable()) GTEST_SKIP() << *reason;
        if (!ctx_.gl.has_program_binaries()) GTEST_SKIP() << "the driver hands out no program binaries";
    }

    // The copy program's picture of a one-colour frame, at the window's centre.
    test::Rgb draw_with(GLuint program, std::uint32_t bgra) {
        const GlFunctions& gl = ctx_.gl;
        // All four words are the same, so every sampling position and filter gives the frame's
        // colour at the centre.
        const GLuint texture = ctx_.make_frame(2, 2, std::vector<std::uint32_t>(4, bgra));
        // Clearing to black first means a program that draws nothing shows black, not the previous
        // test's picture.
        ctx_.clear(0.0f, 0.0f, 0.0f);
        gl.glUseProgram(program);
        gl.glUniform1i(gl.glGetUniformLocation(program, "u_tex"), 0);
        gl.glBindBuffer(GL_ARRAY_BUFFER, ctx_.quad_buffer);
        const GLint pos = gl.glGetAttribLocation(program, "a_pos");
        const GLint uv = gl.glGetAttribLocation(program, "a_uv");
        // The quad buffer interleaves four floats per vertex (a 16-byte stride): the position
        // starts at byte 0 and the texture coordinates at byte 8.
        gl.glVertexAttribPointer(static_cast<GLuint>(pos), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl.glEnableVertexAttribArray(static_cast<GLuint>(pos));
        gl.glVertexAttribPointer(static_cast<GLuint>(uv), 2, GL_FLOAT, GL_FALSE, 16,
                                 reinterpret_cast<const void*>(8));
        gl.glEnableVertexAttribArray(static_cast<GLuint>(uv));
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        const test::Rgb centre = ctx_.read(ctx_.width() / 2, ctx_.height() / 2, 1, 1)[0];
        // Only the texture is freed here; the program stays the caller's to delete.
        gl.glDeleteTextures(1, &texture);
        return centre;
    }

    // The files in our folder of kept programs.
    std::vector<fs::path> kept_files() const {
        std::vector<fs::path> files;
        std::error_code ec;
        // The driver may keep caches of its own beside ours.
        for (const auto& entry : fs::directory_iterator(gl_program_cache_folder(), ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        return files;
    }

    // Members are built in declaration order. The temporary folder exists before XDG_CACHE_HOME
    // names it, and both are in place before the GL context is made.
    test::TempDir cache_{"velkoran-gl-programs"};
    test::EnvGuard xdg_{"XDG_CACHE_HOME", cache_.path().string()};
    GlFilterContext ctx_{16, 16};
    const GlShaderTexts& texts_ = gl_shader_texts(false);
};

// The first build keeps the linked program; the next one reads it back, and it draws the same.
TEST_F(GlProgramCacheTest, AProgramIsKeptAndReadBack) {
    // With an empty folder this build links from the texts and writes exactly one file.
    const GLuint built = build_program(ctx_.gl, texts_.textured_vertex, texts_.copy_fragment);
    ASSERT_NE(built, 0u);
    const std::vector<fs::path> files = kept_files();
    ASSERT_EQ(files.size(), 1u);
    // The kept file's name is computed from the driver's functions, the folder and both texts.
    EXPECT_EQ(files[0], gl_program_cache_file(ctx_.gl, gl_program_cache_folder(), texts_.textured_vertex,
                                              texts_.copy_fragment));
    // The same vertex text with another fragment text must give another path.
    EXPECT_NE(gl_program_cache_file(ctx_.gl, gl_program_cache_folder(), texts_.textured_vertex,
                                    texts_.lanczos_fragment),
              files[0])
        << "each program's texts have a file of their own";

    const GLuint kept = load_kept_program(ctx_.gl, files[0]);
    ASSERT_NE(kept, 0u);
    // With 0xff2080c0, red is 0x20, green 0x80 and blue 0xc0; the checks below compare red and
    // blue.
    const test::Rgb from_kept = draw_with(kept, 0xff2080c0u);
    const test::Rgb from_built = draw_with(built, 0xff2080c0u);
    EXPECT_EQ(from_kept.r, from_built.r);
    EXPECT_EQ(from_kept.g, from_built.g);
    EXPECT_EQ(from_kept.b, from_built.b);
    // The frame's words are 0xAARRGGBB.
    EXPECT_EQ(from_kept.r, 0x20);
    EXPECT_EQ(from_kept.b, 0xc0);
    ctx_.gl.glDeleteProgram(kept);
    ctx_.gl.glDeleteProgram(built);
}

// llvmpipe refuses a binary built for another count of threads: a run confined to fewer processors has
// files of its own, so runs of both kinds do not overwrite each other's programs at every start.
TEST_F(GlProgramCacheTest, ARunOnFewerProcessorsKeepsItsProgramsApart) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // With one processor, confining the process changes nothing, so the two names could not
    // differ.
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this process may use one processor only";
    const fs::path usual = gl_program_cache_file(ctx_.gl, gl_program_cache_folder(), texts_.textured_vertex,
                                                 texts_.copy_fragment);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Keeps only the lowest-numbered processor the process may use; for example, an allowed set
    // {2, 3, 5} becomes {2}.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // A pid of 0 names the calling thread.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const fs::path confined = gl_program_cache_file(ctx_.gl, gl_program_cache_folder(),
                                                    texts_.textured_vertex, texts_.copy_fragment);
    // The full set is restored before the checks. The last check shows that the name follows the
    // current affinity at each call, returning to the usual one.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_NE(confined, usual);
    EXPECT_EQ(gl_program_cache_file(ctx_.gl, gl_program_cache_folder(), texts_.textured_vertex,
                                    texts_.copy_fragment),
              usual);
}

// A kept file that is damaged is not handed to the driver: the program is built from its texts, with no
// warning, and kept anew.
TEST_F(GlProgramCacheTest, ADamagedKeptProgramIsBuiltAgain) {
    const GLuint first = build_program(ctx_.gl, texts_.textured_vertex, texts_.copy_fragment);
    ASSERT_NE(first, 0u);
    // Only the kept file matters from here, so the first program is deleted at once.
    ctx_.gl.glDeleteProgram(first);
    const fs::path file = kept_files().at(0);
    std::string good;
    {
        std::ifstream in(file, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // At over 100 bytes, the offsets 0, 8 and size−7 all fall inside the file, and cutting it in
    // half still drops real data.
    ASSERT_GT(good.size(), 100u);
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }},
        {"one byte of the binary changed",
         [](std::string s) {
             s[s.size() - 7] ^= 0x5a;
             return s;
         }},
        {"another magic",
         [](std::string s) {
             s[0] = 'X';
             return s;
         }},
        {"another format",
         [](std::string s) {
             s[8] ^= 0x01;
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            // Each case damages a fresh copy of the original bytes, not the file the previous case
            // rebuilt.
            out << c.damage(good);
        }
        // The recorder starts after the damage is written, so only this build's log lines count;
        // zero entries means the fallback is silent.
        test::LogRecorder log;
        const GLuint program = build_program(ctx_.gl, texts_.textured_vertex, texts_.copy_fragment);
        ASSERT_NE(program, 0u);
        EXPECT_EQ(log.entries().size(), 0u) << log.dump();
        const test::Rgb centre = draw_with(program, 0xff40c020u);
        // 0xff40c020 has green 0xc0, which shows that the rebuilt program draws correctly.
        EXPECT_EQ(centre.g, 0xc0);
        ctx_.gl.glDeleteProgram(program);
        // Loading must now succeed, so the rebuild wrote a good file over the damaged one.
        const GLuint again = load_kept_program(ctx_.gl, file);
        EXPECT_NE(again, 0u) << "kept anew";
        ctx_.gl.glDeleteProgram(again);
    }
}

}  // namespace
}  // namespace velkoran
