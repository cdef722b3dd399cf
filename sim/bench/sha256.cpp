/*
 * Computes SHA-256 incrementally. update keeps a partial block in pending_ and passes whole
 * 64-byte blocks to compress, which runs either the x86 SHA-instruction routine or the portable
 * one. finish pads the tail, compresses it and writes the 32-byte digest from state_. The routine
 * is chosen once per object at construction, and the processor is queried once per process. Both
 * routines keep state_ in the same order, so finish reads it the same way.
 */
#include "bench/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// The instruction routine is compiled only for x86-64. Elsewhere processor_has_sha always answers
// false.
#define VELKA_SHA_EXTENSIONS 1
#else
#define VELKA_SHA_EXTENSIONS 0
#endif

namespace sim::bench {

namespace {

constexpr std::size_t kBlockBytes = 64;

constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

// n must be 1 to 31, since n = 0 would shift by 32; the callers pass only fixed values from 2 to
// 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Example: bytes 01 02 03 04 give 0x01020304, whatever the host's byte order.
std::uint32_t load_big_endian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// For each block: expand 16 words into a 64-word schedule, run 64 rounds on copies of the state,
// then add them back. A count of zero leaves the state unchanged.
void compress_portable(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks,
                       std::size_t count) {
    for (std::size_t b = 0; b < count; ++b, blocks += kBlockBytes) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_big_endian(blocks + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], bb = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                     ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            // The comma operator sequences left to right, so each variable takes its neighbour's
            // old value before that neighbour is overwritten.
            h = g, g = f, f = e, e = d + t1;
            d = c, c = bb, bb = a, a = t1 + t2;
        }
        state[0] += a, state[1] += bb, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

#if VELKA_SHA_EXTENSIONS
// Both CPUID queries must succeed, and all three features are required because compress_extensions
// is compiled for exactly these instructions.
bool processor_has_sha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b >> 29) & 1u;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1u, sse41 = (c >> 19) & 1u;
    return sha && ssse3 && sse41;
}

// The state held as the instructions want it: ABEF and CDGH. Each group of
// four rounds adds its four schedule words and constants, two rounds per
// instruction; the schedule extends itself four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_extensions(
    std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t count) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // state_ is loaded as words 0 to 3 and 4 to 7, then rearranged. The reverse steps after the
    // loop restore the plain order, so finish and the portable routine read state_ alike.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (std::size_t b = 0; b < count; ++b, blocks += kBlockBytes) {
        // The starting state is saved for the add after each block's 64 rounds.
        const __m128i abef_start = abef, cdgh_start = cdgh;
        __m128i w[4];
        // Sixteen groups of four rounds make 64. w is a ring of four vectors holding the last
        // sixteen schedule words. Groups 0 to 3 load the block; later groups compute group g in
        // place from groups g-4, g-3, g-2 and g-1.
        for (int g = 0; g < 16; ++g) {
            __m128i& words = w[g % 4];
            if (g < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_swap);
            } else {
                const __m128i& previous = w[(g + 3) % 4];
                const __m128i with_w7 = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(g + 1) % 4]),
                                                      _mm_alignr_epi8(previous, w[(g + 2) % 4], 4));
                words = _mm_sha256msg2_epu32(with_w7, previous);
            }
            // kRoundConstants is 16-byte aligned and steps in 16 bytes, which the aligned load
            // requires.
            __m128i input = _mm_add_epi32(
                words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
            // Each instruction does two rounds. The shuffle moves the group's upper two words down
            // for the second pair.
            input = _mm_shuffle_epi32(input, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, input);
        }
        abef = _mm_add_epi32(abef, abef_start);
        cdgh = _mm_add_epi32(cdgh, cdgh_start);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), hgfe);
}
#else
bool processor_has_sha() { return false; }
#endif

}  // namespace

// A function-local static, so CPUID runs once, on first use.
bool Sha256::has_sha_extensions() {
    static const bool has = processor_has_sha();
    return has;
}

// Only Engine::kFastest on a processor with the instructions uses them; any other engine always
// uses the portable routine.
Sha256::Sha256(Engine engine)
    : state_(kInitialState), extensions_(engine == Engine::kFastest && has_sha_extensions()) {}

void Sha256::compress(const std::uint8_t* blocks, std::size_t count) {
#if VELKA_SHA_EXTENSIONS
    if (extensions_) {
        compress_extensions(state_, blocks, count);
        return;
    }
#endif
    compress_portable(state_, blocks, count);
}

// Example: with 60 bytes pending, an update of 10 takes 4 to fill and compress a block. The other
// 6 are too few for a whole block, so they become the new pending bytes. total_bytes_ counts
// everything for the length in finish.
void Sha256::update(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    total_bytes_ += bytes;
    if (pending_bytes_ > 0) {
        const std::size_t take = std::min(bytes, kBlockBytes - pending_bytes_);
        std::memcpy(pending_.data() + pending_bytes_, p, take);
        pending_bytes_ += take, p += take, bytes -= take;
        // The block is still short of 64 bytes, so it waits for more input.
        if (pending_bytes_ < kBlockBytes) return;
        compress(pending_.data(), 1);
        pending_bytes_ = 0;
    }
    const std::size_t whole = bytes / kBlockBytes;
    if (whole > 0) compress(p, whole);
    p += whole * kBlockBytes, bytes -= whole * kBlockBytes;
    std::memcpy(pending_.data(), p, bytes);
    pending_bytes_ = bytes;
}

Sha256::Digest Sha256::finish() {
    // Padding: a one bit, zeros, and the message length in bits (big-endian)
    // in the last eight bytes of the final block.
    const std::uint64_t bits = total_bytes_ * 8;
    // Example: 55 pending bytes plus 0x80 plus the 8 length bytes fill exactly one block, while 56
    // need two. An empty message gives one block with 0x80 and a zero length.
    std::array<std::uint8_t, 2 * kBlockBytes> tail{};
    std::memcpy(tail.data(), pending_.data(), pending_bytes_);
    tail[pending_bytes_] = 0x80;
    const std::size_t blocks = pending_bytes_ + 1 + 8 <= kBlockBytes ? 1 : 2;
    // The length goes in the last eight bytes of the last used block, least significant byte last.
    for (int i = 0; i < 8; ++i)
        tail[blocks * kBlockBytes - 1 - static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(bits >> (8 * i));
    compress(tail.data(), blocks);
    Digest out{};
    // Each state word is written most significant byte first, four bytes per word.
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    return out;
}

}  // namespace sim::bench
