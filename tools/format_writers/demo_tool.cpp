#include "format_writers/demo_tool.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <system_error>

namespace velkoran::test {

// Writing over a folder of other files could replace an installed game's own files.
bool demo_folder_is_ours_or_empty(const std::filesystem::path& dir, std::string_view marker_file,
                                  std::string_view tool, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return true;
    if (!std::filesystem::is_directory(dir, ec)) {
        if (error != nullptr) *error = dir.string() + " is not a folder";
        return false;
    }
    if (std::filesystem::is_empty(dir, ec) || std::filesystem::is_regular_file(dir / marker_file, ec))
        return true;
    if (error != nullptr)
        *error =
            dir.string() + " is not empty and was not made by " + std::string(tool) + "; nothing written";
    return false;
}

namespace {

std::string usage(std::string_view tool) {
    const std::string name(tool);
    const std::string command = "usage: " + name + " OUT_DIR";
    const std::string indent(command.size() + 3, ' ');
    return command + "   write the demo game into OUT_DIR (created when missing; a folder that\n" + indent +
           "is not empty must be one " + name + " made)\n" + "       " + name + " -h|--help this text\n" +
           "Then start it with: velkoran --game-dir OUT_DIR\n";
}

// The name the tool was run by: installed, the package calls it velkoran-tamrel-demo, and its usage must
// name the command the user can type.
std::string invoked_name(int argc, char** argv, std::string_view tool) {
    if (argc < 1 || argv[0] == nullptr) return std::string(tool);
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    return name.empty() ? std::string(tool) : name;
}

}  // namespace

int run_demo_tool(int argc, char** argv, std::string_view tool, DemoWriter write) {
    const std::string name = invoked_name(argc, argv, tool);
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage(name).c_str(), stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fputs(usage(name).c_str(), stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);  // the encoders' notes are no news to the user
    std::string error;
    if (!write(argv[1], &error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s: wrote the demo game to %s\n", name.c_str(), argv[1]);
    return 0;
}

}  // namespace velkoran::test
