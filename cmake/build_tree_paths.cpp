// Linked into the programs that run from elsewhere in the build tree (test programs, tools, benchmarks):
// where the build put the script process's program and the plugins. The program itself finds them by
// the installed layout, or beside it.
#include "platform/install_layout.h"

extern "C" const char* velkoran_build_tree_script_program() {
    return VELKORAN_SCRIPT_PROCESS_BUILT;
}

extern "C" const char* velkoran_build_tree_plugin_folder() {
    return VELKORAN_PLUGIN_DIR;
}
