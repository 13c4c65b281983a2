#pragma once

// Whether this build confines a game's script process by the kernel as a whole (the platform's
// confinement of a process is built in). Tests of what the kernel holds on its own skip without it,
// saying so; with it, they hold.

namespace velkoran::test {

#if __has_include("platform/process_confinement.h")
inline constexpr bool kScriptProcessConfined = true;
#else
inline constexpr bool kScriptProcessConfined = false;
#endif

inline constexpr const char* kScriptProcessNotConfined =
    "this build has no kernel confinement of a whole process (platform/process_confinement.h): the script "
    "process runs with the interpreter's boundary only";

}  // namespace velkoran::test
