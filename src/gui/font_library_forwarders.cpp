// FreeType's functions as the program and ImGui's font builder call them, each forwarded to the plugin
// "velkoran-freetype", loaded at the first call. Without the plugin, making a library or a face fails
// with FreeType's own error, as for a face it cannot read, and the interface falls back to ImGui's own
// font; the calls on a library or face could only come after one was made. These definitions stay inside
// the program (its link leaves its static libraries' symbols unexported): FreeType's own callers in the
// process (SDL_ttf, the plugin) bind to FreeType itself.
#include <atomic>

#include "gui/font_library_plugin.h"
#include "platform/plugin_loader.h"

namespace {

using velkoran::gui::FontLibraryPlugin;

// The table the last making of a library was answered with. The calls on a library or a face (one for
// every glyph of an atlas) take it from here, not from the plugin loader, whose lock is held while another
// plugin loads.
std::atomic<const FontLibraryPlugin*> g_loaded{nullptr};

// For the calls that make a library: the plugin loader's answer (a plugin that failed is not tried again).
const FontLibraryPlugin* load_font_library() {
    const FontLibraryPlugin* table = velkoran::load_plugin_table<FontLibraryPlugin>(
        velkoran::gui::kFontLibraryPlugin, "the interface's fonts (FreeType)");
    if (table != nullptr) g_loaded.store(table, std::memory_order_release);
    return table;
}

const FontLibraryPlugin* font_library() {
    const FontLibraryPlugin* table = g_loaded.load(std::memory_order_acquire);
    return table != nullptr ? table : load_font_library();
}

constexpr FT_Error kNoLibrary = FT_Err_Cannot_Open_Resource;

}  // namespace

extern "C" {

FT_Error FT_Init_FreeType(FT_Library* library) {
    const FontLibraryPlugin* ft = load_font_library();
    if (ft == nullptr) {
        if (library != nullptr) *library = nullptr;
        return kNoLibrary;
    }
    return ft->init_freetype(library);
}

FT_Error FT_Done_FreeType(FT_Library library) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->done_freetype(library) : kNoLibrary;
}

void FT_Library_Version(FT_Library library, FT_Int* major, FT_Int* minor, FT_Int* patch) {
    if (const FontLibraryPlugin* ft = font_library()) ft->library_version(library, major, minor, patch);
}

FT_Error FT_New_Library(FT_Memory memory, FT_Library* library) {
    const FontLibraryPlugin* ft = load_font_library();
    if (ft == nullptr) {
        if (library != nullptr) *library = nullptr;
        return kNoLibrary;
    }
    return ft->new_library(memory, library);
}

FT_Error FT_Done_Library(FT_Library library) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->done_library(library) : kNoLibrary;
}

void FT_Add_Default_Modules(FT_Library library) {
    if (const FontLibraryPlugin* ft = font_library()) ft->add_default_modules(library);
}

FT_Error FT_New_Memory_Face(FT_Library library, const FT_Byte* base, FT_Long size, FT_Long index,
                            FT_Face* face) {
    const FontLibraryPlugin* ft = font_library();
    if (ft == nullptr) {
        if (face != nullptr) *face = nullptr;
        return kNoLibrary;
    }
    return ft->new_memory_face(library, base, size, index, face);
}

FT_Error FT_Done_Face(FT_Face face) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->done_face(face) : kNoLibrary;
}

FT_UInt FT_Get_Char_Index(FT_Face face, FT_ULong code) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->get_char_index(face, code) : 0;
}

FT_Error FT_Select_Charmap(FT_Face face, FT_Encoding encoding) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->select_charmap(face, encoding) : kNoLibrary;
}

FT_Error FT_Request_Size(FT_Face face, FT_Size_Request request) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->request_size(face, request) : kNoLibrary;
}

FT_Error FT_Load_Glyph(FT_Face face, FT_UInt glyph, FT_Int32 flags) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->load_glyph(face, glyph, flags) : kNoLibrary;
}

FT_Error FT_Render_Glyph(FT_GlyphSlot slot, FT_Render_Mode mode) {
    const FontLibraryPlugin* ft = font_library();
    return ft != nullptr ? ft->render_glyph(slot, mode) : kNoLibrary;
}

void FT_GlyphSlot_Embolden(FT_GlyphSlot slot) {
    if (const FontLibraryPlugin* ft = font_library()) ft->glyph_slot_embolden(slot);
}

void FT_GlyphSlot_Oblique(FT_GlyphSlot slot) {
    if (const FontLibraryPlugin* ft = font_library()) ft->glyph_slot_oblique(slot);
}

}  // extern "C"
