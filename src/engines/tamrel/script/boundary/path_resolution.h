#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamrel::script::boundary {

// Where a path leads: symbolic links resolved as far as the path exists; the last component itself
// kept when the operation acts on a link rather than its target (removing, renaming). A relative path
// is taken from `base`, or from the working folder when there is none.
std::optional<std::filesystem::path> resolve(const std::string& bytes, bool follow_last,
                                             const std::filesystem::path* base = nullptr);

// Whether a resolved path lies in `folder` (an empty folder holds nothing).
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tamrel::script::boundary
