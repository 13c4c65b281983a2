#pragma once

#include <cstddef>
#include <string>

namespace velkoran {

// The SHA-256 digest of `size` bytes at `data` as 64 lowercase hexadecimal digits. `data` is not read
// when `size` is 0. Keeps no state; safe on any thread.
std::string sha256_hex(const void* data, std::size_t size);

}  // namespace velkoran
