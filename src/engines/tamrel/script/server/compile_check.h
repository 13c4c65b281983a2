#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::script {

// Compiles a script's text without running it, the way the game's importer will (coding comment
// included), with warnings kept quiet (the import shows them again).
struct CompileCheck {
    enum class Verdict : std::int32_t { compiled = 0, failed = 1, unavailable = 2 };
    Verdict verdict = Verdict::unavailable;
    std::int32_t line = 0;
    std::int32_t column = 0;
    std::string message;

    static CompileCheck run(std::string_view text, std::string_view file);
};

}  // namespace tamrel::script
