/*
 * Checks that site_host keeps only the part of an address between the scheme and the first slash
 * or question mark, and that kProjectSite equals the build's VELKORAN_PROJECT_SITE.
 */
#include "platform/program_info.h"

#include <gtest/gtest.h>

#include <string_view>

namespace velkoran {
namespace {

TEST(ProgramInfoTest, SiteHostIsTheAddressBetweenTheSchemeAndThePath) {
    struct Case {
        std::string_view address;
        std::string_view host;
    };
    // A port stays with the host, an address without a scheme still yields its host, and an empty
    // address yields an empty host.
    const Case cases[] = {
        {"", ""},
        {"https://velkoran.example", "velkoran.example"},
        {"https://velkoran.example/", "velkoran.example"},
        {"http://velkoran.example:8080/a/b?c#d", "velkoran.example:8080"},
        {"velkoran.example/games", "velkoran.example"},
        {"https://host?x", "host"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(site_host(c.address), c.host) << c.address;
    EXPECT_EQ(std::string_view(kProjectSite), VELKORAN_PROJECT_SITE) << "the build's setting";
}

}  // namespace
}  // namespace velkoran
