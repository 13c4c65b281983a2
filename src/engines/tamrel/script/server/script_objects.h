#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/tamrel/script/channel/script_value.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

// The script process's side of the values the program holds: every container or object that crosses to
// the program gets a handle here, which keeps it alive and by which the program asks about it, hands it
// back, or lets go of it. Handles given with an engine call's arguments last as long as that call unless
// the program keeps them; the items the program reads of a kept value belong to it and go with it.
// Everything here runs on the process's one thread.
class ScriptObjects {
  public:
    // Copies made for the program stop at the depth and count a script value may have.
    channel::ScriptValue to_value(PyObject* value);
    // A copy of an engine call's arguments: each container and object among them gets a handle for the
    // call.
    std::vector<channel::ScriptValue> call_arguments(PyObject* const* args, std::size_t count);
    // What the program answered turned into a Python value; an object stands for the one its handle
    // holds (None for a handle it does not hold).
    py::Ref to_python(const channel::ScriptValue& value);

    // The handles of the call under way; those the program keeps stay, the rest go.
    std::size_t begin_call();
    void end_call(std::size_t mark, const std::vector<std::uint64_t>& kept);

    // A new handle kept for the program (a function's result, a value made from a save).
    std::uint64_t keep(PyObject* object);
    void release(std::uint64_t handle);
    // Null for a handle this side does not hold.
    PyObject* object(std::uint64_t handle) const;

    // The program asking after a held list or tuple: its length, or an item, with a handle of its own
    // that belongs to the kept value the container belongs to (a container item comes without its items,
    // which are asked for in turn).
    channel::ScriptValue length(std::uint64_t handle) const;
    channel::ScriptValue item(std::uint64_t handle, std::int64_t index);
    // What the program is told of a value it keeps, as of an item: a scalar whole, a container's kind
    // without its items, else an object; with the handle.
    channel::ScriptValue shape(std::uint64_t handle);

    // Everything goes (the game ends).
    void clear();

  private:
    struct Entry {
        py::Ref object;
        std::uint64_t owner = 0;  // the kept handle an item belongs to; 0 for one kept itself
    };
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, PyObject*>& key) const {
            return std::hash<std::uint64_t>()(key.first) ^ (std::hash<PyObject*>()(key.second) << 1);
        }
    };
    std::uint64_t add(PyObject* object, std::uint64_t owner);
    channel::ScriptValue copy_of(PyObject* value, int depth, std::size_t& budget, bool top);
    channel::ScriptValue shape_of(PyObject* value, std::uint64_t handle);

    std::unordered_map<std::uint64_t, Entry> entries_;
    // The item handles of each kept value, by object: an item read twice has one handle.
    std::unordered_map<std::pair<std::uint64_t, PyObject*>, std::uint64_t, PairHash> items_;
    std::vector<std::uint64_t> call_handles_;
    std::uint64_t next_ = 1;
};

}  // namespace tamrel::script
