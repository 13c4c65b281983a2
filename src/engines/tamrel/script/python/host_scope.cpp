/*
 * Keeps a per-thread record of whether host or game code runs Python, and of the frame where the
 * innermost host scope began. Each scope saves that record on entry and restores it on exit, so
 * nested scopes unwind like a stack.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/python/host_scope.h"

namespace tamrel::script::py {

namespace {

struct Scope {
    bool host = false;
    PyFrameObject* anchor = nullptr;
};
thread_local Scope t_scope;
// Set and read with the interpreter lock held.
void (*g_end_hook)() = nullptr;

}  // namespace

HostScope::HostScope() : previous_host_(t_scope.host), previous_anchor_(t_scope.anchor) {
    t_scope.host = true;
    t_scope.anchor = PyEval_GetFrame();
}

HostScope::~HostScope() {
    // A false previous_host_ marks an outermost host scope; its hook runs while the record still
    // says host.
    if (!previous_host_ && g_end_hook) g_end_hook();
    t_scope.host = previous_host_;
    t_scope.anchor = previous_anchor_;
}

GameScope::GameScope() : previous_host_(t_scope.host), previous_anchor_(t_scope.anchor) {
    t_scope.host = false;
    t_scope.anchor = nullptr;
}

GameScope::~GameScope() {
    t_scope.host = previous_host_;
    t_scope.anchor = previous_anchor_;
}

bool in_host_scope() {
    return t_scope.host;
}

PyFrameObject* host_scope_anchor() {
    return t_scope.anchor;
}

void set_host_scope_end_hook(void (*hook)()) {
    g_end_hook = hook;
}

}  // namespace tamrel::script::py
