// tamrel-demo: writes a small playable first-family game (a room with a lamp, a talking grandfather and
// a door to a meadow wider than the screen, a menu on Esc, saving on S and loading on L) into a folder,
// made by the project's format writers.

#include "format_writers/demo_tool.h"
#include "format_writers/tamrel_demo_game.h"

int main(int argc, char** argv) {
    return velkoran::test::run_demo_tool(argc, argv, "tamrel-demo",
                                         &velkoran::test::tamrel_demo::write_demo_game);
}
