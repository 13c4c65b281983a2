#pragma once

#include <filesystem>
#include <optional>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// The descriptors game code may use: those it made through the os functions (open, pipe, dup...),
// still leading where they did then, and those a live file object of its own holds. The process's own
// (its channel to the program) are out of reach.
class DescriptorLedger {
  public:
    // Looks up what held_by_file_object looks through: the collector's object list, from a copy of
    // its module that game code cannot reach (`collector`), and the file type's own accessors, which a
    // subclass cannot answer for.
    static bool find_file_objects(PyObject* collector);

    static void record(long long descriptor);
    static void forget(long long descriptor);

    // Made by game code through the os functions, and still leading where it did then.
    static bool recorded(int descriptor);
    // Whether a live file object that will close the descriptor holds it.
    static bool held_by_file_object(int descriptor);
    static bool game_owns(long long descriptor);

    // Where an open descriptor leads, when that is a file or folder.
    static std::optional<std::filesystem::path> target(long long descriptor);
    // Whether target() can tell at all: not in a process whose own root has no /proc.
    static bool targets_known();
};

}  // namespace tamrel::script::boundary
