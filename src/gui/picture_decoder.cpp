#include "gui/picture_decoder.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "gui/picture_libraries_plugin.h"
#include "platform/byte_reader.h"
#include "platform/log.h"
#include "platform/readable_text.h"

namespace velkoran::gui {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A progressive JPEG may hold a scan for every coefficient band of every component; real files have
// about ten. Thousands of tiny scans only cost time.
constexpr int kMaxJpegScans = 500;
// Damaged-data warnings libjpeg recovers from; past this many the file is given up.
constexpr int kMaxJpegWarnings = 100;
// Every scan of a progressive JPEG walks all the blocks of its components again, however little it codes:
// a scan costs its blocks times (its band's coefficients + kJpegBlockVisit). The scans together may cost
// kJpegScanWorkPerBlock times the picture's blocks, or kJpegScanWorkFloor for a small one. libjpeg's own
// progressions cost 225-290 a block and a baseline file 80; hundreds of scans of one coefficient each,
// which a 1.4 MB 4096x4096 file can hold, cost over 8,000 and took 1.5 s to decode.
constexpr std::uint64_t kJpegBlockVisit = 16;
constexpr std::uint64_t kJpegScanWorkPerBlock = 384;
constexpr std::uint64_t kJpegScanWorkFloor = std::uint64_t{1} << 22;

std::nullopt_t refuse(std::string_view source, const char* reason) {
    log(LogLevel::Error, "gui-host: Failed to decode image '%s': %s", loggable_name(source).c_str(), reason);
    return std::nullopt;
}

std::nullopt_t refuse_size(std::string_view source, std::uint64_t width, std::uint64_t height) {
    const std::string reason = "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                               " is larger than " + std::to_string(kMaxPictureSide) + "x" +
                               std::to_string(kMaxPictureSide);
    return refuse(source, reason.c_str());
}

bool side_allowed(std::uint64_t side) {
    return side > 0 && side <= static_cast<std::uint64_t>(kMaxPictureSide);
}

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() > sizeof kPngSignature &&
           std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Takes RGBA rows from the top and keeps them at the fitted size: each kept pixel is the alpha-weighted
// mean of the source pixels that fall on it, so only one row of sums is held beside the result.
class RowScaler {
  public:
    RowScaler(std::int32_t width, std::int32_t height, PictureFit out)
        : width_(width), height_(height), copy_(out.width == width && out.height == height) {
        picture_.width = out.width;
        picture_.height = out.height;
        picture_.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
        if (copy_) return;
        sums_.assign(static_cast<std::size_t>(out.width) * 4, 0);
        column_of_.resize(static_cast<std::size_t>(width));
        columns_in_.assign(static_cast<std::size_t>(out.width), 0);
        for (std::int32_t x = 0; x < width; ++x) {
            column_of_[x] = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * out.width / width);
            ++columns_in_[column_of_[x]];
        }
    }

    void add_row(const std::uint8_t* row) {
        if (rows_ >= height_) return;
        if (copy_) {
            std::memcpy(picture_.rgba.data() + static_cast<std::size_t>(rows_) * width_ * 4, row,
                        static_cast<std::size_t>(width_) * 4);
            ++rows_;
            return;
        }
        for (std::int32_t x = 0; x < width_; ++x, row += 4) {
            std::uint64_t* sum = &sums_[static_cast<std::size_t>(column_of_[x]) * 4];
            const std::uint32_t alpha = row[3];
            sum[0] += row[0] * alpha;
            sum[1] += row[1] * alpha;
            sum[2] += row[2] * alpha;
            sum[3] += alpha;
        }
        ++rows_;
        ++bucket_rows_;
        if (rows_ == height_ || static_cast<std::int64_t>(rows_) * picture_.height / height_ != out_row_)
            flush();
    }

    bool complete() const { return rows_ == height_; }
    Picture take() { return std::move(picture_); }

  private:
    void flush() {
        std::uint8_t* out = picture_.rgba.data() + static_cast<std::size_t>(out_row_) * picture_.width * 4;
        for (std::size_t x = 0; x < columns_in_.size(); ++x, out += 4) {
            std::uint64_t* sum = &sums_[x * 4];
            const std::uint64_t count = static_cast<std::uint64_t>(columns_in_[x]) * bucket_rows_;
            const std::uint64_t alpha = sum[3];
            for (int c = 0; c < 3; ++c)
                out[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha);
            out[3] = count == 0 ? 0 : static_cast<std::uint8_t>((alpha + count / 2) / count);
            sum[0] = sum[1] = sum[2] = sum[3] = 0;
        }
        bucket_rows_ = 0;
        ++out_row_;
    }

