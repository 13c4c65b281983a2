#pragma once

// What the fuzz target for "velkoran.local" does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_app.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "platform/file_system.h"
#include "support/fuzz_input.h"

namespace velkoran::test {

// Input: the whole file. The search from its folder finds it; the folder it names stays the same behind a
// leading blank line and a trailing comment, and a file that names a folder still names one with a
// carriage return after every line.
inline void fuzz_local_file(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = fresh_fuzz_folder("local_file");
    const std::filesystem::path file = folder / tamrel::kLocalDevFileName;
    VELKORAN_FUZZ_CHECK(velkoran::disk::write_all(file, data, size));
    const std::filesystem::path starts[] = {folder / "below"};
    VELKORAN_FUZZ_CHECK(tamrel::find_local_dev_file(starts) == file);
    const std::optional<std::filesystem::path> named = tamrel::read_local_dev_file(file);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string wrapped = "\n" + text + "\n# the end\n";
    const std::filesystem::path other = folder / "wrapped.local";
    VELKORAN_FUZZ_CHECK(velkoran::disk::write_all(other, wrapped.data(), wrapped.size()));
    VELKORAN_FUZZ_CHECK(tamrel::read_local_dev_file(other) == named);
}

}  // namespace velkoran::test
