#pragma once

#include <string_view>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// The interpreter's audit events that game scripts may not raise, or only with arguments inside the
// game folder: starting programs, signals, sockets, native code, the environment, audit hooks, modes,
// owners, times and extended attributes of files, reads outside the game folder and the places the
// policy lets them read (confinement_policy.h), and writes, removals, renames and folder changes
// outside the game folder.
class AuditRules {
  public:
    // Whether the rules judge `event` (refuse it, or look at its arguments).
    static bool judges(std::string_view event);

    // The C-level audit hook: 0 lets the event through, -1 refuses it with the refusal raised.
    static int hook(const char* event, PyObject* args, void* data);

    // Set by the gate of os.open around its call when no folder descriptor was given: os.open's audit
    // event does not show one.
    static void set_open_in_working_folder(bool in_working_folder);
};

}  // namespace tamrel::script::boundary
