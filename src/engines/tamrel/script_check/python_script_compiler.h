#pragma once

#include <filesystem>
#include <string_view>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

// Compiles translated scripts with the embedded interpreter, compile only: nothing is run. The
// interpreter is started through the script host when nothing has started it yet; the check then
// compiles the bytes the way the host's importer will, coding comment included, with warnings kept
// quiet (the import shows them again).
class PythonScriptCompiler final : public ScriptTranslator::Compiler {
  public:
    Outcome compile(std::string_view text, const std::filesystem::path& file) override;
};

}  // namespace tamrel