    std::int32_t width_;
    std::int32_t height_;
    bool copy_;
    Picture picture_;
    std::int32_t rows_ = 0;
    std::int32_t bucket_rows_ = 0;
    std::int64_t out_row_ = 0;
    std::vector<std::uint64_t> sums_;
    std::vector<std::int32_t> column_of_;
    std::vector<std::uint32_t> columns_in_;
};

// --- PNG ----------------------------------------------------------------------------------------------

// libpng reports errors by longjmp: everything that owns memory lives here, outside the frame that calls
// setjmp, so the jump skips no destructor.
struct PngJob {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    PictureFit fit;
    char error[160] = "";
    std::uint32_t declared_width = 0;
    std::uint32_t declared_height = 0;
    bool too_large = false;
    std::vector<std::uint8_t> rows;
    std::vector<png_bytep> row_pointers;
    std::optional<RowScaler> scaler;
};

void png_read_bytes(png_structp png, png_bytep out, std::size_t count) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (count > job->bytes.size() - job->position) png_error(png, "file is truncated");
    std::memcpy(out, job->bytes.data() + job->position, count);
    job->position += count;
}

// libpng names the chunk an error is in ahead of the message, four units each a letter or "[XX]" (the
// byte's hex), then ": ". Such a name, "[20]is[20]" for " is ", reads as nothing: it is given back as the
// bytes it stands for between quotes, printable ASCII as it is and any other byte (the quote and the
// backslash too) as \xNN, as the log shows bytes elsewhere. Any other message is kept.
std::string readable_png_message(std::string_view message) {
    constexpr std::size_t kNameBytes = 4;
    std::string name;
    std::size_t at = 0;
    const auto hex_digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const auto hex_value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    while (name.size() < kNameBytes && at < message.size()) {
        const char c = message[at];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            name.push_back(c);
            ++at;
        } else if (c == '[' && at + 3 < message.size() && hex_digit(message[at + 1]) &&
                   hex_digit(message[at + 2]) && message[at + 3] == ']') {
            name.push_back(static_cast<char>(hex_value(message[at + 1]) * 16 + hex_value(message[at + 2])));
            at += 4;
        } else {
            break;
        }
    }
    if (name.size() != kNameBytes || !message.substr(at).starts_with(": ")) return std::string(message);
    std::string shown = "chunk '";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\') {
            shown.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown + "'" + std::string(message.substr(at));
}

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s",
                  readable_png_message(message != nullptr ? message : "").c_str());
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

bool run_png(PngJob& job, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &job, png_read_bytes);
    // Text, colour profiles and the like are never shown: not decompressed either.
    static constexpr png_byte kSkipped[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
    png_read_info(png, info);
    job.declared_width = png_get_image_width(png, info);
    job.declared_height = png_get_image_height(png, info);
    if (!side_allowed(job.declared_width) || !side_allowed(job.declared_height)) {
        job.too_large = true;
        return false;
    }
    const auto width = static_cast<std::int32_t>(job.declared_width);
    const auto height = static_cast<std::int32_t>(job.declared_height);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        png_error(png, "unexpected layout");

    job.scaler.emplace(width, height, fitted_size(width, height, job.fit));
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    if (passes > 1) {
        // Each pass fills in more pixels of rows read before: the whole picture is needed at once.
        job.rows.resize(row_bytes * static_cast<std::size_t>(height));
        job.row_pointers.resize(static_cast<std::size_t>(height));
        for (std::int32_t y = 0; y < height; ++y)
            job.row_pointers[y] = job.rows.data() + row_bytes * static_cast<std::size_t>(y);
        png_read_image(png, job.row_pointers.data());
        for (std::int32_t y = 0; y < height; ++y)
            job.scaler->add_row(job.row_pointers[y]);
    } else {
        job.rows.resize(row_bytes);
        for (std::int32_t y = 0; y < height; ++y) {
            png_read_row(png, job.rows.data(), nullptr);
            job.scaler->add_row(job.rows.data());
        }
    }
    return true;
}

std::optional<Picture> decode_png(std::span<const std::uint8_t> bytes, std::string_view source,
                                  PictureFit fit) {
    PngJob job;
    job.bytes = bytes;
    job.fit = fit;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_ignore_warning);
    if (png == nullptr) return refuse(source, "libpng failed to start");
    png_infop info = png_create_info_struct(png);
    const bool done = info != nullptr && run_png(job, png, info);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (job.too_large) return refuse_size(source, job.declared_width, job.declared_height);
    if (!done || !job.scaler || !job.scaler->complete()) {
        return refuse(source, job.error[0] != '\0' ? job.error : "no pixels");
    }
    return job.scaler->take();
}

// --- JPEG ---------------------------------------------------------------------------------------------

// As for PNG: libjpeg leaves by longjmp, so what owns memory lives outside the frame that calls setjmp.
struct JpegJob {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX] = "";
    int warnings = 0;
    std::uint64_t scan_work_limit = 0;
    std::uint64_t scan_work = 0;
    int scans_counted = 0;
    PictureFit fit;
    bool too_large = false;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgba;
    std::optional<RowScaler> scaler;
};

