// libpng's and libjpeg's functions as the picture decoder calls them, each forwarded to the plugin
// "velkoran-pictures", loaded at the first picture. The decoder asks picture_libraries_loaded() before it
// starts on a picture; past that the table is there (the plugin is never unloaded). These definitions stay inside the program (its link
// leaves its static libraries' symbols unexported): the libraries' own callers in the process (libtiff,
// FreeType, the plugin) bind to the libraries themselves.
#include <atomic>
#include <cstdlib>

#include "gui/picture_libraries_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::gui {
namespace {

// The table the plugin loader last answered with; the calls on a picture take it from here, not from the
// loader, whose lock is held while another plugin loads.
std::atomic<const PictureLibrariesPlugin*> g_loaded{nullptr};

const PictureLibrariesPlugin* load_picture_libraries() {
    const PictureLibrariesPlugin* table = load_plugin_table<PictureLibrariesPlugin>(
        kPictureLibrariesPlugin, "PNG and JPEG pictures (libpng, libjpeg)");
    if (table != nullptr) g_loaded.store(table, std::memory_order_release);
    return table;
}

// The decoder's calls follow a picture_libraries_loaded() that answered true. Another caller of the
// libraries in a program of ours (a test's picture writer) loads the plugin here, and cannot go on
// without it.
const PictureLibrariesPlugin& loaded() {
    const PictureLibrariesPlugin* table = g_loaded.load(std::memory_order_acquire);
    if (table == nullptr) table = load_picture_libraries();
    if (table == nullptr) std::abort();
    return *table;
}

}  // namespace

bool picture_libraries_loaded() {
    return load_picture_libraries() != nullptr;
}

}  // namespace velkoran::gui

using velkoran::gui::loaded;

extern "C" {

png_structp png_create_read_struct(png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn,
                                   png_error_ptr warn_fn) {
    return loaded().create_read_struct(version, error_ptr, error_fn, warn_fn);
}

png_infop png_create_info_struct(png_const_structrp png) {
    return loaded().create_info_struct(png);
}

void png_destroy_read_struct(png_structpp png, png_infopp info, png_infopp end_info) {
    loaded().destroy_read_struct(png, info, end_info);
}

void png_error(png_const_structrp png, png_const_charp message) {
    loaded().error(png, message);
    std::abort();  // libpng's error handling never returns
}

void png_longjmp(png_const_structrp png, int value) {
    loaded().longjmp(png, value);
    std::abort();
}

jmp_buf* png_set_longjmp_fn(png_structrp png, png_longjmp_ptr longjmp_fn, size_t size) {
    return loaded().set_longjmp_fn(png, longjmp_fn, size);
}

png_voidp png_get_error_ptr(png_const_structrp png) {
    return loaded().get_error_ptr(png);
}

png_voidp png_get_io_ptr(png_const_structrp png) {
    return loaded().get_io_ptr(png);
}

png_uint_32 png_get_image_width(png_const_structrp png, png_const_inforp info) {
    return loaded().get_image_width(png, info);
}

png_uint_32 png_get_image_height(png_const_structrp png, png_const_inforp info) {
    return loaded().get_image_height(png, info);
}

size_t png_get_rowbytes(png_const_structrp png, png_const_inforp info) {
    return loaded().get_rowbytes(png, info);
}

void png_set_read_fn(png_structrp png, png_voidp io, png_rw_ptr read) {
    loaded().set_read_fn(png, io, read);
}

void png_set_keep_unknown_chunks(png_structrp png, int keep, png_const_bytep chunks, int count) {
    loaded().set_keep_unknown_chunks(png, keep, chunks, count);
}

void png_read_info(png_structrp png, png_inforp info) {
    loaded().read_info(png, info);
}

void png_set_strip_16(png_structrp png) {
    loaded().set_strip_16(png);
}

void png_set_expand(png_structrp png) {
    loaded().set_expand(png);
}

void png_set_gray_to_rgb(png_structrp png) {
    loaded().set_gray_to_rgb(png);
}

void png_set_add_alpha(png_structrp png, png_uint_32 filler, int flags) {
    loaded().set_add_alpha(png, filler, flags);
}

int png_set_interlace_handling(png_structrp png) {
    return loaded().set_interlace_handling(png);
}

void png_read_update_info(png_structrp png, png_inforp info) {
    loaded().read_update_info(png, info);
}

void png_read_row(png_structrp png, png_bytep row, png_bytep display_row) {
    loaded().read_row(png, row, display_row);
}

void png_read_image(png_structrp png, png_bytepp image) {
    loaded().read_image(png, image);
}

struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* errors) {
    return loaded().std_error(errors);
}

void jpeg_CreateDecompress(j_decompress_ptr info, int version, size_t size) {
    loaded().create_decompress(info, version, size);
}

void jpeg_destroy_decompress(j_decompress_ptr info) {
    loaded().destroy_decompress(info);
}

void jpeg_mem_src(j_decompress_ptr info, const unsigned char* buffer, unsigned long size) {
    loaded().mem_src(info, buffer, size);
}

int jpeg_read_header(j_decompress_ptr info, boolean require_image) {
    return loaded().read_header(info, require_image);
}

boolean jpeg_start_decompress(j_decompress_ptr info) {
    return loaded().start_decompress(info);
}

JDIMENSION jpeg_read_scanlines(j_decompress_ptr info, JSAMPARRAY lines, JDIMENSION count) {
    return loaded().read_scanlines(info, lines, count);
}

}  // extern "C"
