#pragma once

// What a game's script process makes of a Python value it hands to the engine: an engine call's
// argument as the bindings receive it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "support/temp_dir.h"

namespace tamrel::bindings::test {

class ProcessValues {
  public:
    ProcessValues() {
        host_.set_engine_calls([this](std::size_t, const script::channel::Args& args) {
            argument_ = args[0];
            return script::channel::EngineAnswer::value(script::channel::ScriptValue::none());
        });
        std::filesystem::create_directories(folder_.path() / "ScriptsPy3");
        started_ = host_.init((folder_.path() / "ScriptsPy3").string(), false);
    }

    bool started() const { return started_; }

    // The argument that engine.Show(expression) hands the engine.
    script::channel::ScriptValue of(const std::string& expression) {
        argument_ = script::channel::ScriptValue::str("not called");
        std::string error;
        EXPECT_TRUE(host_.exec_string("import engine\nengine.Show(" + expression + ")\n", &error)) << error;
        return argument_;
    }

  private:
    velkoran::test::TempDir folder_{"velkoran-process-values"};
    script::PythonScriptHost host_;
    script::channel::ScriptValue argument_;
    bool started_ = false;
};

}  // namespace tamrel::bindings::test
