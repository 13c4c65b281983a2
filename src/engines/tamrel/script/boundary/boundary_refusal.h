#pragma once

#include <string_view>

namespace tamrel::script::boundary {

// What a refused call would have reached, as its refusal names it.
enum class Reach {
    Programs,
    Signals,
    Network,
    NativeCode,
    Environment,
    AuditHooks,
    Threads,
    Files,
    Folder,
    Descriptors,
    HeldDescriptors,
    Code,
    Links,
    Permissions,
    SpecialFiles,
    Interpreter,
    Reading,
    FileAttributes,
    Nodes,
    Process,
    MemoryFiles,
    Locale,
    Unlisted
};

// Raises the refusal in the calling script as a PermissionError, with one log line; answers -1, as an
// audit hook refusing an event does.
int refuse(Reach reach, std::string_view detail);

}  // namespace tamrel::script::boundary
