// The README's map of the first family's script parts, held to what CMake links.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran {
namespace {

// Each library and the libraries it links.
using Links = std::map<std::string, std::set<std::string>>;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> pieces(std::string_view text, std::string_view separator) {
    std::vector<std::string> found;
    for (;;) {
        const auto at = text.find(separator);
        const std::string_view piece = trimmed(text.substr(0, at));
        if (!piece.empty()) found.emplace_back(piece);
        if (at == std::string_view::npos) return found;
        text.remove_prefix(at + separator.size());
    }
}

// What the build links, of its libraries in the folders beneath `folder`, each named by its folder there.
// The build writes one line a library: "name folder: linked;linked;...".
Links built_links(const std::string& folder) {
    struct Library {
        std::string name;
        std::string folder;
        std::vector<std::string> linked;
    };
    std::vector<Library> libraries;
    std::ifstream file(VELKORAN_LIBRARY_LINKS);
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        const auto space = line.find(' ');
        if (colon == std::string::npos || space > colon) continue;
        libraries.push_back({line.substr(0, space), line.substr(space + 1, colon - space - 1),
                             pieces(std::string_view(line).substr(colon + 1), ";")});
    }
    std::map<std::string, std::string> part_of;
    for (const Library& library : libraries) {
        if (library.folder.starts_with(folder + "/"))
            part_of[library.name] = library.folder.substr(folder.size() + 1);
    }
    Links links;
    for (const Library& library : libraries) {
        const auto part = part_of.find(library.name);
        if (part == part_of.end()) continue;
        std::set<std::string>& linked = links[part->second];
        for (const std::string& name : library.linked) {
            if (const auto other = part_of.find(name); other != part_of.end()) linked.insert(other->second);
        }
    }
    return links;
}

// The README's map `label` in its code blocks: "a, b  <-  c  <-  d, e" says c links a and b, and d and e
// each link c. The map goes on over the lines below its label that begin with a space; words in brackets
// say what a line is.
Links readme_links(const std::string& label) {
    std::ifstream file(std::string(VELKORAN_SOURCE) + "/README.md");
    Links links;
    bool in_block = false;
    bool in_map = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("```")) {
            in_block = !in_block;
            in_map = false;
            continue;
        }
        if (!in_block || line.empty()) continue;
        std::string_view rest = line;
        if (line.front() != ' ') {
            in_map = line.starts_with(label + ":");
            rest.remove_prefix(std::min(rest.size(), label.size() + 1));
        }
        if (!in_map) continue;
        rest = rest.substr(0, rest.find('('));
        std::vector<std::string> below;
        for (const std::string& group : pieces(rest, "<-")) {
            const std::vector<std::string> names = pieces(group, ",");
            for (const std::string& name : names)
                links[name].insert(below.begin(), below.end());
            below = names;
        }
    }
    return links;
}

// Everything each library reaches through its links.
Links reached(const Links& links) {
    Links all;
    for (const auto& [library, direct] : links) {
        std::set<std::string>& found = all[library];
        std::vector<std::string> next(direct.begin(), direct.end());
        while (!next.empty()) {
            const std::string name = next.back();
            next.pop_back();
            if (!found.insert(name).second) continue;
            if (const auto at = links.find(name); at != links.end())
                next.insert(next.end(), at->second.begin(), at->second.end());
        }
    }
    return all;
}

std::set<std::string> names_of(const Links& links) {
    std::set<std::string> names;
    for (const auto& entry : links)
        names.insert(entry.first);
    return names;
}

// The map names every part the build has and no other, each of its arrows is a link the build makes,
// and every link the build makes is an arrow or follows from them.
TEST(ReadmeMap, ScriptPartsAreLinkedAsTheBuildLinksThem) {
    const Links built = built_links("src/engines/tamrel/script");
    ASSERT_FALSE(built.empty()) << "no library of the script parts in " << VELKORAN_LIBRARY_LINKS;
    const Links said = readme_links("tamrel/script");
    ASSERT_FALSE(said.empty()) << "no map \"tamrel/script:\" in the README";

    EXPECT_EQ(names_of(said), names_of(built));
    for (const auto& [library, linked] : said) {
        const auto in_build = built.find(library);
        if (in_build == built.end()) continue;
        for (const std::string& name : linked)
            EXPECT_TRUE(in_build->second.contains(name)) << library << " does not link " << name;
    }
    const Links said_reach = reached(said);
    const Links built_reach = reached(built);
    for (const auto& [library, reach] : built_reach) {
        const auto in_readme = said_reach.find(library);
        if (in_readme == said_reach.end()) continue;
        EXPECT_EQ(in_readme->second, reach) << "what " << library << " links, directly or not";
    }
}

}  // namespace
}  // namespace velkoran
