// Any bytes as a function-coefficient file.
#include <memory>

#include "datafile/function_file_reader.h"
#include "datafile/model_set.h"
#include "fuzz_support.h"

using namespace velka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velka_fuzz::prepare_process();
    static const std::string file = velka_fuzz::scratch_path("device.fcf");
    velka_fuzz::write_input(file, data, size);
    auto set = std::make_unique<ModelSet>();
    // Only a crash, a hang or a fatal diagnostic counts, not the outcome.
    static_cast<void>(read_function_file(*set, file.c_str(), "fuzz"));
    release_model_set_fields(*set);
    release_model_set_fourier(*set);
    return 0;
}
