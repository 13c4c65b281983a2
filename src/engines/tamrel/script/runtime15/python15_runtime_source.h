#pragma once

#include <string_view>

// The texts of python15_runtime.py and python15_shared.py, made into a header at build time.
#include "engines/tamrel/script/runtime15/python15_runtime_text.h"

namespace tamrel::script {

// Run once per game start in a namespace of its own whose builtins are the interpreter's; what it
// exports becomes the game's builtins. Kept in the binary, so that no file of a game can change it.
inline constexpr std::string_view kPython15RuntimeSource = kPython15RuntimeText;

// Made once for the process, ahead of its game and holding nothing of it: the stand-in for
// types.InstanceType and the game's classes, weakly.
inline constexpr std::string_view kPython15SharedSource = kPython15SharedText;

// What the sources above are compiled as (their code objects' file name).
inline constexpr const char* kPython15RuntimeName = "<Python 1.5 runtime>";
inline constexpr const char* kPython15SharedName = "<string>";

}  // namespace tamrel::script
