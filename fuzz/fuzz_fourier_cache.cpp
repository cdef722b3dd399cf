// Any bytes as a Fourier cache file.
#include <cstdlib>

#include "datafile/coefficient_cache.h"
#include "fourier/fourier_eval.h"
#include "fuzz_support.h"

using namespace velka;

namespace {

FourierHeader header_of(const Fourier2D& r) {
    return {r.N1, r.N2, r.xmin, r.xmax, r.ymin, r.ymax, r.x0, r.x1, r.y0, r.y1, r.fx, r.fy};
}

// Records agree with the headers they carry themselves, and no longer when
// one harmonic count or one range differs.
void check_agreement(const Fourier2D (&records)[kNumTableQuantities]) {
    FourierHeader expected[kNumTableQuantities];
    for (int q = 0; q < kNumTableQuantities; ++q) expected[q] = header_of(records[q]);
    if (!fourier_cache_difference(records, expected).empty()) std::abort();
    expected[kIds].N2 += 1;
    if (fourier_cache_difference(records, expected).empty()) std::abort();
    expected[kIds].N2 -= 1;
    expected[kRd].xmax = expected[kRd].xmax + 1.0;
    if (expected[kRd].xmax != records[kRd].xmax &&
        fourier_cache_difference(records, expected).empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velka_fuzz::prepare_process();
    static const std::string file = velka_fuzz::scratch_path("device.sim.fft2dbin");
    velka_fuzz::write_input(file, data, size);
    Fourier2D records[kNumTableQuantities];
    if (read_fourier_cache(file, records)) {
        // What was accepted must be usable by the evaluation.
        for (const Fourier2D& r : records) (void)fourier2d_value(0.1, 0.2, &r);
        check_agreement(records);
    }
    for (Fourier2D& r : records) release_fourier2d(r);
    return 0;
}
