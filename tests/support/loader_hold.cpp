/*
 * Holds the dynamic loader by loading, on a thread of its own, a fresh copy of the hold library,
 * whose resolver blocks relocation until a release marker appears. Both marker paths are built in
 * /tmp from the process id exactly as the library builds them, so both sides meet at the same
 * files; held() reads them and release() creates the second and joins the thread.
 */
#include "support/loader_hold.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "support/deadline.h"

namespace velkoran::test {

namespace fs = std::filesystem;

LoaderHold::LoaderHold() {
    const std::string process = std::to_string(static_cast<long>(getpid()));
    held_marker_ = fs::path("/tmp") / ("velkoran-loader-hold-" + process + ".held");
    release_marker_ = fs::path("/tmp") / ("velkoran-loader-hold-" + process + ".release");
}

// Releasing first joins the loading thread, since destroying a joinable std::thread ends the
// process.
LoaderHold::~LoaderHold() {
    release();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool LoaderHold::start() {
#if defined(__x86_64__) && defined(__linux__)
    std::error_code error;
    // Markers left by an earlier process with the same id would make the hold look taken at once.
    fs::remove(held_marker_, error);
    fs::remove(release_marker_, error);
    // A fresh copy: a library the process has loaded once is not relocated again.
    folder_ = fs::temp_directory_path() / ("velkoran-loader-hold-" + std::to_string(getpid()));
    fs::create_directories(folder_, error);
    const fs::path copy = folder_ / "libvelkoran-loader-hold.so";
    if (error ||
        !fs::copy_file(VELKORAN_LOADER_HOLD_LIBRARY, copy, fs::copy_options::overwrite_existing, error)) {
        failure_ = "cannot copy the loader-hold library: " + error.message();
        return false;
    }
    loader_ = std::thread([copy] {
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) dlclose(library);
    });
    if (!poll_until([&] { return fs::exists(held_marker_); }, std::chrono::seconds(10))) {
        failure_ = "the loader never ran the library's resolver";
        release();
        return false;
    }
    return true;
#else
    failure_ = "holding the loader needs x86-64 Linux";
    return false;
#endif
}

bool LoaderHold::held() const {
    std::error_code error;
    return loader_.joinable() && fs::exists(held_marker_, error) && !fs::exists(release_marker_, error);
}

void LoaderHold::release() {
    if (!loader_.joinable()) return;
    // The resolver checks for this file about every millisecond, so the join returns soon after.
    std::ofstream(release_marker_).put('\n');
    loader_.join();
    std::error_code error;
    fs::remove(held_marker_, error);
    fs::remove(release_marker_, error);
}

}  // namespace velkoran::test
