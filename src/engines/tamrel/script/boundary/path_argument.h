#pragma once

#include <string>
#include <string_view>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// A path argument as the system call sees it.
struct PathArgument {
    enum class Kind { Text, Descriptor, Absent, Other } kind = Kind::Other;
    std::string bytes;
    long long descriptor = -1;
};

// The argument at `index` of an audit event's tuple; null when there is none.
PyObject* argument(PyObject* args, int index);

PathArgument path_argument(PyObject* value);

// The event and its path, for a refusal.
std::string describe(std::string_view event, const PathArgument& path);

// Whether a dir_fd argument names a folder descriptor (None and -1 do not).
bool is_folder_descriptor(PyObject* value);

}  // namespace tamrel::script::boundary
