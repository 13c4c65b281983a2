/*
 * Keeps the descriptors game code may use, in one process-wide state. record and forget note a
 * number with the device and inode it led to then, and recorded answers yes only while fstat still
 * finds that same file. held_by_file_object walks the collector's live objects for a FileIO that
 * will close the number, through the list and accessors that find_file_objects looked up
 * beforehand. game_owns joins both answers. target reads the thread's /proc link for a number and
 * resolves it to a path.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/descriptor_ledger.h"

#include <sys/stat.h>

#include <climits>
#include <string>
#include <system_error>
#include <unordered_map>

#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/path_resolution.h"

namespace tamrel::script::boundary {

namespace fs = std::filesystem;

namespace {

// What a descriptor led to when game code got it: a number the process reuses after the game closed
// it some way we did not see (a file object over it, say) leads somewhere else.
struct DescriptorIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The Python references are taken once by find_file_objects and held; until it has run,
// held_by_file_object answers no.
struct LedgerState {
    std::unordered_map<int, DescriptorIdentity> own_descriptors;
    PyObject* all_objects = nullptr;
    PyObject* file_io_type = nullptr;
    PyObject* file_io_fileno = nullptr;
    PyObject* file_io_closefd = nullptr;
};

LedgerState& ledger_state() {
    static LedgerState ledger;
    return ledger;
}

// A negative or closed number has no identity, so record then notes nothing and recorded answers
// no.
std::optional<DescriptorIdentity> identity_of(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return std::nullopt;
    return DescriptorIdentity{status.st_dev, status.st_ino};
}

}  // namespace

bool DescriptorLedger::find_file_objects(PyObject* collector) {
    LedgerState& ledger = ledger_state();
    ledger.all_objects = collector ? PyObject_GetAttrString(collector, "get_objects") : nullptr;
    PyObject* io = loaded_module("_io");
    ledger.file_io_type = io ? PyObject_GetAttrString(io, "FileIO") : nullptr;
    Py_XDECREF(io);
    if (ledger.file_io_type) {
        ledger.file_io_fileno = PyObject_GetAttrString(ledger.file_io_type, "fileno");
        ledger.file_io_closefd = PyObject_GetAttrString(ledger.file_io_type, "closefd");
    }
    // closefd must carry a getter, since held_by_file_object calls its tp_descr_get directly.
    return ledger.all_objects && PyType_Check(ledger.file_io_type) && ledger.file_io_fileno &&
           ledger.file_io_closefd && Py_TYPE(ledger.file_io_closefd)->tp_descr_get;
}

void DescriptorLedger::record(long long descriptor) {
    // Numbers beyond int range name no descriptor: 2147483648 is dropped, not narrowed to a
    // negative int.
    if (descriptor < 0 || descriptor > INT_MAX) return;
    const int number = static_cast<int>(descriptor);
    if (const std::optional<DescriptorIdentity> identity = identity_of(number)) {
        // A number recorded again takes the identity it has now, replacing the old one.
        ledger_state().own_descriptors[number] = *identity;
    }
}

void DescriptorLedger::forget(long long descriptor) {
    if (descriptor >= 0 && descriptor <= INT_MAX)
        ledger_state().own_descriptors.erase(static_cast<int>(descriptor));
}

bool DescriptorLedger::recorded(int descriptor) {
    const auto& own = ledger_state().own_descriptors;
    const auto found = own.find(descriptor);
    if (found == own.end()) return false;
    const std::optional<DescriptorIdentity> now = identity_of(descriptor);
    // A number reused for another file fails here: recorded as device 8, inode 12, and now inode
    // 40, gives no.
    return now && now->device == found->second.device && now->inode == found->second.inode;
}

// Only game code makes file objects that close their descriptor (the interpreter's own streams do not
// close theirs), so such a file object holds one the game opened. Slow, but asked only by the rare
// low-level calls.
bool DescriptorLedger::held_by_file_object(int descriptor) {
    const LedgerState& ledger = ledger_state();
    if (!ledger.all_objects || !ledger.file_io_type) return false;
    // get_objects gives a new list; a failed call or a non-list answers no with the error cleared.
    PyObject* objects = PyObject_CallNoArgs(ledger.all_objects);
    if (!objects || !PyList_Check(objects)) {
        Py_XDECREF(objects);
        PyErr_Clear();
        return false;
    }
    auto* file_type = reinterpret_cast<PyTypeObject*>(ledger.file_io_type);
    bool held = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects) && !held; ++i) {
        PyObject* item = PyList_GET_ITEM(objects, i);
        if (!PyObject_TypeCheck(item, file_type)) continue;
        // The type's own closefd getter and fileno are called, not the item's attributes, so a
        // subclass that overrides them cannot change the answer.
        PyObject* closes =
            Py_TYPE(ledger.file_io_closefd)->tp_descr_get(ledger.file_io_closefd, item, ledger.file_io_type);
        // Only a file object whose closefd is true is asked for its number; one that leaves its
        // descriptor open counts for nothing.
        PyObject* number = closes && PyObject_IsTrue(closes) == 1
                               ? PyObject_CallOneArg(ledger.file_io_fileno, item)
                               : nullptr;
        held = number && PyLong_Check(number) && PyLong_AsLongLong(number) == descriptor;
        Py_XDECREF(number);
        Py_XDECREF(closes);
        // An error from one item is cleared so the scan goes on to the next.
        PyErr_Clear();
    }
    Py_DECREF(objects);
    return held;
}

bool DescriptorLedger::game_owns(long long descriptor) {
    if (descriptor < 0 || descriptor > INT_MAX) return false;
    const int number = static_cast<int>(descriptor);
    // The ledger is asked first; the slow scan of every object runs only when it says no.
    return recorded(number) || held_by_file_object(number);
}

std::optional<fs::path> DescriptorLedger::target(long long descriptor) {
    std::error_code error;
    const fs::path link =
        fs::read_symlink(fs::path("/proc/thread-self/fd") / std::to_string(descriptor), error);
    // Pipes and the like are no path ("pipe:[12]").
    if (error || !link.is_absolute()) return std::nullopt;
    return resolve(link.string(), true);
}

bool DescriptorLedger::targets_known() {
    std::error_code error;
    // Any error, such as a missing /proc, counts as no.
    return fs::is_directory("/proc/thread-self/fd", error);
}

}  // namespace tamrel::script::boundary
