// The entry of the plugin "velkoran-pictures".
#include "gui/picture_libraries_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::gui {
namespace {

// The libraries' own functions: the program's forwarders of the same names are never exported from it.
const PictureLibrariesPlugin kTable{
    &png_create_read_struct,
    &png_create_info_struct,
    &png_destroy_read_struct,
    &png_error,
    &png_longjmp,
    &png_set_longjmp_fn,
    &png_get_error_ptr,
    &png_get_io_ptr,
    &png_get_image_width,
    &png_get_image_height,
    &png_get_rowbytes,
    &png_set_read_fn,
    &png_set_keep_unknown_chunks,
    &png_read_info,
    &png_set_strip_16,
    &png_set_expand,
    &png_set_gray_to_rgb,
    &png_set_add_alpha,
    &png_set_interlace_handling,
    &png_read_update_info,
    &png_read_row,
    &png_read_image,
    &jpeg_std_error,
    &jpeg_CreateDecompress,
    &jpeg_destroy_decompress,
    &jpeg_mem_src,
    &jpeg_read_header,
    &jpeg_start_decompress,
    &jpeg_read_scanlines,
};

}  // namespace
}  // namespace velkoran::gui

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &velkoran::gui::kTable : nullptr;
}