JpegJob& job_of(j_common_ptr info) {
    return *static_cast<JpegJob*>(info->client_data);
}

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    JpegJob& job = job_of(info);
    if (info->err->msg_code == JERR_NO_BACKING_STORE) {
        std::snprintf(job.error, sizeof job.error, "decoding would take more than %ld MiB",
                      kMaxJpegWorkBytes >> 20);
    } else {
        (*info->err->format_message)(info, job.error);
    }
    std::longjmp(job.jump, 1);
}

[[noreturn]] void jpeg_fail_with(j_common_ptr info, const char* reason) {
    JpegJob& job = job_of(info);
    std::snprintf(job.error, sizeof job.error, "%s", reason);
    std::longjmp(job.jump, 1);
}

void jpeg_message(j_common_ptr info, int level) {
    if (level < 0 && ++job_of(info).warnings > kMaxJpegWarnings)
        jpeg_fail_with(info, "too much damaged data");
}

std::uint64_t blocks_of(const jpeg_component_info& component) {
    return static_cast<std::uint64_t>(component.width_in_blocks) * component.height_in_blocks;
}

// Called as each scan begins and between its rows.
void jpeg_progress(j_common_ptr common) {
    const auto info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxJpegScans) jpeg_fail_with(common, "too many scans");
    JpegJob& job = job_of(common);
    if (info->input_scan_number == job.scans_counted) return;
    job.scans_counted = info->input_scan_number;
    const std::uint64_t band = info->Se >= info->Ss ? static_cast<std::uint64_t>(info->Se - info->Ss) + 1 : 1;
    for (int i = 0; i < info->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        if (info->cur_comp_info[i] != nullptr)
            job.scan_work += blocks_of(*info->cur_comp_info[i]) * (band + kJpegBlockVisit);
    }
    if (job.scan_work > job.scan_work_limit)
        jpeg_fail_with(common, "its scans would take too long to decode");
}

// CMYK as Photoshop writes it (inverted, marked by the Adobe segment) or plain.
void cmyk_to_rgba(const std::uint8_t* cmyk, std::uint8_t* rgba, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgba += 4) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgba[c] = static_cast<std::uint8_t>(ink * k / 255u);
        }
        rgba[3] = 0xFF;
    }
}

bool run_jpeg(JpegJob& job, std::span<const std::uint8_t> bytes) {
    if (setjmp(job.jump)) return false;
    jpeg_create_decompress(&job.info);
    // libjpeg holds a progressive picture's coefficients whole; past this it would need a backing store,
    // which this build has not, and it stops.
    job.info.mem->max_memory_to_use = kMaxJpegWorkBytes;
    job.info.progress = &job.progress;
    jpeg_mem_src(&job.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&job.info, TRUE);
    if (!side_allowed(job.info.image_width) || !side_allowed(job.info.image_height)) {
        job.too_large = true;
        return false;
    }
    std::uint64_t blocks = 0;
    for (int i = 0; i < job.info.num_components; ++i)
        blocks += blocks_of(job.info.comp_info[i]);
    job.scan_work_limit = std::max(blocks * kJpegScanWorkPerBlock, kJpegScanWorkFloor);
    const auto width = static_cast<std::int32_t>(job.info.image_width);
    const auto height = static_cast<std::int32_t>(job.info.image_height);
    const PictureFit kept = fitted_size(width, height, job.fit);
    // libjpeg scales by 1/2, 1/4 or 1/8 almost for free while it decodes; the rest is left to the scaler.
    unsigned denominator = 1;
    while (denominator < 8 &&
           (job.info.image_width + denominator * 2 - 1) / (denominator * 2) >=
               static_cast<unsigned>(kept.width) &&
           (job.info.image_height + denominator * 2 - 1) / (denominator * 2) >=
               static_cast<unsigned>(kept.height)) {
        denominator *= 2;
    }
    job.info.scale_num = 1;
    job.info.scale_denom = denominator;
    const bool cmyk = job.info.jpeg_color_space == JCS_CMYK || job.info.jpeg_color_space == JCS_YCCK;
    job.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&job.info);
    const auto out_width = static_cast<std::int32_t>(job.info.output_width);
    const auto out_height = static_cast<std::int32_t>(job.info.output_height);
    if (job.info.output_components != 4 || out_width < kept.width || out_height < kept.height) {
        jpeg_fail_with(reinterpret_cast<j_common_ptr>(&job.info), "unexpected layout");
    }
    job.scaler.emplace(out_width, out_height, kept);
    job.row.resize(static_cast<std::size_t>(out_width) * 4);
    if (cmyk) job.rgba.resize(job.row.size());
    while (job.info.output_scanline < job.info.output_height) {
        JSAMPROW row = job.row.data();
        if (jpeg_read_scanlines(&job.info, &row, 1) != 1) break;
        if (cmyk) {
            cmyk_to_rgba(job.row.data(), job.rgba.data(), static_cast<std::size_t>(out_width),
                         job.info.saw_Adobe_marker != 0);
        }
        job.scaler->add_row(cmyk ? job.rgba.data() : job.row.data());
    }
    return true;
}

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> bytes, std::string_view source,
                                   PictureFit fit) {
    if (bytes.size() > 0xFFFFFFFFu) return refuse(source, "file too large");
    JpegJob job;
    job.fit = fit;
    job.info.client_data = &job;
    job.info.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = jpeg_fail;
    job.errors.emit_message = jpeg_message;
    job.progress.progress_monitor = jpeg_progress;
    const bool done = run_jpeg(job, bytes);
    const std::uint64_t declared_width = job.info.image_width;
    const std::uint64_t declared_height = job.info.image_height;
    jpeg_destroy_decompress(&job.info);
    if (job.too_large) return refuse_size(source, declared_width, declared_height);
    if (!done || !job.scaler || !job.scaler->complete()) {
        return refuse(source, job.error[0] != '\0' ? job.error : "no pixels");
    }
    return job.scaler->take();
}

