#pragma once

#include <png.h>

#include <cstddef>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace velkoran::gui {

// The plugin "velkoran-pictures": libpng and libjpeg-turbo for the covers and pictures the interface
// shows (picture_decoder.h), loaded when the first such picture is decoded. The decoder calls the
// libraries' functions by their own names; each forwards to this table (picture_libraries_forwarders.cpp),
// so the program starts without them.
struct PictureLibrariesPlugin {
    decltype(&png_create_read_struct) create_read_struct;
    decltype(&png_create_info_struct) create_info_struct;
    decltype(&png_destroy_read_struct) destroy_read_struct;
    decltype(&png_error) error;
    decltype(&png_longjmp) longjmp;
    decltype(&png_set_longjmp_fn) set_longjmp_fn;
    decltype(&png_get_error_ptr) get_error_ptr;
    decltype(&png_get_io_ptr) get_io_ptr;
    decltype(&png_get_image_width) get_image_width;
    decltype(&png_get_image_height) get_image_height;
    decltype(&png_get_rowbytes) get_rowbytes;
    decltype(&png_set_read_fn) set_read_fn;
    decltype(&png_set_keep_unknown_chunks) set_keep_unknown_chunks;
    decltype(&png_read_info) read_info;
    decltype(&png_set_strip_16) set_strip_16;
    decltype(&png_set_expand) set_expand;
    decltype(&png_set_gray_to_rgb) set_gray_to_rgb;
    decltype(&png_set_add_alpha) set_add_alpha;
    decltype(&png_set_interlace_handling) set_interlace_handling;
    decltype(&png_read_update_info) read_update_info;
    decltype(&png_read_row) read_row;
    decltype(&png_read_image) read_image;

    decltype(&jpeg_std_error) std_error;
    decltype(&jpeg_CreateDecompress) create_decompress;
    decltype(&jpeg_destroy_decompress) destroy_decompress;
    decltype(&jpeg_mem_src) mem_src;
    decltype(&jpeg_read_header) read_header;
    decltype(&jpeg_start_decompress) start_decompress;
    decltype(&jpeg_read_scanlines) read_scanlines;
};
inline constexpr const char* kPictureLibrariesPlugin = "pictures";

// Whether the plugin is loaded, loading it at the first call: a picture is decoded only when it is.
bool picture_libraries_loaded();

}  // namespace velkoran::gui
