#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velkoran::test {

// What this process writes to its standard output while the capture lives, kept in memory: where a
// test that plays a game through the program's own launch steps reads what the game's scripts printed
// (the program writes it there as it comes from the game's script process). What was captured goes on
// to the real output when the capture ends, so nothing a test printed meanwhile is lost.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        kept_ = ::dup(STDOUT_FILENO);
        file_ = ::memfd_create("velkoran-test-stdout", MFD_CLOEXEC);
        if (kept_ >= 0 && file_ >= 0) ::dup2(file_, STDOUT_FILENO);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        const std::string captured = text();
        if (kept_ >= 0) {
            ::dup2(kept_, STDOUT_FILENO);
            ::close(kept_);
        }
        if (file_ >= 0) ::close(file_);
        std::fwrite(captured.data(), 1, captured.size(), stdout);
        std::fflush(stdout);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    bool active() const { return kept_ >= 0 && file_ >= 0; }

    // Everything written so far.
    std::string text() const {
        std::fflush(stdout);
        std::string bytes;
        if (file_ < 0) return bytes;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
        return bytes;
    }

  private:
    int kept_ = -1;
    int file_ = -1;
};

}  // namespace velkoran::test
