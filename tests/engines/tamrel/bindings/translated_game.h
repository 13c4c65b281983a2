#pragma once

// A small first-family game folder whose Python 1.5 scripts call the engine module, translated into
// ScriptsPy3 the way the engine does it and run by a real script host.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "support/temp_dir.h"

namespace tamrel::bindings::test {

// init.py: the entry script with the helpers every test uses. Probe answers what an expression raised,
// Value the repr of what it returned (backticks, as the games wrote it).
inline constexpr const char* kInitPy15 = R"PY(import engine
import string

started = 0
reached = 0
got = 1

def Init():
	print "Init:", len(string.digits)

def Start():
	global started
	started = 1

def Probe(expr):
	try:
		eval(expr)
	except TypeError, e:
		return "TypeError: " + str(e)
	except RuntimeError, e:
		return "RuntimeError: " + str(e)
	return "ok"

def Value(expr):
	return `eval(expr)`

def Call(expr):
	eval(expr)

def Click_fromInit(x, y):
	engine.Show("init%d" % x)

def Click_shadowed(x, y):
	engine.Show("should not run")

def Cancelled():
	global reached, got
	engine.Show()
	engine.Show(1)
	engine.GetOption(1 == 1)
	engine.Goto("hero", 1.5, 2)
	engine.AddHero("only name")
	engine.Show("name")
	engine.Goto("hero", 1, 2)
	got = engine.GetOption(1)
	reached = 1
)PY";

// Scripts/level1.py: the handlers of the "Unhandled" rule and a name that hides init's handler.
inline constexpr const char* kLevel1Py15 = R"PY(import engine

Click_shadowed = "not a function"

def Init():
	engine.LoadBack("level1/back.tif")
	engine.AddVisible("door", 1, 5, 1)

def Click_empty(x, y):
	pass

def Click_option(x, y):
	engine.GetOption(0)

def Click_objz(x, y):
	engine.ObjZ("door", 3)

def Click_save(x, y):
	engine.Save("slot1.sav")

def Click_test(x, y):
	engine.Test(0)

def Click_show(x, y):
	engine.Show("nobody")

def Click_goto1(x, y):
	engine.Goto1("hero", x, y)

def Click_fails(x, y):
	if x <> y:
		raise ValueError, "handler failed"

def Unhandled(name):
	engine.SetWParam("Unhandled", name)
)PY";

// A game folder with init.py and Scripts/level1.py, translated, and a host initialised on it.
class TranslatedGame {
  public:
    TranslatedGame() : writer_(dir_.path() / "game") {
        writer_.write_init(kInitPy15);
        writer_.write_module("level1.py", kLevel1Py15);
        writer_.write_module("level_bad.py",
                             "import engine\nengine.Show(\"top\")\nraise NameError, \"broken level\"\n");
    }

    const std::filesystem::path& game_dir() const { return writer_.game_dir(); }
    const velkoran::test::ScriptFolderWriter& writer() const { return writer_; }

    // Translates the scripts (each output compile-checked) and starts a host on them; false (with a test
    // failure) when either fails.
    bool start(script::PythonScriptHost& host) const {
        PythonScriptCompiler compiler;
        const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_dir(), {}, false, &compiler);
        EXPECT_TRUE(report.ok) << report.error;
        EXPECT_EQ(report.failed, 0);
        return report.ok && host.init((game_dir() / "ScriptsPy3").string(), false);
    }

  private:
    velkoran::test::TempDir dir_{"velkoran-bindings"};
    velkoran::test::ScriptFolderWriter writer_;
};

}  // namespace tamrel::bindings::test
