#pragma once

namespace tamrel::script::boundary {

// open(name, mode, opener=f) and the file type behind it take the descriptor that f answers, once the
// name was judged: the type's initialiser stands behind this gate, which hands the opener on checked, so
// that the descriptor it answers must be one the game made itself, or the open is refused.
class OpenerGate {
  public:
    static bool install();
};

}  // namespace tamrel::script::boundary
