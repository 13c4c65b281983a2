#pragma once

#include <cstdint>
#include <span>
#include <string_view>

typedef struct _object PyObject;

namespace tamrel::script {

// Gives a game's translated Python 1.5 code the meaning it had: installs into `builtins`, the builtins
// dictionary of the game's code, a fresh set of Python 1.5 builtins made for the game's start (cmp, reduce,
// long, file, round, list-returning map/filter/range, Windows-1251 ord/chr, str/repr/print as 1.5 showed
// values, exec/eval/compile that translate code text first, classes whose __cmp__, __nonzero__, __div__,
// __getslice__ and has_key work) and the helpers the translator's output calls (_py15_raise, _py15_except,
// _py15_value, _py15_exc_info, _py15_has_key, _py15_sort, _py15_list, _py15_formatted, _py15_percent,
// _py15_compared, _py15_divisor). False leaves a Python exception pending.
bool install_python15_runtime(PyObject* builtins);

// Makes what holds nothing of the game ahead of its start (the shared part, the compiled runtime and the
// helpers of the translated code). False leaves a Python exception pending.
bool prepare_python15_runtime();

// A new reference to the code object of one of the runtime's sources: `compiled` (a compiled-script
// file, made at build time) when this interpreter wrote it from exactly `source`, else `source` compiled
// now as `name`, with a warning saying why. Null leaves a Python exception pending.
PyObject* python15_runtime_code(std::span<const std::uint8_t> compiled, std::string_view source,
                                const char* name);

}  // namespace tamrel::script
