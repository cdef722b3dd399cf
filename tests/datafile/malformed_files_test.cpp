// The corpus of malformed data files (tests/data/malformed, written by
// tests/data/make_malformed.py): each is loaded as the registry loads a file,
// and must give a clear message and a failed load, or load where the file is
// still valid, without leaving storage behind.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "datafile_fixture.h"
#include "fourier/fourier_fit.h"

using namespace velka;

namespace {

using namespace datafile_test;
namespace fs = std::filesystem;

// Each load tries the two readers in the registry's order.
class MalformedFiles : public DataFileTest {
protected:
    // Simulation file first, function-coefficient file when it is none.
    LoadStatus load_like_the_registry(const std::string& path) {
        // The set is released when this function returns, so a load's storage is freed before the
        // caller compares allocator counts.
        HeldSet set;
        LoadStatus r = read_sim(set, path);
        // Only kNotThisFormat passes the file on to the function-file reader; a failed simulation
        // read is returned as it is.
        if (r == LoadStatus::kNotThisFormat) r = read_function_file(*set, path.c_str(), "dut");
        return r;
    }
};

// What the files that once crashed, hung, loaded a wrong result silently or
// gave a misleading message must say now (a part of the first error).
const std::map<std::string, std::string> kExpectedError = {
    {"first_vgs_nan.sim", "INTRINSIC: line 17: the first Vgs value (nan) is not a finite"},
    {"first_vgs_minus_nan.sim", "INTRINSIC: line 17: the first Vgs value (-nan) is not a"},
    {"first_vgs_upper_nan.sim", "INTRINSIC: line 17: the first Vgs value (nan) is not a"},
    {"first_vgs_inf.sim", "INTRINSIC: line 17: the first Vgs value (inf) is not a"},
    {"first_vgs_overflow.sim", "INTRINSIC: line 17: the first Vgs value (inf) is not a"},
    {"first_vgs_3e38.sim", "INTRINSIC: line 17: no other line has the first line's Vgs (3e+38)"},
    {"first_vgs_hex.sim", "INTRINSIC: line 17: no other line has the first line's Vgs (8)"},
    {"extrinsic_rg_nan.sim", "EXTRINSIC: line 3: Rg = nan is not a finite number."},
    {"extrinsic_lg_inf.sim", "EXTRINSIC: line 6: Lg = inf is not a finite number."},
    {"extrinsic_cif_1e300.sim", "EXTRINSIC: line 7: Cif = 1e+300 is out of range"},
    {"delay_tau_nan.sim", "DELAY: line 11: tau = nan is not a finite number."},
    {"temperature_cth_1e300.sim", "TEMPERATURE: line 16: Cth = 1e+300 is out of range"},
    {"structure_vbreak_inf.sim", "STRUCTURE: line 9: vbreak = inf is not a finite number."},
    {"table_ids_3e38.sim", "INTRINSIC: the spline fit of Ids overflows single precision"},
    {"table_ids_minus_3e38.sim", "INTRINSIC: the spline fit of Ids overflows single precision"},
    {"scale_default_n_overflow.sim", "SCALE: line 30: default_n = inf is out of range"},
    {"scale_default_w_tiny.sim", "SCALE: line 30: default_w = 1e-300 is out of range"},
    {"scale_factor_nan.sim", "SCALE table_n: line 34: scale factor 18 (nan) is not a finite"},
    {"function_coeff_1e308.fcf", "FUNC_COEFF_IDS: line 460: value 1e+308 is out of range"},
    {"function_knots_repeated.fcf",
     "Cgs spline coefficients: line 13: Vgs values do not increase (value 2 is 0 after 0)."},
    {"function_scale_1e300.fcf", "SCALE_N: line 436: value 1e+300 is out of range"},
    {"intrinsic_later_block_other_vds.sim",
     "INTRINSIC: line 22: Vds 1.5 differs from Vds value 2 of the grid (1)"},
    {"intrinsic_later_block_nan_vds.sim",
     "INTRINSIC: line 26: Vds nan differs from Vds value 2 of the grid (1)"},
    {"intrinsic_vgs_repeated.sim",
     "INTRINSIC: line 25: Vgs values do not increase (value 3 is 0 after 0)."},
    {"intrinsic_line_count.sim",
     "dut: n_vgs*n_vds!=n_all. Not a valid sim file! " /* then the path */},
    {"ids_temp_later_block_other_vds.sim",
     "IDS_TEMP: line 37: Vds 1.5 differs from Vds value 2 of the grid (1)"},
    {"ids_temp_later_block_other_vgs.sim",
     "IDS_TEMP: line 37: Vgs -0.5 differs from Vgs value 1 of the grid (-1)"},
    {"ids_temp_line_count.sim", "IDS_TEMP: lines 30 to 40: 11 data lines are not nt x nvgs x"},
    {"smooth2d_later_row_other_vds.sim",
     "INTRINSIC_SPLINE_2D_SMOOTH: line 39: Vds 1.25 differs from Vds value 2 of the grid"},
    {"smooth3d_later_block_other_vds.sim",
     "INTRINSIC_SPLINE_3D_SMOOTH: line 42: Vds 2.5 differs from Vds value 3 of the grid"},
};

TEST_F(MalformedFiles, EachFailsCleanlyOrLoads) {
    int checked = 0;
    // Every entry of the corpus folder under VELKA_TEST_DATA_DIR is loaded once.
    for (const auto& entry : fs::directory_iterator(fs::path(VELKA_TEST_DATA_DIR) / "malformed")) {
        const std::string name = entry.path().filename().string();
        const std::string path = (dir.path() / name).string();
        // The reader writes caches next to the file it reads (see FullExampleFillsEveryPart), so a
        // copy in the scratch folder leaves the corpus folder unchanged.
        fs::copy_file(entry.path(), path);
        clear_messages();
        // Cosine tables belong to the process, not to the set; releasing them before the counts
        // are taken and again after the load keeps them out of the comparison.
        release_cosine_tables();
        const AllocatorCounters g0 = guarded_allocator_counters();
        const AllocatorCounters f0 = field_allocator_counters();
        const LoadStatus r = load_like_the_registry(path);
        release_cosine_tables();
        // A name containing "_loads" marks a file that is still valid and must load; every other
        // file must fail with at least one error.
        if (name.find("_loads") != std::string::npos) {
            EXPECT_EQ(r, LoadStatus::kLoaded) << name << ": " << all_errors();
        } else {
            EXPECT_EQ(r, LoadStatus::kFailed) << name;
            EXPECT_FALSE(errors().empty()) << name;
            const auto expected = kExpectedError.find(name);
            // Only files listed in kExpectedError have their text checked, and it is the first
            // error, not the last, that must contain it.
            if (expected != kExpectedError.end() && !errors().empty()) {
                EXPECT_NE(errors()[0].find(expected->second), std::string::npos)
                    << name << ": " << errors()[0];
            }
        }
        // Equal live block counts show the load, failed or not, left no guarded or field storage
        // once its set was released.
        EXPECT_EQ(guarded_allocator_counters().live_blocks, g0.live_blocks) << name;
        EXPECT_EQ(field_allocator_counters().live_blocks, f0.live_blocks) << name;
        ++checked;
    }
    // The floor of 70 keeps the test from passing on an empty or moved corpus folder.
    EXPECT_GE(checked, 70);
}

// Only regular files are read (links are followed): a folder, a pipe without
// a writer or an endless device is refused at once with the reason, never
// read until the end that does not come.
TEST_F(MalformedFiles, OnlyRegularFilesAreOpened) {
    // Each odd path ends in .sim, so only its kind can cause the refusal: a folder, a pipe with no
    // writer, links to an endless device.
    const fs::path folder = dir.path() / "dev.sim";
    fs::create_directory(folder);
    const fs::path fifo = dir.path() / "pipe.sim";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero_link = dir.path() / "zero.sim";
    fs::create_symlink("/dev/zero", zero_link);
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {folder, "It is a folder, not a regular file"},
        {dir.path() / "missing.sim", "No such file"},
        {fifo, "It is not a regular file (a pipe, socket or device)"},
        {"/dev/zero", "It is not a regular file (a pipe, socket or device)"},
        {"/dev/urandom", "It is not a regular file (a pipe, socket or device)"},
        {zero_link, "It is not a regular file (a pipe, socket or device)"},
    };
    // Each refused path gives exactly one error: the open message, the path and the reason.
    for (const auto& c : cases) {
        clear_messages();
        EXPECT_EQ(load_like_the_registry(c.path.string()), LoadStatus::kFailed);
        EXPECT_EQ(errors(), std::vector<std::string>{"dut: Cannot open simulation file: " +
                                                     c.path.string() + ". " + c.reason + "."});
    }
    // A link to a regular file is read through.
    const fs::path real = dir.path() / "complete.sim";
    fs::copy_file(fs::path(VELKA_TEST_DATA_DIR) / "malformed" / "complete_loads.sim", real);
    const fs::path link = dir.path() / "link.sim";
    fs::create_symlink(real, link);
    clear_messages();
    EXPECT_EQ(load_like_the_registry(link.string()), LoadStatus::kLoaded) << all_errors();
}

}  // namespace
