#include "datafile/model_set.h"

#include "datafile_fixture.h"
#include "fourier/fourier_fit.h"

using namespace velka;

namespace {

using namespace datafile_test;

class ModelSetRelease : public DataFileTest {};

// After a load and both release steps the tracked allocators hold exactly
// what they held before, for every kind of file and for failed loads.
TEST_F(ModelSetRelease, ReleaseReturnsEverythingALoadTook) {
    const struct {
        std::string name;
        bool function_file;
    } files[] = {{"fet_full.sim", false},
                 {"fet_sections.sim", false},
                 {"fet_small8.sim", false},
                 {"fet_functions.fcf", true}};
    for (const auto& f : files) {
        const std::string path = dir.copy_example(f.name);
        for (int pass = 0; pass < 2; ++pass) {  // without, then with the caches
            release_cosine_tables();
            const AllocatorCounters g0 = guarded_allocator_counters();
            const AllocatorCounters f0 = field_allocator_counters();
            auto set = std::make_unique<ModelSet>();
            const LoadStatus r =
                f.function_file ? read_function_file(*set, path.c_str(), "dut")
                                : read_simulation_file(*set, path.c_str(), "dut",
                                                       SimulationReadOptions{kUnsetCif});
            ASSERT_EQ(r, LoadStatus::kLoaded) << f.name << all_errors();
            EXPECT_GT(guarded_allocator_counters().live_bytes, g0.live_bytes);
            release_model_set_fields(*set);
            release_model_set_fourier(*set);
            // The cosine tables of the last fit belong to the process, not to the set.
            release_cosine_tables();
            EXPECT_EQ(guarded_allocator_counters().live_bytes, g0.live_bytes) << f.name;
            EXPECT_EQ(guarded_allocator_counters().live_blocks, g0.live_blocks) << f.name;
            EXPECT_EQ(field_allocator_counters().live_bytes, f0.live_bytes) << f.name;
            EXPECT_EQ(field_allocator_counters().live_blocks, f0.live_blocks) << f.name;
        }
    }
    // A load that fails half-way leaves nothing behind either.
    const std::string broken = dir.write_file(
        "broken.sim", simulation_text("", "", "INTRINSIC_FFT_2D\nx\nN = 2 = 2\n"));
    const AllocatorCounters g0 = guarded_allocator_counters();
    const AllocatorCounters f0 = field_allocator_counters();
    auto set = std::make_unique<ModelSet>();
    EXPECT_EQ(read_simulation_file(*set, broken.c_str(), "dut", SimulationReadOptions{kUnsetCif}),
              LoadStatus::kFailed);
    release_model_set_fields(*set);
    release_model_set_fourier(*set);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, g0.live_blocks);
    EXPECT_EQ(field_allocator_counters().live_blocks, f0.live_blocks);
}

}  // namespace
