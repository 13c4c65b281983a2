#include "engines/tamrel/script/server/script_process_setup.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engines/tamrel/script/policy/script_process_plan.h"
#include "platform/log.h"

namespace tamrel::script {

namespace {

constexpr int kChannelFd = 3;

}  // namespace

std::string prepare_script_process(int channel_fd) {
    const velkoran::ProcessConfinement::Preparation prepared =
        velkoran::ProcessConfinement::prepare(channel_fd, {});
    if (!prepared.ok) return prepared.failure;
    // A write to the program that went away fails; it does not end the process before it can say so.
    ::signal(SIGPIPE, SIG_IGN);
    return {};
}

std::string confine_script_process(const std::string& game_folder, const std::string& scripts_folder,
                                   std::uint64_t memory_bytes,
                                   velkoran::ProcessConfinement::Unlisted unlisted) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(game_folder, error).lexically_normal();
    if (game_folder.empty() || error) return "no game folder to confine the scripts to";
    velkoran::ProcessConfinement::Plan plan = script_process_plan(folder, memory_bytes, kChannelFd, unlisted);
    // Translated scripts kept outside the game folder (the player's cache, for a game folder that cannot
    // be written) are read where they are, as the standard library is: never written.
    const std::filesystem::path scripts = std::filesystem::absolute(scripts_folder, error).lexically_normal();
    if (!scripts_folder.empty() && !error &&
        std::mismatch(folder.begin(), folder.end(), scripts.begin(), scripts.end()).first != folder.end())
        plan.readable.push_back(scripts);
    const velkoran::ProcessConfinement::Result result = velkoran::ProcessConfinement::confine(plan);
    for (const std::string& missing : result.missing) {
        velkoran::log(velkoran::LogLevel::Warning, "ScriptProcess: without %s", missing.c_str());
    }
    if (!result.ok) return "the kernel's confinement failed: " + result.failure;
    velkoran::log(
        velkoran::LogLevel::Debug,
        "ScriptProcess: confined (own root: %s, Landlock ABI %d, system call filter: %s, address space "
        "%llu MiB)",
        result.mount_namespace ? "yes" : "no", result.landlock_abi, result.seccomp ? "yes" : "no",
        static_cast<unsigned long long>(result.address_space_bytes >> 20));
    return {};
}

}  // namespace tamrel::script
