#pragma once

#include <string>
#include <string_view>

#include "platform/program_version.h"
#include "platform/readable_text.h"

#ifndef VELKORAN_PROJECT_SITE
#define VELKORAN_PROJECT_SITE ""
#endif

namespace velkoran {

// The program's name and version as users see them: the HTTP user agent, window titles, the launcher.
inline constexpr const char* kProgramName = "Velkoran";
inline constexpr const char* kProgramVersion = kProgramVersionFromChangelog;
// The project's web site as the build set it ("https://host"); empty when it has none.
inline constexpr const char* kProjectSite = VELKORAN_PROJECT_SITE;

// A game's window title, one form for every engine family: "Velkoran v0.4.0[ - name][ - folder]". A game
// named after its folder (as one its family knows only by its files is) is named once: the folder, which
// would end in that name again, is left out. The name is the folder's as people read it (a folder named in
// Windows-1251 bears the name in UTF-8), so the folder's last part is compared as it reads too.
inline std::string game_window_title(std::string_view name, std::string_view folder) {
    std::string title = kProgramName;
    title += " v";
    title += kProgramVersion;
    if (!name.empty()) title.append(" - ").append(name);
    std::string_view leaf = folder;
    while (leaf.size() > 1 && leaf.back() == '/')
        leaf.remove_suffix(1);
    if (const std::size_t slash = leaf.rfind('/'); slash != std::string_view::npos)
        leaf.remove_prefix(slash + 1);
    const bool named_after_folder = !name.empty() && (name == leaf || name == readable_text(leaf));
    if (!folder.empty() && !named_after_folder) title.append(" - ").append(folder);
    return title;
}

// The host of a site address: what follows "scheme://" up to the first '/', '?' or '#' ("" for "").
constexpr std::string_view site_host(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    return address.substr(0, address.find_first_of("/?#"));
}

}  // namespace velkoran
