#pragma once

#include <string_view>

#ifndef VELKORAN_PROJECT_SITE
#define VELKORAN_PROJECT_SITE ""
#endif

namespace velkoran {

// The program's name and version as users see them: the HTTP user agent, window titles, the launcher.
inline constexpr const char* kProgramName = "Velkoran";
inline constexpr const char* kProgramVersion = "0.4.0";
// The project's web site as the build set it ("https://host"); empty when it has none.
inline constexpr const char* kProjectSite = VELKORAN_PROJECT_SITE;

// The host of a site address: what follows "scheme://" up to the first '/', '?' or '#' ("" for "").
constexpr std::string_view site_host(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    return address.substr(0, address.find_first_of("/?#"));
}

}  // namespace velkoran
