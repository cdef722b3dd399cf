// Writes seed inputs for the cache fuzz targets: loads each data file given
// on the command line (in a folder of its own) so that its caches are
// written there. Usage: make_cache_seeds FILE...
#include <cstdio>
#include <memory>

#include "datafile/model_set.h"
#include "datafile/model_set_defaults.h"
#include "datafile/simulation_file_reader.h"
#include "fuzz_support.h"

using namespace velka;

int main(int argc, char** argv) {
    velka_fuzz::prepare_process();
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        auto set = std::make_unique<ModelSet>();
        if (read_simulation_file(*set, argv[i], "seed", SimulationReadOptions{kDefaultCif}) !=
            LoadStatus::kLoaded) {
            std::fprintf(stderr, "make_cache_seeds: %s did not load\n", argv[i]);
            ++failures;
        }
        release_model_set_fields(*set);
        release_model_set_fourier(*set);
    }
    return failures ? 1 : 0;
}
