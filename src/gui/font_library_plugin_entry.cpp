// The entry of the plugin "velkoran-freetype".
#include "gui/font_library_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::gui {
namespace {

// FreeType's own functions: the program's forwarders of the same names are never exported from it.
const FontLibraryPlugin kTable{
    &FT_Init_FreeType,  &FT_Done_FreeType,   &FT_Library_Version,    &FT_New_Library,
    &FT_Done_Library,   &FT_Add_Default_Modules, &FT_New_Memory_Face, &FT_Done_Face,
    &FT_Get_Char_Index, &FT_Select_Charmap,  &FT_Request_Size,       &FT_Load_Glyph,
    &FT_Render_Glyph,   &FT_GlyphSlot_Embolden, &FT_GlyphSlot_Oblique,
};

}  // namespace
}  // namespace velkoran::gui

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &velkoran::gui::kTable : nullptr;
}
