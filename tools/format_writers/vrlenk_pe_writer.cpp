/*
 * Writes PE32 files whose sections carry placed data, not code. write_pe32 lays a PeLayout out as
 * DOS header, PE header, optional header, section table and 0x200-aligned raw sections. PeBuilder
 * collects fonts, scene-name blocks and raw patches at virtual addresses, and layout() does three
 * things: it puts the glyphs above every other placement, merges the placements into page-aligned
 * sections, and copies bytes in a fixed order so that patches land last. Addresses that cannot be
 * placed are reported through writer_failure and then skipped. bytes() chains layout() into
 * write_pe32.
 */
#include "format_writers/vrlenk_pe_writer.h"

#include <algorithm>
#include <random>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/writer_failure.h"

namespace velkoran::test {

namespace {

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::size_t kNameSlot = 32;
// 7 chapters x 20 scenes x 32 bytes = 4480.
constexpr std::size_t kNameBlock = 7 * 20 * kNameSlot;
constexpr std::uint32_t kFullOptionalHeader = 224;

// Rounds up to a multiple of alignment, so align_up(0x201, 0x200) is 0x400. The result is cut to
// 32 bits.
std::uint32_t align_up(std::uint64_t value, std::uint32_t alignment) {
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Writes the low 16 bits of value in little-endian order.
void set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    set16(out, at, value);
    set16(out, at + 2, value >> 16);
}

std::vector<std::uint8_t> le32(std::uint32_t value) {
    std::vector<std::uint8_t> out(4);
    set32(out, 0, value);
    return out;
}

// The 224-byte optional header of a GUI program, before it is cut or padded to the layout's size.
std::vector<std::uint8_t> optional_header(const PeLayout& layout, std::uint32_t headers_bytes,
                                          std::uint32_t image_bytes) {
    std::vector<std::uint8_t> out(kFullOptionalHeader, 0);
    set16(out, 0, layout.optional_magic);
    out[2] = 6;  // linker version
    // Offsets follow the PE32 optional header: 28 image base, 32 section alignment, 36 file
    // alignment, 56 SizeOfImage and 60 SizeOfHeaders.
    set32(out, 28, layout.image_base);
    set32(out, 32, kPage);
    set32(out, 36, kFileAlignment);
    set16(out, 40, 4);  // operating system version
    set16(out, 48, 4);  // subsystem version
    set32(out, 56, image_bytes);
    set32(out, 60, headers_bytes);
    set16(out, 68, 2);  // Windows GUI
    // Offsets 72 to 84 are stack reserve, stack commit, heap reserve and heap commit.
    set32(out, 72, 0x100000);
    set32(out, 76, kPage);
    set32(out, 80, 0x100000);
    set32(out, 84, kPage);
    set32(out, 92, 16);  // data directories, all empty
    return out;
}

}  // namespace

std::vector<std::uint8_t> write_pe32(const PeLayout& layout) {
    const std::size_t e = layout.e_lfanew;
    // The section table comes after the 4-byte signature, the 20-byte file header and the declared
    // optional-header size. With e_lfanew 0x80, size 224 and two sections, that is 128 + 24 + 224
    // + 80 = 456 bytes, which rounds up to 512.
    const std::size_t table_at = e + 24 + layout.optional_header_size;
    const std::uint32_t headers_bytes = align_up(table_at + 40 * layout.sections.size(), kFileAlignment);
    // The image spans at least one page. Each section ends at its address plus the larger of its
    // virtual and raw sizes, rounded up to a page.
    std::uint32_t image_bytes = kPage;
    for (const PeSection& section : layout.sections) {
        const std::uint64_t end = std::uint64_t{section.virtual_address} +
                                  std::max<std::uint64_t>(section.virtual_size, section.data.size());
        image_bytes = std::max(image_bytes, align_up(end, kPage));
    }

    std::vector<std::uint8_t> out(headers_bytes, 0);
    out[0] = 'M';
    out[1] = 'Z';
    set32(out, 0x3C, layout.e_lfanew);
    set32(out, e, layout.pe_signature);
    set16(out, e + 4, 0x14C);  // i386
    set16(out, e + 6, layout.section_count.value_or(static_cast<std::uint16_t>(layout.sections.size())));
    set16(out, e + 20, layout.optional_header_size);
    set16(out, e + 22, 0x0103);  // an executable image for a 32-bit machine, no relocations
    const std::vector<std::uint8_t> optional = optional_header(layout, headers_bytes, image_bytes);
    // A declared optional header smaller than 224 bytes cuts the header short. A larger one leaves
    // the extra bytes zero, since out starts zero-filled.
    std::copy_n(optional.begin(), std::min<std::size_t>(optional.size(), layout.optional_header_size),
                out.begin() + static_cast<std::ptrdiff_t>(e + 24));

    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const PeSection& section = layout.sections[i];
        const std::size_t header = table_at + 40 * i;
        // out's size is already 0x200-aligned here, because headers_bytes is aligned and every
        // earlier section was padded.
        const auto raw_offset = static_cast<std::uint32_t>(out.size());
        std::copy_n(section.name.begin(), std::min<std::size_t>(section.name.size(), 8),
                    out.begin() + static_cast<std::ptrdiff_t>(header));
        set32(out, header + 8, section.virtual_size);
        set32(out, header + 12, section.virtual_address);
        set32(out, header + 16, section.raw_size.value_or(static_cast<std::uint32_t>(section.data.size())));
        set32(out, header + 20, section.raw_offset.value_or(raw_offset));
        set32(out, header + 36, 0xC0000040);  // initialised data, readable and writable
        out.insert(out.end(), section.data.begin(), section.data.end());
        // Padding keeps the next section's raw offset aligned. Empty data adds nothing.
        out.resize(align_up(out.size(), kFileAlignment), 0);
    }
    return out;
}

