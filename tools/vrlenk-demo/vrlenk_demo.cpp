// vrlenk-demo: writes a small playable second-family game (a yard wider than the screen, a bell that
// rings when clicked, an intro) into a folder, made by the project's format writers.

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <string>

#include "support/vrlenk_demo_game.h"

namespace {

constexpr const char* kUsage =
    "usage: vrlenk-demo OUT_DIR   write the demo game into OUT_DIR (created when missing; a folder that\n"
    "                             is not empty must be one vrlenk-demo made)\n"
    "       vrlenk-demo -h|--help this text\n"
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
    av_log_set_level(AV_LOG_ERROR);  // the encoders' notes are no news to the user
    std::string error;
    if (!velkoran::test::vrlenk_demo::write_demo_game(argv[1], &error)) {
        std::fprintf(stderr, "vrlenk-demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("vrlenk-demo: wrote the demo game to %s\n", argv[1]);
    return 0;
}
