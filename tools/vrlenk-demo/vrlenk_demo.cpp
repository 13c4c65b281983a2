// vrlenk-demo: writes a small playable second-family game (a yard wider than the screen, a bell that
// rings when clicked, an intro) into a folder, made by the project's format writers.

#include "format_writers/demo_tool.h"
#include "format_writers/vrlenk_demo_game.h"

int main(int argc, char** argv) {
    return velkoran::test::run_demo_tool(argc, argv, "vrlenk-demo",
                                         &velkoran::test::vrlenk_demo::write_demo_game);
}
