#pragma once

namespace velkoran {

// The program's name and version as users see them: the HTTP user agent, window titles, the launcher.
inline constexpr const char* kProgramName = "Velkoran";
inline constexpr const char* kProgramVersion = "0.4.0";

}  // namespace velkoran
