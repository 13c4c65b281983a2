// tamrel-probe: looks into a first-family game folder. Lists the block archives and their resources,
// shows the chunks and entries of a mult file, writes a frame, a picture or a mask as PNG, and checks
// that every archived mult file and TIFF picture reads cleanly.

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "platform/log.h"

namespace {

namespace fs = std::filesystem;
using tamrel::mult::MultEntry;
using tamrel::mult::MultReader;

// Printed to stdout for -h or --help, and to stderr with exit status 2 on bad arguments.
constexpr const char* kUsage =
    "usage: tamrel-probe [-v] GAME_DIR                 list the block archives and their resources\n"
    "       tamrel-probe [-v] GAME_DIR --check         read every mult file and TIFF picture, report "
    "failures\n"
    "       tamrel-probe [-v] GAME_DIR NAME            a mult file: its chunks and entries;\n"
    "                                                  a TIFF picture: written as PNG\n"
    "       tamrel-probe [-v] GAME_DIR NAME CHUNK ENTRY  one frame of a mult file, written as PNG\n"
    "options: -o FILE   the PNG file to write (default: the resource's file name with .png, a frame's\n"
    "                   with -CHUNK-ENTRY.png, in the working directory)\n"
    "         --mask    write a TIFF as an 8-bit mask instead of a colour picture\n"
    "         -v        debug log lines\n";

enum class Kind { Tiff, Mult, Other };

// The TIFF test comes first: "II" with 42 as a little-endian 16-bit value, or "MM" with it
// big-endian. Only blobs at least a mult header long are tried as mult files, and only those the
// reader opens count as Mult. Everything else is Other.
Kind kind_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                              (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42)))
        return Kind::Tiff;
    if (bytes.size() >= tamrel::mult::kHeaderSizeBytes) {
        MultReader reader(std::make_unique<tamrel::mult::MemoryBlobSource>(bytes));
        if (reader.open()) return Kind::Mult;
    }
    return Kind::Other;
}

// Any type other than the two known constants prints as "plain".
const char* type_name(std::int32_t type) {
    if (type == tamrel::mult::kEntryTypeAnim) return "ANIM";
    if (type == tamrel::mult::kEntryTypeLink) return "link";
    return "plain";
}

// Writes 4-byte BGRA pixels as an RGBA PNG.
bool write_bgra_png(const fs::path& path, const tamrel::DecodedImage& image) {
    // Bytes 0 and 2 of each pixel swap places: B=10, G=20, R=30, A=255 becomes 30, 20, 10, 255.
    // The i + 3 bound skips a trailing partial pixel, which is left zero.
    std::vector<std::uint8_t> rgba(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        rgba[i] = image.pixels[i + 2];
        rgba[i + 1] = image.pixels[i + 1];
        rgba[i + 2] = image.pixels[i];
        rgba[i + 3] = image.pixels[i + 3];
    }
    // The row stride is width x 4 bytes. stbi_write_png returns 0 on failure, which turns into
    // false here.
    return stbi_write_png(path.c_str(), image.width, image.height, 4, rgba.data(), image.width * 4) != 0;
}

bool write_mask_png(const fs::path& path, const tamrel::MaskImage& mask) {
    // One byte per pixel, so the stride equals the width.
    return stbi_write_png(path.c_str(), mask.width, mask.height, 1, mask.values.data(), mask.width) != 0;
}

// The last component of a resource name, with '\' and '/' both separating.
std::string file_stem(std::string_view name) {
    // Either separator ends the directory part, and the last dot starts the extension:
    // "GFX\ROOM.TIF" gives "ROOM". A dot at position 0 is kept, so ".tif" stays ".tif". An empty
    // result, as for a name ending in a slash, becomes "resource".
    const std::size_t slash = name.find_last_of("\\/");
    std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) base.resize(dot);
    return base.empty() ? std::string("resource") : base;
}

