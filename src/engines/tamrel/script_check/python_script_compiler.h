#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

namespace script {
class PythonScriptHost;
}

// Compiles translated scripts with the embedded interpreter, compile only: nothing is run. The check
// compiles the bytes the way the game's importer will, coding comment included, with warnings kept
// quiet (the import shows them again).
//
// Given a game's script host, every compile runs in that game's script process, under its memory limit
// and the watch of its turn, so that a game's text is never compiled elsewhere; a compile that reaches
// the memory limit fails and is remembered. Without one (the tools, the tests of the translator), a
// script process of its own compiles, confined with no folder to write in.
class PythonScriptCompiler final : public ScriptTranslator::Compiler {
  public:
    PythonScriptCompiler();
    ~PythonScriptCompiler() override;
    // `left` answers, on the calling thread, whether the game is being left: the remaining files then
    // fail unchecked at once.
    PythonScriptCompiler(script::PythonScriptHost& host, std::function<bool()> left);

    Outcome compile(std::string_view text, const std::filesystem::path& file) override;

    // The memory limit of the script process of its own, in MiB; set before the first compile.
    void set_memory_limit_mb(std::uint64_t mb) { own_memory_mb_ = mb; }

    // The first file whose compile reached the scripts' memory limit.
    const std::optional<std::filesystem::path>& reached_memory_limit() const { return memory_limit_file_; }

  private:
    script::PythonScriptHost* host_ = nullptr;
    std::unique_ptr<script::PythonScriptHost> own_host_;
    std::filesystem::path own_folder_;
    std::uint64_t own_memory_mb_ = 512;
    std::function<bool()> left_;
    std::optional<std::filesystem::path> memory_limit_file_;
};

}  // namespace tamrel
