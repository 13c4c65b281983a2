#include "app/launcher_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace velkoran {
namespace {

TEST(LauncherModeTest, CatalogAddressComesFromTheEnvironmentElseTheProjectSite) {
    struct Case {
        const char* env;
        const char* site;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/games.json", "https://velkoran.example", "http://127.0.0.1:8080/games.json"},
        {"", "https://velkoran.example", "https://velkoran.example/api/v1/games.json"},
        {"", "https://velkoran.example/", "https://velkoran.example/api/v1/games.json"},
        {"", "velkoran.example", "https://velkoran.example/api/v1/games.json"},
        {"", "", ""},  // no catalog at all
        {"", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " | " + c.site);
        EXPECT_EQ(games_catalog_url(c.env, c.site), c.expected);
    }
}

}  // namespace
}  // namespace velkoran
