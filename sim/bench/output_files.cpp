#include "bench/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VELKA_SHA_EXTENSIONS 1
#else
#define VELKA_SHA_EXTENSIONS 0
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace sim::bench {

namespace {

constexpr const char* kStandardOutput = "-";

// Writes all of `content` to an open descriptor. False with errno set.
bool write_all(int fd, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes to an existing file that is not a regular one (a FIFO, a device),
// without creating, truncating or replacing it.
bool write_in_place(const std::string& path, const std::string& content, std::string& error) {
    // Non-blocking open: a FIFO nobody reads fails at once instead of
    // waiting for ever; writing then blocks as usual.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + " for writing: " +
                (errno == ENXIO ? std::string("no process reads it") : std::strerror(errno));
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool ok = write_all(fd, content);
    const int write_errno = errno;
    if (::close(fd) != 0 || !ok) {
        error = "cannot write " + path + ": " + std::strerror(ok ? errno : write_errno);
        return false;
    }
    return true;
}

// What an output name leads to: its target (symlinks followed; the name
// itself when nothing exists there yet) and whether that is a regular file
// or a new name, i.e. something a write replaces.
struct OutputTarget {
    std::filesystem::path path;
    bool replaced = true;  // regular file or new name
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

OutputTarget output_target(const std::string& name) {
    OutputTarget t;
    std::error_code ec;
    t.path = std::filesystem::weakly_canonical(name, ec);
    if (ec) t.path = std::filesystem::absolute(name, ec);
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        t.exists = true;
        t.replaced = S_ISREG(st.st_mode);
        t.device = st.st_dev;
        t.inode = st.st_ino;
    }
    return t;
}

bool same_file(const OutputTarget& a, const OutputTarget& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.path == b.path;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error) {
    const std::filesystem::path dir =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    const std::string temp(name.data());
    if (!write_all(fd, content)) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::close(fd);
        std::remove(temp.c_str());
        return false;
    }
    // Files are created private by mkstemp; give them the usual permissions.
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot rename " + temp + " to " + path.string() + ": " + ec.message();
        std::remove(temp.c_str());
        return false;
    }
    return true;
}


bool write_output(const std::string& name, const std::string& content, std::string& error) {
    if (name == kStandardOutput) {
        if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() ||
            std::fflush(stdout) != 0) {
            error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const OutputTarget target = output_target(name);
    if (target.exists && !target.replaced) return write_in_place(name, content, error);
    return write_file_atomically(target.path, content, error);
}

bool check_output_names(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                        std::string& error) {
    std::vector<OutputTarget> targets;
    for (const NamedPath& out : outputs) targets.push_back(out.path == kStandardOutput ? OutputTarget{}
                                                                                       : output_target(out.path));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path == kStandardOutput) continue;
        for (const NamedPath& in : inputs) {
            if (same_file(targets[i], output_target(in.path))) {
                error = outputs[i].option + " " + outputs[i].path + " names the input " + in.option +
                        in.path + "; choose another output file";
                return false;
            }
        }
        if (!targets[i].replaced) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[j].path != kStandardOutput && same_file(targets[i], targets[j])) {
                error = outputs[j].option + " and " + outputs[i].option + " both name " +
                        outputs[i].path + ": one output would be lost";
                return false;
            }
        }
    }
    return true;
}

bool prepare_plot_folder(const std::string& dir, std::string& error) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        error = "--plot " + dir + " exists and is not a folder";
        return false;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "--plot " + dir + ": cannot create the folder: " + ec.message();
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = "--plot " + dir + ": the folder cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// SHA-256 (FIPS 180-4) of the data files for the provenance lines, done here
// rather than through a crypto library: linking one costs every run of the
// bench its start-up (relocations, initialisers, megabytes of code) for the
// one digest. The processor's SHA instructions do the rounds where present,
// the plain rounds below elsewhere; both give the same digest.

constexpr std::size_t kShaBlockBytes = 64;
using ShaState = std::array<std::uint32_t, 8>;

constexpr ShaState kShaInitialState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

alignas(16) constexpr std::uint32_t kShaRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The compression function on whole 64-byte blocks, word by word.
void sha_blocks_plain(ShaState& state, const unsigned char* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += kShaBlockBytes) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = load_big_endian(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 =
                rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 =
                rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + sum1 + choice + kShaRoundConstants[t] + w[t];
            const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = sum0 + majority;
            h = g, g = f, f = e, e = d + t1;
            d = c, c = b, b = a, a = t1 + t2;
        }
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

