#pragma once

typedef struct _frame PyFrameObject;

namespace tamrel::script::py {

// Whose work runs Python on the calling thread: the host's own (an import of ours, in which the
// interpreter's code is at work) or game code run from inside it. The boundary's guard of the
// interpreter's namespaces (boundary::HostNamespaceGate) judges the calling code by the innermost scope.
// Needs the interpreter lock.
class HostScope {
  public:
    HostScope();
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

  private:
    bool previous_host_;
    PyFrameObject* previous_anchor_;
};

// Game code run from inside a host scope (a game module's top-level code): not the interpreter.
class GameScope {
  public:
    GameScope();
    ~GameScope();
    GameScope(const GameScope&) = delete;
    GameScope& operator=(const GameScope&) = delete;

  private:
    bool previous_host_;
    PyFrameObject* previous_anchor_;
};

// Whether the innermost scope on the calling thread is the host's.
bool in_host_scope();
// The frame under way where the innermost host scope began (null at the top, and in a game scope).
PyFrameObject* host_scope_anchor();

// Run as a host scope ends that was entered outside one, with the interpreter lock; null runs nothing.
// The guard above this layer sets it while it stands, to put back what the host's work left changed.
void set_host_scope_end_hook(void (*hook)());

}  // namespace tamrel::script::py
