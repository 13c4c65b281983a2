// Dear ImGui's font atlas calls stb_truetype and stb_rect_pack, which Debian's libimgui.a leaves out. They
// are compiled here from the same package's headers rather than taken from libstb.so: linked to that, the
// program mapped and relocated one more shared object at every start, before main, for the few functions
// the interface's font atlas uses.
#define STB_RECT_PACK_IMPLEMENTATION
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_rect_pack.h>
#include <stb_truetype.h>
