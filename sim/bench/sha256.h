// SHA-256 (FIPS 180-4) of byte streams, for the data-file digest in every
// output's provenance. Written here rather than taken from a crypto library:
// that library's start-up (mapping and relocating it) cost every run of the
// bench several milliseconds, more than hashing a data file. Uses the
// processor's SHA extensions where it has them, plain arithmetic elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::bench {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;
    enum class Engine {
        kFastest,   // the SHA extensions when the processor has them
        kPortable,  // plain 32-bit arithmetic
    };

    explicit Sha256(Engine engine = Engine::kFastest);

    void update(const void* data, std::size_t bytes);
    // The digest of everything given; the object is spent afterwards.
    Digest finish();

    // True when kFastest uses the processor's SHA extensions.
    static bool has_sha_extensions();

private:
    void compress(const std::uint8_t* blocks, std::size_t count);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_bytes_ = 0;
    std::uint64_t total_bytes_ = 0;
    bool extensions_ = false;
};

}  // namespace sim::bench
