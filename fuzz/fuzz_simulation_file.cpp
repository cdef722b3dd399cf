// Any bytes as a device data file, loaded as the registry loads it: as a
// simulation file, or as a function-coefficient file when it has no format
// line. Caches written by a successful load are removed again.
#include <memory>

#include "datafile/function_file_reader.h"
#include "datafile/model_set.h"
#include "datafile/model_set_defaults.h"
#include "datafile/simulation_file_reader.h"
#include "fuzz_support.h"

using namespace velka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velka_fuzz::prepare_process();
    static const std::string file = velka_fuzz::scratch_path("device.sim");
    velka_fuzz::write_input(file, data, size);
    auto set = std::make_unique<ModelSet>();
    // Only a crash, a hang or a fatal diagnostic counts, not the outcome.
    const SimulationReadOptions options{kDefaultCif};
    if (read_simulation_file(*set, file.c_str(), "fuzz", options) == LoadStatus::kNotThisFormat)
        static_cast<void>(read_function_file(*set, file.c_str(), "fuzz"));
    release_model_set_fields(*set);
    release_model_set_fourier(*set);
    for (const char* suffix : {".fft2dbin", "3dsplbin", "3doptsplbin"})
        velka_fuzz::remove_file(file + suffix);
    return 0;
}
