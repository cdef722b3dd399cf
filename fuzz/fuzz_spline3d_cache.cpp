// Any bytes as a three-dimensional spline cache file.
#include "datafile/coefficient_cache.h"
#include "fuzz_support.h"
#include "spline/spline3d.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velka_fuzz::prepare_process();
    static const std::string file = velka_fuzz::scratch_path("device.sim3dsplbin");
    velka_fuzz::write_input(file, data, size);
    Spline3D spline;
    if (read_spline3d_cache(file, spline)) {
        // What was accepted must be usable by the evaluation.
        (void)spline3d_value(0.1, 0.2, 25.0, &spline);
        (void)spline3d_dz(0.1, 0.2, 25.0, &spline);
    }
    release_spline3d(spline);
    return 0;
}
