// velkoran-script: a game's script process. The program starts it with its end of the channel as
// descriptor 3 and ends it with the game; it runs the game's scripts and nothing else.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/channel/channel_peer.h"
#include "engines/tamrel/script/channel/notice_text.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/server/python_host.h"
#include "engines/tamrel/script/server/script_process_setup.h"
#include "engines/tamrel/script/server/script_server.h"
#include "platform/confined_process_sanitizer.h"
#include "platform/log.h"

#ifdef VELKORAN_SCRIPT_PROCESS_TEST_BUILD
// The tests' build of the process (velkoran-script-test, which only test programs start) takes their
// switches, handed on by the test program: the interpreter's boundary off, to show what the kernel
// refuses on its own, or the kernel's confinement off, to show what the boundary refuses on its own. A
// call off its system call table ends it, so that the tests see a call its work newly makes. The
// program's own velkoran-script has none of this.
namespace {

bool g_boundary_off = false;
bool g_kernel_off = false;

std::string confine_for_tests(const std::string& game_folder, const std::string& scripts_folder,
                              std::uint64_t memory_bytes) {
    if (g_kernel_off) {
        velkoran::log(velkoran::LogLevel::Warning,
                      "ScriptProcess: the kernel's confinement is off (a test's switch)");
        return {};
    }
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime makes calls of its own that the table does not list.
    constexpr auto kUnlisted = velkoran::ProcessConfinement::Unlisted::NotImplemented;
#else
    constexpr auto kUnlisted = velkoran::ProcessConfinement::Unlisted::EndsProcess;
#endif
    return tamrel::script::confine_script_process(game_folder, scripts_folder, memory_bytes, kUnlisted);
}

}  // namespace

extern "C" bool velkoran_test_script_boundary_off() {
    return g_boundary_off;
}
#endif

namespace {

using tamrel::script::channel::ChannelPeer;

constexpr int kChannelFd = 3;

// The process's log lines go to the program, which logs them as its own.
class ChannelLogSink final : public velkoran::LogSink {
  public:
    explicit ChannelLogSink(ChannelPeer& peer) : peer_(peer) {}
    void write(std::int32_t level, const char* text) override {
        peer_.tell(tamrel::script::channel::Log{level, tamrel::script::channel::notice_text(text)});
    }

  private:
    ChannelPeer& peer_;
};

// The stack game code gets is the main thread's, which the kernel sizes as a program starts: a process
// asked for a larger one than it has starts itself again with it.
void restart_with_stack(int argc, char** argv, rlim_t wanted) {
    rlimit stack{};
    if (wanted == 0 || ::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur >= wanted) return;
    stack.rlim_cur = stack.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, stack.rlim_max);
    if (::setrlimit(RLIMIT_STACK, &stack) != 0) return;
    std::vector<char*> args(argv, argv + argc);
    args.push_back(const_cast<char*>("--restarted"));
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
}

}  // namespace

int main(int argc, char** argv) {
    int log_level = velkoran::LogLevel::Info;
    rlim_t stack_bytes = 0;
    bool restarted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--log-level=")) log_level = std::atoi(argv[i] + std::strlen("--log-level="));
        if (arg.starts_with("--stack="))
            stack_bytes = std::strtoull(argv[i] + std::strlen("--stack="), nullptr, 10);
        if (arg == "--restarted") restarted = true;
#ifdef VELKORAN_SCRIPT_PROCESS_TEST_BUILD
        if (arg == "--test-boundary-off") g_boundary_off = true;
        if (arg == "--test-kernel-off") g_kernel_off = true;
#endif
    }
    if (!restarted) restart_with_stack(argc, argv, stack_bytes);
    // Nothing of the program's but the channel, before anything else runs.
    const std::string prepared = tamrel::script::prepare_script_process(kChannelFd);
    if (!prepared.empty()) return 70;

    tamrel::script::channel::ScriptChannel channel(kChannelFd,
                                                   tamrel::script::channel::ScriptChannel::Io::Plain);
    ChannelPeer peer(channel);
    ChannelLogSink sink(peer);
    velkoran::set_log_sink(&sink);
    velkoran::set_log_level(log_level);
    // However much one write prints, it goes in pieces a message carries: the program puts its lines
    // together, and ends the game at its budget for printed text.
    tamrel::script::PythonHost::set_output_sink([&peer](std::string_view text) {
        for (const std::string_view piece : tamrel::script::channel::printed_pieces(text))
            if (!peer.tell(tamrel::script::channel::Print{std::string(piece)})) return;
    });

    // Out of the memory its bound lets it have, the process ends: the program names that.
    tamrel::script::ScriptMemoryLimit::set_exhausted(
        [] { ::_exit(tamrel::script::channel::kExitMemoryExhausted); });
    tamrel::script::ScriptServer server(peer);
#ifdef VELKORAN_SCRIPT_PROCESS_TEST_BUILD
    server.set_confine(confine_for_tests);
#else
    server.set_confine(
        [](const std::string& game_folder, const std::string& scripts_folder, std::uint64_t memory_bytes) {
            return tamrel::script::confine_script_process(game_folder, scripts_folder, memory_bytes);
        });
#endif
    const auto starting = std::chrono::steady_clock::now();
    if (!server.start()) {
        velkoran::log(velkoran::LogLevel::Error, "ScriptProcess: the interpreter cannot start");
        return 71;
    }
    velkoran::log(
        velkoran::LogLevel::Debug, "ScriptProcess: interpreter up in %.1f ms",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - starting).count());
    if (!peer.tell(tamrel::script::channel::Ready{})) return 0;
    const int status = server.serve();
    // The game is over: nothing of the interpreter needs an orderly end.
    std::fflush(nullptr);
    ::_exit(status);
}