// --- TGA ----------------------------------------------------------------------------------------------

// TGA, uncompressed true colour only (image type 2, 24 or 32 bits per pixel, no colour map):
//   u8 id length, u8 colour-map type (0), u8 image type (2), 5 bytes colour-map spec, u16 x origin,
//   u16 y origin, u16 width, u16 height, u8 bits per pixel, u8 descriptor (bit 5: rows from the top),
//   then the id, then width x height pixels in B, G, R[, A] order, rows from the bottom unless bit 5.
std::optional<Picture> decode_tga(std::span<const std::uint8_t> bytes, std::string_view source,
                                  PictureFit fit) {
    ByteReader reader(bytes);
    std::uint8_t id_length = 0;
    std::uint8_t colour_map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t bits = 0;
    std::uint8_t descriptor = 0;
    reader.read_u8(id_length);
    reader.read_u8(colour_map_type);
    reader.read_u8(image_type);
    reader.skip(5 + 4);
    reader.read_u16(width);
    reader.read_u16(height);
    reader.read_u8(bits);
    reader.read_u8(descriptor);
    reader.skip(id_length);
    if (reader.failed() || colour_map_type != 0 || image_type != 2 || (bits != 24 && bits != 32)) {
        return refuse(source, "not a PNG, JPEG or uncompressed 24/32-bit TGA picture");
    }
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        return refuse(source, "TGA picture size out of range");
    }
    const std::size_t pixel_bytes = bits / 8;
    const std::size_t row_bytes = pixel_bytes * width;
    if (reader.remaining() / row_bytes < height) return refuse(source, "TGA picture is truncated");

    RowScaler scaler(width, height, fitted_size(width, height, fit));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    const std::uint8_t* in = bytes.data() + reader.position();
    const bool top_first = (descriptor & 0x20) != 0;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = in + (top_first ? y : height - 1 - y) * row_bytes;
        std::uint8_t* out = rgba.data();
        for (std::size_t x = 0; x < width; ++x, row += pixel_bytes, out += 4) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = pixel_bytes == 4 ? row[3] : 0xFF;
        }
        scaler.add_row(rgba.data());
    }
    return scaler.take();
}

}  // namespace

PictureFit fitted_size(std::int32_t width, std::int32_t height, PictureFit fit) {
    if (fit.width <= 0 || fit.height <= 0 || width <= 0 || height <= 0 || fit.width >= width ||
        fit.height >= height) {
        return {width, height};
    }
    // Scale by the larger of the two ratios, so both sides still reach the box; round up.
    const std::int64_t w = width;
    const std::int64_t h = height;
    if (static_cast<std::int64_t>(fit.width) * h >= static_cast<std::int64_t>(fit.height) * w) {
        return {fit.width, static_cast<std::int32_t>(std::min<std::int64_t>(h, (h * fit.width + w - 1) / w))};
    }
    return {static_cast<std::int32_t>(std::min<std::int64_t>(w, (w * fit.height + h - 1) / h)), fit.height};
}

std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes, std::string_view source,
                                      PictureFit fit) {
    if (is_png(bytes) || is_jpeg(bytes)) {
        // libpng and libjpeg come with a plugin, loaded at the first such picture.
        if (!picture_libraries_loaded()) return refuse(source, "no PNG and JPEG decoder (libpng, libjpeg)");
        return is_png(bytes) ? decode_png(bytes, source, fit) : decode_jpeg(bytes, source, fit);
    }
    return decode_tga(bytes, source, fit);
}

}  // namespace velkoran::gui
