#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SYNTHESIS_H

namespace velkoran::gui {

// The plugin "velkoran-freetype": FreeType (with the libraries it brings: libpng, Brotli) for the
// interface's fonts, loaded when the first font is measured or built. The program calls FreeType's
// functions by their own names (ImGui's font builder among the callers); each forwards to this table
// (font_library_forwarders.cpp), so the program starts without FreeType. The functions are those the
// program and ImGui's builder call.
struct FontLibraryPlugin {
    decltype(&FT_Init_FreeType) init_freetype;
    decltype(&FT_Done_FreeType) done_freetype;
    decltype(&FT_Library_Version) library_version;
    decltype(&FT_New_Library) new_library;
    decltype(&FT_Done_Library) done_library;
    decltype(&FT_Add_Default_Modules) add_default_modules;
    decltype(&FT_New_Memory_Face) new_memory_face;
    decltype(&FT_Done_Face) done_face;
    decltype(&FT_Get_Char_Index) get_char_index;
    decltype(&FT_Select_Charmap) select_charmap;
    decltype(&FT_Request_Size) request_size;
    decltype(&FT_Load_Glyph) load_glyph;
    decltype(&FT_Render_Glyph) render_glyph;
    decltype(&FT_GlyphSlot_Embolden) glyph_slot_embolden;
    decltype(&FT_GlyphSlot_Oblique) glyph_slot_oblique;
};
inline constexpr const char* kFontLibraryPlugin = "freetype";

}  // namespace velkoran::gui
