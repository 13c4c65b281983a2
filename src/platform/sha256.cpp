/*
 * Computes the SHA-256 digest of a byte buffer in one call and returns it as 64 lowercase hex
 * digits. sha256_hex feeds each full 64-byte block of the input to compress, which folds it into
 * an eight-word running hash. It then builds the padded tail in a local buffer and compresses one
 * or two more blocks. The hash lives on the caller's stack, so no state is kept between calls.
 */
#include "platform/sha256.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velkoran {

namespace {

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// `n` must lie between 1 and 31, because a shift by 32 is undefined; every call here passes a
// constant in that range.
constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// The first byte is the highest, since the standard reads message words big-endian whatever the
// machine's byte order.
std::uint32_t load_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Expands the block's 16 words into a 64-word schedule and runs 64 rounds over working copies of
// `hash`. It then adds the results back into `hash` word by word, wrapping modulo 2^32.
void compress(std::array<std::uint32_t, 8>& hash, const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

}  // namespace

std::string sha256_hex(const void* data, std::size_t size) {
    std::array<std::uint32_t, 8> hash = kInitialHash;
    const auto* bytes = static_cast<const std::uint8_t*>(data);

    const std::size_t full_blocks = size / 64;
    for (std::size_t i = 0; i < full_blocks; ++i)
        compress(hash, bytes + 64 * i);

    // The tail, 0x80, zeros and the bit length (big-endian) fill one block, or two when fewer than nine
    // bytes of the last one are free.
    std::uint8_t tail[128] = {};
    const std::size_t rest = size % 64;
    if (rest != 0) std::memcpy(tail, bytes + 64 * full_blocks, rest);
    tail[rest] = 0x80;
    // For example, size 60 leaves rest 60 and puts 0x80 at tail[60]. Since 60 is at least 56, the
    // eight length bytes cannot end by byte 64, so tail_size is 128 and the length 480 fills
    // tail[120..127].
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bit_length = static_cast<std::uint64_t>(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
    compress(hash, tail);
    if (tail_size == 128) compress(hash, tail + 64);

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(64, '0');
    // Each word gives eight digits, highest nibble first, so the text follows the digest's
    // big-endian byte order.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            hex[8 * i + j] = kDigits[(hash[i] >> (28 - 4 * j)) & 0xF];
    return hex;
}

}  // namespace velkoran
