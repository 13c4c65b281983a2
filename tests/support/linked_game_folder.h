#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace velkoran::test {

// How a game folder ships a symbolic link at the name the program writes to. The shapes are placed at
// the written name itself, or, for a name inside a folder ("ScriptsPy3/init.py"), at that folder.
enum class ShippedLink {
    file_out,       // the written file is a link to a file outside (absolute)
    relative_out,   // the same through "../"
    dangling_out,   // a link to a file outside that does not exist yet
    folder_out,     // a folder on the way is a link to the folder outside
    middle_out,     // the way goes through a link in the middle ("deep/hop" -> "../../outside")
    swapped_chain,  // through a link "chain" that leads inside, until swap() turns it outside
};

struct ShippedLinkCase {
    const char* label;
    ShippedLink kind;
};

// Every shape, for tables of cases.
const std::vector<ShippedLinkCase>& shipped_link_cases();

// A temporary "game" folder shipping one of those shapes, beside an "outside" folder whose files must
// never change. The file the links lead to outside holds "outside"; for a name inside a folder the
// outside folder has a file of the same name there.
class LinkedGameFolder {
  public:
    LinkedGameFolder(ShippedLink kind, std::string written);

    const std::filesystem::path& game() const { return game_; }
    const std::filesystem::path& outside() const { return outside_; }
    ShippedLink kind() const { return kind_; }

    // Writes a file outside before the check below counts it (a script the program reads there, say).
    void write_outside(std::string_view relative, std::string_view bytes);
    // Records the outside folder as it is: what outside_changes compares with.
    void snapshot();
    // Empty when the outside folder holds exactly what it held at the last snapshot; else what differs.
    std::string outside_changes() const;

    // Runs the write; for the swapped chain, checks that it went inside (unless `makes` is false: an
    // operation that makes nothing), turns the chain's link outside and runs it again.
    template <typename Write>
    void exercise(Write&& write, bool makes = true) {
        write();
        if (kind_ != ShippedLink::swapped_chain) return;
        if (makes) check_written_inside();
        swap();
        write();
    }

  private:
    void swap();
    void check_written_inside() const;

    TempDir root_{"velkoran-linked-game"};
    ShippedLink kind_;
    std::filesystem::path game_;
    std::filesystem::path outside_;
    std::string victim_;  // where the links lead, relative to the outside folder
    std::map<std::string, std::string> before_;
    std::vector<std::string> listing_;
};

}  // namespace velkoran::test