#if VELKA_SHA_EXTENSIONS
bool cpu_has_sha_instructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3_sse41 = (ecx & bit_SSSE3) && (ecx & bit_SSE4_1);
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3_sse41 && (ebx & bit_SHA);
}

// The same compression with the SHA instructions: the state as the halves
// ABEF and CDGH, four message words and two double rounds per step, the
// next four words of the schedule from the four before.
__attribute__((target("sha,ssse3,sse4.1"))) void sha_blocks_extension(ShaState& state,
                                                                      const unsigned char* data,
                                                                      std::size_t blocks) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i dcba = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0xB1);  // CDAB
    const __m128i hgfe = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4)), 0x1B);  // EFGH
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; blocks > 0; --blocks, data += kShaBlockBytes) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i words[4];
        for (int i = 0; i < 4; ++i)
            words[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        // Unrolled whole, so that the four message words stay in registers.
#pragma GCC unroll 16
        for (int step = 0; step < 16; ++step) {
            const __m128i wk = _mm_add_epi32(
                words[step & 3],
                _mm_load_si128(reinterpret_cast<const __m128i*>(kShaRoundConstants + 4 * step)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            if (step < 12) {
                __m128i next = _mm_sha256msg1_epu32(words[step & 3], words[(step + 1) & 3]);
                next = _mm_add_epi32(next,
                                     _mm_alignr_epi8(words[(step + 3) & 3], words[(step + 2) & 3], 4));
                words[step & 3] = _mm_sha256msg2_epu32(next, words[(step + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

// A running digest: bytes in any pieces, whole blocks compressed as they
// fill.
class Sha256 {
public:
    explicit Sha256(bool portable) {
#if VELKA_SHA_EXTENSIONS
        static const bool extension = cpu_has_sha_instructions();
        if (extension && !portable) blocks_ = &sha_blocks_extension;
#else
        (void)portable;
#endif
    }

    void add(const unsigned char* data, std::size_t size) {
        total_bytes_ += size;
        if (pending_ > 0) {
            const std::size_t take = std::min(size, kShaBlockBytes - pending_);
            std::memcpy(block_.data() + pending_, data, take);
            pending_ += take, data += take, size -= take;
            if (pending_ < kShaBlockBytes) return;
            blocks_(state_, block_.data(), 1);
            pending_ = 0;
        }
        const std::size_t whole = size / kShaBlockBytes;
        if (whole > 0) blocks_(state_, data, whole);
        data += whole * kShaBlockBytes, size -= whole * kShaBlockBytes;
        std::memcpy(block_.data(), data, size);
        pending_ = size;
    }

    // The padding (a one bit, zeros, the length in bits) and the digest as
    // lower-case hex.
    std::string hex() {
        const std::uint64_t bits = total_bytes_ * 8;
        unsigned char tail[2 * kShaBlockBytes] = {0x80};
        const std::size_t pad = (pending_ < 56 ? 56 : 120) - pending_;
        for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        add(tail, pad + 8);
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (const std::uint32_t word : state_)
            for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kHex[(word >> shift) & 15]);
        return text;
    }

private:
    void (*blocks_)(ShaState&, const unsigned char*, std::size_t) = &sha_blocks_plain;
    ShaState state_ = kShaInitialState;
    std::array<unsigned char, kShaBlockBytes> block_{};
    std::size_t pending_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// A file open for reading, closed when it goes.
struct ReadDescriptor {
    explicit ReadDescriptor(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    const int fd;
};

// Bytes read at a time for a digest: a buffer that stays in the cache,
// left uninitialised (every byte hashed is one read() wrote).
constexpr std::size_t kShaReadChunk = std::size_t{1} << 16;

}  // namespace

std::string sha256_hex(const void* data, std::size_t size, bool portable) {
    Sha256 digest(portable);
    digest.add(static_cast<const unsigned char*>(data), size);
    return digest.hex();
}

std::string file_sha256(const std::filesystem::path& path, std::string& error) {
    const ReadDescriptor file(path);
    if (file.fd < 0) {
        error = "cannot read " + path.string();
        return {};
    }
    Sha256 digest(false);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kShaReadChunk]);
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.get(), kShaReadChunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path.string() + ": " + std::strerror(errno);
            return {};
        }
        digest.add(buffer.get(), static_cast<std::size_t>(n));
    }
    return digest.hex();
}

}  // namespace sim::bench
