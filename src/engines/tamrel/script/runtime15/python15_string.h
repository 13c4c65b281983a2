#pragma once

#include <string_view>

namespace tamrel::script {

// Python source that, run in the namespace of a freshly imported Python 3 `string` module, adds the
// functions, constants and exceptions of Python 1.5's `string` module with that version's semantics.
// The games' scripts were Windows-1251 text handled in the C locale: case, whitespace and letters are
// ASCII only, and a translation table is indexed by a character's Windows-1251 byte.
std::string_view python15_string_source();

}  // namespace tamrel::script