std::optional<std::int32_t> parse_int(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text is rejected if it is empty, has trailing characters, or is outside the int32 range.
    // Since the base is 10, "0x10" stops at 'x' and is rejected.
    if (end == text || *end != '\0' || value < -2147483648L || value > 2147483647L) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

int list_archives(const tamrel::ResourceManager& resources) {
    // Slots that have no archive return null and are skipped, so the block numbers printed can
    // have gaps.
    for (std::size_t block = 0; block < resources.archive_slots(); ++block) {
        if (const tamrel::RssArchive* archive = resources.archive(static_cast<std::int32_t>(block)))
            std::printf("block %zu: %s (%u records)\n", block, archive->name.c_str(), archive->entry_count);
    }
    std::printf("%-60s %10s %10s %5s\n", "name", "offset", "size", "block");
    for (const tamrel::RssIndexEntry& entry : resources.index())
        std::printf("%-60s %10u %10u %5d\n", entry.name.c_str(), entry.offset, entry.size, entry.block);
    std::printf("%zu resources\n", resources.index().size());
    return 0;
}

int list_mult(MultReader& reader) {
    // A chunk load failure only warns; the listing goes on with whatever was read.
    if (!reader.load_all_chunks()) std::printf("warning: not every chunk could be read\n");
    std::printf("%u chunks\n", reader.chunk_count());
    // Chunks are numbered from 1 through chunk_count inclusive.
    for (std::uint32_t chunk = 1; chunk <= reader.chunk_count(); ++chunk) {
        const auto number = static_cast<std::int32_t>(chunk);
        const int declared = reader.entry_count(number);
        std::printf("chunk %u: %d entries declared\n", chunk, declared);
        // The walk stops at the first null entry rather than at the declared count, so the output
        // shows both the declared count and the entries that can actually be read.
        for (std::int32_t position = 0;; ++position) {
            const MultEntry* entry = reader.entry(number, position);
            if (entry == nullptr) break;
            std::printf("  %3d %-24s %-5s size %-7d", position, entry->name.c_str(), type_name(entry->type),
                        entry->size);
            if (entry->type == tamrel::mult::kEntryTypeLink) {
                std::printf(" -> chunk %d entry %d", entry->link_chunk, entry->link_index);
            } else if (entry->type == tamrel::mult::kEntryTypeAnim) {
                std::printf(" %dx%d at (%g, %g)", entry->width, entry->height, entry->offset_x,
                            entry->offset_y);
            }
            for (const std::string& text : entry->texts)
                std::printf(" \"%s\"", text.c_str());
            std::printf("\n");
        }
    }
    return 0;
}

int write_frame(MultReader& reader, std::int32_t chunk, std::int32_t position, const fs::path& out) {
    // A null result is reported as a missing entry or a broken link, and the tool exits with 1.
    const MultEntry* entry = reader.resolve_entry(chunk, position);
    if (entry == nullptr) {
        std::fprintf(stderr, "tamrel-probe: no entry %d in chunk %d (or a broken link)\n", position, chunk);
        return 1;
    }
    // Decoding throws on bad frame data. The exception is caught, printed, and turned into exit
    // status 1.
    try {
        const tamrel::DecodedImage image =
            tamrel::decode_entry_to_bgra(*entry, reader.palette().data(), reader.palette().size());
        if (!write_bgra_png(out, image)) {
            std::fprintf(stderr, "tamrel-probe: cannot write %s\n", out.c_str());
            return 1;
        }
        std::printf("%s: frame %s (%dx%d) of chunk %d entry %d\n", out.c_str(), entry->name.c_str(),
                    image.width, image.height, entry->chunk, entry->index);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamrel-probe: %s\n", e.what());
        return 1;
    }
}

// as_mask chooses the 8-bit mask decoder. Otherwise the bytes are decoded as a colour picture.
// Either decode failure exits with 1 before anything is written.
int write_tiff(const std::vector<std::uint8_t>& bytes, bool as_mask, const fs::path& out) {
    if (as_mask) {
        const std::optional<tamrel::MaskImage> mask = tamrel::decode_mask_tiff(bytes.data(), bytes.size());
        if (!mask) {
            std::fprintf(stderr, "tamrel-probe: not a readable mask\n");
            return 1;
        }
        if (!write_mask_png(out, *mask)) {
            std::fprintf(stderr, "tamrel-probe: cannot write %s\n", out.c_str());
            return 1;
        }
        std::printf("%s: mask %dx%d\n", out.c_str(), mask->width, mask->height);
        return 0;
    }
    const std::optional<tamrel::DecodedImage> image = tamrel::decode_tiff_bgra(bytes.data(), bytes.size());
    if (!image) {
        std::fprintf(stderr, "tamrel-probe: not a readable TIFF picture\n");
        return 1;
    }
    if (!write_bgra_png(out, *image)) {
        std::fprintf(stderr, "tamrel-probe: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: picture %dx%d\n", out.c_str(), image->width, image->height);
    return 0;
}

// Reads every archived resource that is a mult file or a TIFF picture, decoding each ANIM frame.
int check_all(tamrel::ResourceManager& resources) {
    std::size_t mults = 0, tiffs = 0, others = 0, failures = 0;
    for (int position = 0; position < static_cast<int>(resources.index().size()); ++position) {
        const std::string name = resources.index()[static_cast<std::size_t>(position)].name;
        const std::optional<std::vector<std::uint8_t>> bytes = resources.read_blob(position);
        resources.trim();  // one blob at a time, however large the game
        if (!bytes) {
            std::printf("FAIL %s: cannot read the blob\n", name.c_str());
            ++failures;
            continue;
        }
        // Each resource counts toward one kind. A single mult file can add several failures: one
        // for unreadable chunks, and one for each ANIM entry that throws.
        switch (kind_of(*bytes)) {
            case Kind::Tiff:
                ++tiffs;
                if (!tamrel::decode_tiff_bgra(bytes->data(), bytes->size())) {
                    std::printf("FAIL %s: TIFF picture does not decode\n", name.c_str());
                    ++failures;
                }
                break;
            case Kind::Mult: {
                ++mults;
                MultReader reader(std::make_unique<tamrel::mult::MemoryBlobSource>(*bytes));
                if (!reader.load_all_chunks()) {
                    std::printf("FAIL %s: not every chunk could be read\n", name.c_str());
                    ++failures;
                }
                // Entries are walked even after load_all_chunks fails, so the frames that can
                // still be read are checked.
                for (std::uint32_t chunk = 1; chunk <= reader.chunk_count(); ++chunk) {
                    for (std::int32_t i = 0;; ++i) {
                        const MultEntry* entry = reader.entry(static_cast<std::int32_t>(chunk), i);
                        if (entry == nullptr) break;
                        // Only ANIM entries carry frames to decode; link and plain entries are
                        // skipped.
                        if (entry->type != tamrel::mult::kEntryTypeAnim) continue;
                        try {
                            tamrel::decode_entry_to_bgra(*entry, reader.palette().data(),
                                                         reader.palette().size());
                        } catch (const std::exception& e) {
                            std::printf("FAIL %s: chunk %u entry %d (%s): %s\n", name.c_str(), chunk, i,
                                        entry->name.c_str(), e.what());
                            ++failures;
                        }
                    }
                }
                break;
            }
            case Kind::Other:
                ++others;
                break;
        }
    }
    std::printf("%zu resources: %zu mult, %zu TIFF, %zu other; %zu failure(s)\n", resources.index().size(),
                mults, tiffs, others, failures);
    // Any failure gives exit status 1, which lets scripts test the result.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    fs::path out;
    bool as_mask = false;
    bool check = false;
    // Options may appear anywhere among the positional arguments. "-o" with no value after it
    // falls through to the unknown-option branch, while a lone "-" counts as a positional
    // argument.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "--mask") {
            as_mask = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "-v") {
            velkoran::set_log_level(velkoran::LogLevel::Debug);
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "tamrel-probe: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            positional.emplace_back(arg);
        }
    }
    // Valid forms are 1, 2 or 4 positional arguments. Three would give a chunk with no entry.
    // --check only works with the game folder alone.
    if (positional.empty() || positional.size() == 3 || positional.size() > 4 ||
        (check && positional.size() != 1)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    const fs::path game_dir = positional[0];
    if (!fs::is_directory(game_dir)) {
        std::fprintf(stderr, "tamrel-probe: %s is not a folder\n", game_dir.c_str());
        return 1;
    }
    tamrel::ResourceManager resources;
    if (!resources.open(game_dir)) return 1;
    // --check runs before the single-argument listing; the check above guarantees that only the
    // folder was given.
    if (check) return check_all(resources);
    if (positional.size() == 1) return list_archives(resources);

    const std::string& name = positional[1];
    // The name is looked up in the archives and then as a loose file, as the error message says.
    const std::optional<std::vector<std::uint8_t>> bytes = resources.LoadResource(name);
    if (!bytes) {
        std::fprintf(stderr, "tamrel-probe: %s is neither in the archives nor a loose file\n", name.c_str());
        return 1;
    }
    const Kind kind = kind_of(*bytes);
    // Four positional arguments: a non-numeric chunk or entry is a usage error (exit 2), and a
    // blob that is not a mult file exits with 1. --mask has no effect on this path.
    if (positional.size() == 4) {
        const std::optional<std::int32_t> chunk = parse_int(positional[2].c_str());
        const std::optional<std::int32_t> entry = parse_int(positional[3].c_str());
        if (!chunk || !entry) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (kind != Kind::Mult) {
            std::fprintf(stderr, "tamrel-probe: %s is not a mult file\n", name.c_str());
            return 1;
        }
        // The default name joins the stem, chunk and entry: "GFX/INTRO.MLT" with chunk 2, entry 5
        // gives "INTRO-2-5.png" in the working directory.
        if (out.empty())
            out = file_stem(name) + "-" + std::to_string(*chunk) + "-" + std::to_string(*entry) + ".png";
        MultReader reader(std::make_unique<tamrel::mult::MemoryBlobSource>(*bytes));
        return write_frame(reader, *chunk, *entry, out);
    }
    // Two positional arguments: a mult file is listed, a TIFF is written as PNG, and any other
    // blob is reported with its size and exit status 0.
    switch (kind) {
        case Kind::Mult: {
            MultReader reader(std::make_unique<tamrel::mult::MemoryBlobSource>(*bytes));
            return list_mult(reader);
        }
        case Kind::Tiff:
            // "ROOM.TIF" defaults to "ROOM.png" in the working directory unless -o was given.
            if (out.empty()) out = file_stem(name) + ".png";
            return write_tiff(*bytes, as_mask, out);
        case Kind::Other:
            break;
    }
    std::printf("%s: %zu bytes, neither a mult file nor a TIFF picture\n", name.c_str(), bytes->size());
    return 0;
}
