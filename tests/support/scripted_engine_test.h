#pragma once

// A first-family game folder and its engine over fake backends, driven frame by frame on a manual clock:
// where the tests that play a game's own Python 1.5 scripts through the real engine and CPython start.
// Header-only: whoever includes it links the first family's engine.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "format_writers/game_folder_builder.h"
#include "support/fake_backend_bundle.h"
#include "support/log_recorder.h"
#include "support/script_output.h"
#include "support/temp_dir.h"

namespace velkoran::test {

class ScriptedEngineTest : public ::testing::Test {
  protected:
    explicit ScriptedEngineTest(std::string_view temp_prefix) : dir_(temp_prefix) {}

    // Configures the folder as built so far and starts a fresh engine over it, as a player's new session
    // would: init's "Init" and "Start" run.
    void start_engine(const CliOptions& cli = {}) {
        engine_.reset();
        config_ = tamrel::RuntimeConfig{};
        ASSERT_TRUE(configure_runtime(config_, game_.dir(), cli));
        engine_ = std::make_unique<tamrel::Engine>(config_, bundle_.backend);
        ASSERT_TRUE(engine_->init());
        ASSERT_NE(engine_->script_host(), nullptr);
    }

    // What the scripts printed since the last look, one line each.
    std::vector<std::string> printed() { return take_printed_lines(*engine_); }
    // The same as it came.
    std::string printed_text() { return take_printed(*engine_); }
    // The scripts' host.
    tamrel::script::PythonScriptHost& host() { return *python_host_of(*engine_); }
    // One engine frame, 10 ms after the last.
    void frame() {
        engine_->tick(now_ms_);
        now_ms_ += 10;
    }
    void call(std::string_view function) { engine_->script_host()->call_python(function); }
    void call(std::string_view function, std::string_view text) {
        engine_->script_host()->call_python(function, text);
    }

    TempDir dir_;
    GameFolderBuilder game_{dir_.path() / "game"};
    FakeBackendBundle bundle_;
    LogRecorder log_;
    tamrel::RuntimeConfig config_;
    std::unique_ptr<tamrel::Engine> engine_;
    std::uint64_t now_ms_ = 1000;
};

}  // namespace velkoran::test
