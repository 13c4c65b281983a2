#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// Text is compiled as Python reads it, but for one thing: a coding comment is honoured only for a codec
// the standard library ships, as the standard library's own codec search finds it (a search function
// that game code registered is never asked). Any other coding is refused as the interpreter refuses an
// unknown one, with a SyntaxError. The interpreter's compile, exec and eval stand behind this gate, so
// the rule holds however game code comes by them.
class CompileGate {
  public:
    // Once the interpreter has started: finds the standard library's codec search and puts the gates in
    // place of the interpreter's compile, exec and eval.
    static bool install();

    // The coding a text declares, read as Python reads it: a UTF-8 byte order mark ("utf-8"), else a
    // coding comment on the first line, or on the second when the first holds nothing but a comment or
    // blanks. UTF-8 and Latin-1 come as Python names them ("utf-8", "iso-8859-1"), others as written.
    static std::optional<std::string> declared_coding(std::string_view text);

    // A game module's text (bytes) compiled as its file `filename`, through the gate (once installed). A
    // new reference, or null with the exception set.
    static PyObject* compile_module(PyObject* source, PyObject* filename);
};

}  // namespace tamrel::script::boundary
