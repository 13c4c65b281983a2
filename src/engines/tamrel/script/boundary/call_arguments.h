#pragma once

#include <cstddef>
#include <optional>
#include <vector>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// One vectorcall's arguments, as a copy in which checked values stand in for what the caller gave.
class CallArguments {
  public:
    CallArguments(PyObject* const* args, std::ptrdiff_t positional, PyObject* keywords);
    ~CallArguments();
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    // The argument at that position or of that name; null when not given.
    PyObject** find(int index, const char* keyword);
    // Puts a new reference in the argument's place, kept until the call is over.
    void replace(PyObject** place, PyObject* value);
    // A descriptor argument as an int, read once; -1 when not given (the function will complain).
    std::optional<long long> descriptor(int index, const char* keyword);
    PyObject* call(PyObject* function);

  private:
    std::vector<PyObject*> values_;  // borrowed, or held in made_
    std::vector<PyObject*> made_;
    std::ptrdiff_t positional_;
    PyObject* keywords_;
};

}  // namespace tamrel::script::boundary