std::vector<std::uint8_t> scene_name_block(const PeSceneNames& names) {
    std::vector<std::uint8_t> block(kNameBlock, 0);
    for (const auto& [where, name] : names) {
        const auto [chapter, scene] = where;
        // An out-of-range chapter or scene is reported and its name dropped.
        if (chapter < 1 || chapter > 7 || scene < 1 || scene > 20) {
            writer_failure("no slot for the name of " + std::to_string(chapter) + "_" +
                           std::to_string(scene));
            continue;
        }
        // (2, 3) starts at (20 + 2) * 32 = 704. A name shorter than 32 bytes is followed by zeros.
        const std::size_t start =
            (std::size_t(chapter) - 1) * 20 * kNameSlot + (std::size_t(scene) - 1) * kNameSlot;
        std::copy_n(name.begin(), std::min(name.size(), kNameSlot),
                    block.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return block;
}

PeBuilder& PeBuilder::put_font(std::uint32_t va, PeFont font) {
    fonts_.push_back(Font{va, std::move(font)});
    return *this;
}

PeBuilder& PeBuilder::put_scene_names(std::uint32_t va, const PeSceneNames& names) {
    names_.push_back(Placement{va, scene_name_block(names)});
    return *this;
}

PeBuilder& PeBuilder::put(std::uint32_t va, std::vector<std::uint8_t> bytes) {
    patches_.push_back(Placement{va, std::move(bytes)});
    return *this;
}

PeBuilder& PeBuilder::put_u32(std::uint32_t va, std::uint32_t value) {
    return put(va, le32(value));
}

// end starts at the image base and grows to the end of every font table (4 header bytes plus 4 per
// glyph), every name block and every patch. Glyphs then pack from that end rounded up to 16, font
// by font in the order they were added, with no gaps. Empty glyphs get 0 and take no space. A font
// at 0x401000 with three glyphs, for example, ends at 0x401010, where its glyphs begin.
std::map<std::uint32_t, std::vector<std::uint32_t>> PeBuilder::glyph_addresses() const {
    std::uint64_t end = image_base_;
    for (const Font& font : fonts_)
        end = std::max<std::uint64_t>(end, font.va + 4 + 4 * std::uint64_t(font.font.glyphs.size()));
    for (const auto* list : {&names_, &patches_}) {
        for (const Placement& placement : *list)
            end = std::max<std::uint64_t>(end, placement.va + std::uint64_t(placement.bytes.size()));
    }
    std::uint64_t next = align_up(end, 16);
    std::map<std::uint32_t, std::vector<std::uint32_t>> addresses;
    for (const Font& font : fonts_) {
        std::vector<std::uint32_t>& list = addresses[font.va];
        for (const std::vector<std::uint8_t>& glyph : font.font.glyphs) {
            list.push_back(glyph.empty() ? 0 : static_cast<std::uint32_t>(next));
            next += glyph.size();
        }
    }
    return addresses;
}

// The addresses are worked out again on every call, so a later put, put_font or put_scene_names
// can move them. An unknown font or an index past its glyphs gives 0.
std::uint32_t PeBuilder::glyph_address(std::uint32_t font_va, std::size_t index) const {
    const auto addresses = glyph_addresses();
    const auto found = addresses.find(font_va);
    if (found == addresses.end() || index >= found->second.size()) return 0;
    return found->second[index];
}

PeLayout PeBuilder::layout() const {
    // Everything placed, in the order it is written: fonts with their tables and glyphs, names, patches.
    std::vector<Placement> placed;
    const auto addresses = glyph_addresses();
    // For each font, its glyphs go in first and its table after them, followed by every name block
    // and then every patch. The copy loop below follows this order, so later placements overwrite
    // earlier ones and patches win.
    for (const Font& font : fonts_) {
        std::vector<std::uint8_t> header = {
            font.font.first,
            font.font.count_byte.value_or(static_cast<std::uint8_t>(font.font.glyphs.size() + 1)), 0, 0};
        set16(header, 2, font.font.missing_advance);
        const std::vector<std::uint32_t>& glyph_vas = addresses.at(font.va);
        for (std::size_t i = 0; i < font.font.glyphs.size(); ++i) {
            const std::vector<std::uint8_t> entry = le32(glyph_vas[i]);
            header.insert(header.end(), entry.begin(), entry.end());
            if (!font.font.glyphs[i].empty()) placed.push_back(Placement{glyph_vas[i], font.font.glyphs[i]});
        }
        placed.push_back(Placement{font.va, std::move(header)});
    }
    placed.insert(placed.end(), names_.begin(), names_.end());
    placed.insert(placed.end(), patches_.begin(), patches_.end());

    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };
    std::vector<Span> spans;
    for (const Placement& placement : placed) {
        if (placement.va < image_base_) {
            writer_failure("bytes at " + std::to_string(placement.va) + " lie below the image base " +
                           std::to_string(image_base_));
            continue;
        }
        const std::uint64_t start = placement.va - image_base_;
        spans.push_back(Span{start, start + placement.bytes.size()});
    }
    // After sorting, a span joins the current group when it starts at most a page past the group's
    // end, and a new group starts at its span rounded down to a page. [0x1000, 0x1100) and
    // [0x2050, 0x2060) merge into [0x1000, 0x2060), while a span at 0x3000 would open a new group.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> groups;
    for (const Span& span : spans) {
        if (!groups.empty() && span.start <= groups.back().end + kPage) {
            groups.back().end = std::max(groups.back().end, span.end);
        } else {
            groups.push_back(Span{span.start / kPage * kPage, span.end});
        }
    }

    PeLayout layout;
    layout.image_base = image_base_;
    for (const Span& group : groups) {
        PeSection section;
        // Only the name differs between the first and later sections, because write_pe32 gives
        // each one the same characteristics.
        section.name = layout.sections.empty() ? ".data" : ".rdata";
        section.virtual_address = static_cast<std::uint32_t>(group.start);
        section.virtual_size = static_cast<std::uint32_t>(group.end - group.start);
        section.data.assign(section.virtual_size, 0);
        layout.sections.push_back(std::move(section));
    }
    for (const Placement& placement : placed) {
        if (placement.va < image_base_) continue;
        const std::uint64_t start = placement.va - image_base_;
        // Every span lies inside its group, so a placement fits wholly in the section that holds
        // its start.
        for (PeSection& section : layout.sections) {
            if (start >= section.virtual_address &&
                start < std::uint64_t{section.virtual_address} + section.virtual_size) {
                std::copy(
                    placement.bytes.begin(), placement.bytes.end(),
                    section.data.begin() + static_cast<std::ptrdiff_t>(start - section.virtual_address));
                break;
            }
        }
    }
    return layout;
}

PeFont random_pe_font(std::uint8_t first, int count, int height, std::uint32_t seed) {
    // A given seed always draws the same sequence, and widths, transparency and colours are drawn
    // in a fixed order. Reordering these calls changes the font for existing seeds.
    std::mt19937 random(seed);
    PeFont font;
    font.first = first;
    font.missing_advance = 5;
    for (int i = 0; i < count; ++i) {
        RlePicture glyph;
        // Widths come out as 4 + 0..5, so 4 to 9. About a third of the pixels are clear, and the
        // rest get a random colour from 0 to 0x7FFF.
        glyph.width = static_cast<std::int32_t>(4 + random() % 6);
        glyph.height = height;
        for (std::int32_t p = 0; p < glyph.width * glyph.height; ++p) {
            const bool clear = random() % 3 == 0;
            glyph.pixels.push_back(clear ? kRleClear : static_cast<std::int32_t>(random() % 0x8000));
        }
        font.glyphs.push_back(write_direct_rle_sprite(glyph));
    }
    return font;
}

std::vector<std::uint8_t> write_menu_executable(std::uint32_t font1_va, const PeFont& font1,
                                                std::uint32_t font2_va, const PeFont& font2,
                                                std::uint32_t scene_names_va, const PeSceneNames& names) {
    // The glyphs of both fonts go after the highest of the three placements, font1's first.
    return PeBuilder()
        .put_font(font1_va, font1)
        .put_font(font2_va, font2)
        .put_scene_names(scene_names_va, names)
        .bytes();
}

}  // namespace velkoran::test
