#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/dialog/dialog_value.h"

namespace velkoran {
class ReadStream;
class WriteStream;
}  // namespace velkoran

namespace tamrel::script {

// The plain-data globals of the game's script modules, as a save game carries them.
struct SavedGlobal {
    std::string name;
    DialogValue value;

    bool operator==(const SavedGlobal& other) const = default;
};

struct SavedModule {
    std::string name;  // dotted module name
    std::vector<SavedGlobal> globals;

    bool operator==(const SavedModule& other) const = default;
};

struct ModuleStateList {
    std::vector<SavedModule> modules;

    std::size_t global_count() const;
    bool operator==(const ModuleStateList& other) const = default;
};

// The modules whose globals a save game holds: "init" and every name that contains "level".
bool is_saved_module_name(std::string_view name);
// The globals it holds: names of two characters or more whose first and second characters are not
// '_' (so neither a_b nor any dunder name).
bool is_saved_global_name(std::string_view name);
// A name or text read from a save file, fit for one log line, as velkoran::loggable_text shows it.
std::string printable_saved_text(std::string_view text);

// Writes the globals block; false when a write failed. Values are encoded as DialogValue::save does,
// under the running game's script_value_format (F its first byte):
//   per module:  u32 name bytes + 1, the name, a 0 byte
//                per global: the value, then u32 name bytes + 1, the name, a 0 byte
//                int32 F + 4, the end of the module (no value's tag in that format)
//   then:        u32 0
bool write_module_state_block(const ModuleStateList& list, velkoran::WriteStream& out);

// What the block reader found. A damaged block (cut short, a length or count that does not fit in
// the bytes left, an unknown tag, values nested too deep, an empty module name) ends reading where the
// damage is found; `modules` then holds what was read up to there, the unfinished module last.
struct ModuleStateBlock {
    ModuleStateList list;
    bool complete = false;
    std::string damage;            // what ended a damaged block, and where
    std::uint64_t bytes_read = 0;  // from the start of the block
};

// Reads one globals block, exactly what the writer wrote; every count and length is checked against
// the bytes left before anything is allocated for it.
ModuleStateBlock read_module_state_block(velkoran::ReadStream& in);

}  // namespace tamrel::script
