#include "engines/tamrel/script/server/script_process_setup.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/confinement_policy.h"
#include "platform/log.h"
#include "platform/process_confinement.h"

namespace tamrel::script {

namespace {

bool g_kernel_off = false;

std::vector<std::filesystem::path> boundary_readable() {
    return readable_places();
}

}  // namespace

void set_kernel_confinement_off_for_tests(bool off) {
    g_kernel_off = off;
}

std::string prepare_script_process(int channel_fd) {
    const velkoran::ProcessConfinement::Preparation prepared =
        velkoran::ProcessConfinement::prepare(channel_fd, {});
    if (!prepared.ok) return prepared.failure;
    // A write to the program that went away fails; it does not end the process before it can say so.
    ::signal(SIGPIPE, SIG_IGN);
    return {};
}

std::string confine_script_process(const std::string& game_folder, const std::string& scripts_folder,
                                   std::uint64_t memory_bytes) {
    if (g_kernel_off) {
        velkoran::log(velkoran::LogLevel::Warning,
                      "ScriptProcess: the kernel's confinement is off (a test's switch)");
        return {};
    }
    velkoran::ProcessConfinement::Plan plan;
    std::error_code error;
    plan.game_folder = std::filesystem::absolute(game_folder, error).lexically_normal();
    if (game_folder.empty() || error) return "no game folder to confine the scripts to";
    // The interpreter's standard library, and nothing else of the system's; the translated scripts where
    // they are kept outside the game folder.
    plan.readable = boundary_readable();
    const std::filesystem::path scripts = std::filesystem::absolute(scripts_folder, error).lexically_normal();
    if (!scripts_folder.empty() && !error) {
        const bool inside =
            std::mismatch(plan.game_folder.begin(), plan.game_folder.end(), scripts.begin(), scripts.end())
                .first == plan.game_folder.end();
        if (!inside) plan.readable.push_back(scripts);
    }
    plan.memory_bytes = memory_bytes;
    plan.channel_fd = 3;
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
