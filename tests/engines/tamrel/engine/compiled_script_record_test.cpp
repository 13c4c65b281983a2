// The compiled scripts a game's process hands the program for a scripts folder it may only read: the
// program writes only "<name>.pyc" files beside a translation there, whatever names the process gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/tamrel/engine/compiled_script_record.h"
#include "platform/log.h"
#include "platform/sha256.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using script::channel::MadeFile;
using velkoran::LogLevel;

// The scripts folder holds two translations, a .py file one level above it, a directory named
// folder.py and a symlink linked.py to init.py. Each refused name below therefore meets a real
// entry on disk, not only a missing one.
TEST(WriteCompiledScriptsTest, OnlyTheCompiledFileOfATranslationThereIsWritten) {
    velkoran::test::TempDir dir("velkoran-compiled");
    const fs::path scripts = dir / "cache" / "ScriptsPy3";
    dir.write("cache/ScriptsPy3/init.py", "x = 1\n");
    dir.write("cache/ScriptsPy3/level1.py", "y = 2\n");
    dir.write("cache/outside.py", "z = 3\n");
    fs::create_directory(scripts / "folder.py");
    fs::create_symlink(scripts / "init.py", scripts / "linked.py");
    velkoran::test::LogRecorder log;

    // Each name breaks one rule: leaving the folder, naming a subfolder, an empty stem, the wrong
    // suffix (.py, .pyo), no .py beside it, a directory or a symlink where the translation should
    // be, a bare "..", and an embedded NUL. The length 9 keeps the bytes after the NUL.
    const std::vector<std::string> refused = {
        "../outside.pyc", "sub/init.pyc", ".pyc",       "init.py", "missing.pyc",
        "folder.pyc",     "linked.pyc",   "level1.pyo", "..",      std::string("init\0.pyc", 9),
    };
    std::vector<MadeFile> made = {{"init.pyc", {"compiled init"}}, {"level1.pyc", {"compiled level1"}}};
    for (const std::string& name : refused)
        made.push_back({name, {"hostile"}});
    // The result maps each written name to the SHA-256 hex of its bytes. Refused entries are left
    // out, so the map holds only the two good names.
    const std::map<std::string, std::string> written = write_compiled_scripts(scripts, made);

    // The lengths 13 and 15 are the byte counts of "compiled init" and "compiled level1".
    EXPECT_EQ(written, (std::map<std::string, std::string>{
                           {"init.pyc", velkoran::sha256_hex("compiled init", 13)},
                           {"level1.pyc", velkoran::sha256_hex("compiled level1", 15)}}));
    EXPECT_EQ(velkoran::test::read_text(scripts / "init.pyc"), "compiled init");
    EXPECT_EQ(velkoran::test::read_text(scripts / "level1.pyc"), "compiled level1");
    // Every refused name needs its own warning. loggable_text is applied both here and in the
    // expected text, so the NUL name is matched in whatever printable form the log gives it.
    for (const std::string& name : refused) {
        SCOPED_TRACE(velkoran::loggable_text(name));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "CompiledScriptRecord: '" +
                                                        velkoran::loggable_text(name) +
                                                        "' is no compiled script of a translation in '" +
                                                        scripts.string() + "': not written"))
            << log.dump();
    }
    // The disk is checked as well: no file appears outside the folder, beside a missing source, in
    // place of the symlink's name or with the wrong suffix.
    EXPECT_FALSE(fs::exists(dir / "cache" / "outside.pyc"));
    EXPECT_FALSE(fs::exists(scripts / "missing.pyc"));
    EXPECT_FALSE(fs::exists(scripts / "linked.pyc"));
    EXPECT_FALSE(fs::exists(scripts / "level1.pyo"));
}

}  // namespace
}  // namespace tamrel
