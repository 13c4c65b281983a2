/*
 * Serialises the five fields as little-endian 32-bit words, then the subtitles byte (21 bytes),
 * then cuts or pads with 0xEE to spec.length.
 */
#include "support/options_file_writer.h"

namespace velkoran::test {

std::vector<std::uint8_t> options_file_bytes(const OptionsFileSpec& spec) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t value : {spec.speech, spec.fx, spec.music, spec.reserved, spec.speed}) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    out.push_back(spec.subtitles);
    out.resize(spec.length, 0xEE);
    return out;
}

}  // namespace velkoran::test
