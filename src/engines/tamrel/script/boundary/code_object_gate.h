#pragma once

#include <cstddef>
#include <string_view>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// Game code cannot make code objects or put one in a function: bytecode of its own making reads and
// writes any memory. Refused: making or changing code objects (code.__new__, code.replace), setting a
// function's __code__, making functions through their type, unmarshalling (marshal.load, and
// marshal.loads of anything but the interpreter's own compiled standard library and the modules it
// keeps frozen in itself, which its importer loads this way), and making files named as compiled
// scripts. Compiling source (compile, exec, eval)
// stays: the compiler makes only sound bytecode.
class CodeObjectGate {
  public:
    // Finds the importer's code that unmarshals the standard library, before game code can change it.
    static bool install();
    // Whether an audit event is one this gate judges.
    static bool judges(std::string_view event);
    // 0 lets the event through, -1 refuses it with the refusal raised.
    static int check(std::string_view event, PyObject* args);
    // Of the events that make files: 0, or -1 with the refusal raised when one would make a compiled
    // script (a name ending ".pyc"). Other events pass.
    static int check_compiled_file(std::string_view event, PyObject* args);

    // While it lives, our own unmarshalling of exactly these bytes (a compiled file the program made
    // and the process checked) goes through.
    class Trusted {
      public:
        Trusted(const void* data, std::size_t size);
        ~Trusted();
        Trusted(const Trusted&) = delete;
        Trusted& operator=(const Trusted&) = delete;

      private:
        const void* previous_data_;
        std::size_t previous_size_;
    };
};

}  // namespace tamrel::script::boundary
