// Build step: compiles the Python 1.5 runtime's sources with the interpreter the program embeds and
// writes their code objects, marshalled behind the compiled-script header, as a C++ header. The program
// then loads them instead of compiling the sources at every start.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <marshal.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "engines/tamrel/script/runtime15/python15_runtime_source.h"

namespace {

using tamrel::script::encode_compiled_script;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The compiled-script file of `source`, or empty when it does not compile.
std::vector<std::uint8_t> compile(std::string_view source, const char* name) {
    const std::string text(source);
    PyObject* code = Py_CompileStringExFlags(text.c_str(), name, Py_file_input, nullptr, -1);
    PyObject* marshalled = code ? PyMarshal_WriteObjectToString(code, Py_MARSHAL_VERSION) : nullptr;
    Py_XDECREF(code);
    if (!marshalled) {
        PyErr_Print();
        return {};
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(marshalled));
    std::vector<std::uint8_t> file = encode_compiled_script(
        static_cast<std::uint32_t>(PyImport_GetMagicNumber()), bytes_of(source), 0,
        std::span<const std::uint8_t>(data, static_cast<std::size_t>(PyBytes_GET_SIZE(marshalled))));
    Py_DECREF(marshalled);
    return file;
}

void write_array(std::ofstream& out, const char* name, const std::vector<std::uint8_t>& bytes) {
    out << "inline constexpr unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(bytes[i]) << ',';
    out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <header to write>\n", argv[0]);
        return 2;
    }
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "runtime_compiler: interpreter start failed: %s\n",
                     status.err_msg ? status.err_msg : "?");
        return 1;
    }
    const std::vector<std::uint8_t> runtime =
        compile(tamrel::script::kPython15RuntimeSource, tamrel::script::kPython15RuntimeName);
    const std::vector<std::uint8_t> shared =
        compile(tamrel::script::kPython15SharedSource, tamrel::script::kPython15SharedName);
    Py_FinalizeEx();
    if (runtime.empty() || shared.empty()) return 1;

    // One fixed name beside the header: a run cut short leaves the header stale or missing, so the build
    // runs this again, which writes the same copy over and puts it in place. A failed write takes its
    // copy away.
    const std::string temporary = std::string(argv[1]) + ".part";
    const auto failed = [&temporary] {
        std::remove(temporary.c_str());
        return 1;
    };
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return failed();
        out << "// Made by runtime_compiler from python15_runtime.py and python15_shared.py; not to be "
               "edited.\n#pragma "
               "once\n\n"
               "namespace tamrel::script {\n\n";
        write_array(out, "kPython15RuntimeCompiled", runtime);
        write_array(out, "kPython15SharedCompiled", shared);
        out << "}  // namespace tamrel::script\n";
        if (!out.flush()) return failed();
    }
    return std::rename(temporary.c_str(), argv[1]) == 0 ? 0 : failed();
}
