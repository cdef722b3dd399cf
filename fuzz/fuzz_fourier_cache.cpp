// Any bytes as a Fourier cache file.
#include "datafile/coefficient_cache.h"
#include "fourier/fourier_eval.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velka_fuzz::prepare_process();
    static const std::string file = velka_fuzz::scratch_path("device.sim.fft2dbin");
    velka_fuzz::write_input(file, data, size);
    Fourier2D records[kNumTableQuantities];
    if (read_fourier_cache(file, records)) {
        // What was accepted must be usable by the evaluation.
        for (const Fourier2D& r : records) (void)fourier2d_value(0.1, 0.2, &r);
    }
    for (Fourier2D& r : records) release_fourier2d(r);
    return 0;
}
