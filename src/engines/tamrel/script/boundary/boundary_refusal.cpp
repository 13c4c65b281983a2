/*
 * Turns a refused reach into a PermissionError raised in the calling script, with one warning log
 * line. reach_text maps each Reach to the phrase that completes "game scripts may not …". refuse
 * passes the script's detail through loggable_text, writes the same message to the log and to the
 * error, and answers -1, so an audit hook or gate can return its result as it stands. For
 * Reach::Network the message reads "game scripts may not use the network (" + shown detail + ")".
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/boundary_refusal.h"

#include <string>

#include "platform/log.h"

namespace tamrel::script::boundary {

namespace {

// The byte limit handed to loggable_text for the script's detail, so an oversized detail is
// bounded in both the log line and the error.
constexpr std::size_t kShownDetailBytes = 300;

const char* reach_text(Reach reach) {
    switch (reach) {
        case Reach::Programs:
            return "start programs";
        case Reach::Signals:
            return "send signals";
        case Reach::Network:
            return "use the network";
        case Reach::NativeCode:
            return "load native code";
        case Reach::Environment:
            return "change the environment";
        case Reach::AuditHooks:
            return "add audit hooks";
        case Reach::Threads:
            return "start threads";
        case Reach::Files:
            return "write outside the game folder";
        case Reach::Folder:
            return "change to a folder outside the game folder";
        case Reach::Descriptors:
            return "use descriptors they did not open";
        case Reach::HeldDescriptors:
            return "close a descriptor that a file object holds";
        case Reach::Code:
            return "make or change code objects";
        case Reach::Links:
            return "make links";
        case Reach::Permissions:
            return "change the permissions of the files the program makes";
        case Reach::SpecialFiles:
            return "open a FIFO, a device or a socket";
        case Reach::Interpreter:
            return "reach the interpreter's own namespaces";
        case Reach::Reading:
            return "read outside the game folder";
        case Reach::FileAttributes:
            return "change the modes, owners, times or extended attributes of files, or truncate one by its "
                   "name";
        case Reach::Nodes:
            return "make pipes, FIFOs or device nodes";
        case Reach::Process:
            return "change the program's process";
        case Reach::MemoryFiles:
            return "make memory files";
        case Reach::Locale:
            return "change the program's locale";
        case Reach::Unlisted:
            return "use that function of os";
    }
    // Reached only for a value outside the enum's named members, since each named case returns.
    return "do that";
}

}  // namespace

int refuse(Reach reach, std::string_view detail) {
    // The detail is the script's own text (a path of a megabyte, control characters): shown as a log
    // line may show it, in the line and in the error alike.
    const std::string text = std::string("game scripts may not ") + reach_text(reach) + " (" +
                             velkoran::loggable_text(detail, kShownDetailBytes) + ")";
    velkoran::log(velkoran::LogLevel::Warning, "ScriptBoundary: refused: %s", text.c_str());
    // Sets the pending exception on the current thread, so the caller must hold the interpreter's
    // lock.
    PyErr_SetString(PyExc_PermissionError, text.c_str());
    // -1 is what an audit hook returns to refuse an event, which lets callers write "return
    // refuse(...)".
    return -1;
}

}  // namespace tamrel::script::boundary
