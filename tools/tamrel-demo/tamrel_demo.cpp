// tamrel-demo: writes a small playable first-family game (a room with a lamp, a talking grandfather and
// a door to a meadow wider than the screen, a menu on Esc, saving on S and loading on L) into a folder,
// made by the project's format writers.

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <string>

#include "support/tamrel_demo_game.h"

namespace {

constexpr const char* kUsage =
    "usage: tamrel-demo OUT_DIR   write the demo game into OUT_DIR (created when missing; a folder that\n"
    "                             is not empty must be one tamrel-demo made)\n"
    "       tamrel-demo -h|--help this text\n"
    "Then start it with: velkoran --game-dir OUT_DIR\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    std::string error;
    if (!velkoran::test::tamrel_demo::write_demo_game(argv[1], &error)) {
        std::fprintf(stderr, "tamrel-demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("tamrel-demo: wrote the demo game to %s\n", argv[1]);
    return 0;
}
