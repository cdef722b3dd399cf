#include "datafile/coefficient_cache.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "datafile_fixture.h"
#include "fourier/fourier_eval.h"
#include "spline/spline3d.h"

namespace {

using namespace datafile_test;
namespace fs = std::filesystem;

class CoefficientCache : public DataFileTest {};

std::string bytes_of(const std::string& path) { return velka_test::read_text(path); }

template <typename T>
T field_at(const std::string& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

void fill_record(Fourier2D& r, int n1, int n2, double base) {
    r.coefficients.initmem(0, n1, 0, n2);
    r.N1 = n1, r.N2 = n2;
    r.xmin = base + 1, r.xmax = base + 2, r.ymin = base + 3, r.ymax = base + 4;
    r.x0 = base + 5, r.x1 = base + 6, r.y0 = base + 7, r.y1 = base + 8;
    r.fx = base + 9, r.fy = base + 10;
    for (int i = 0; i <= n1; ++i)
        for (int j = 0; j <= n2; ++j) r.coefficients(i, j) = base + 100 * i + j;
}

TEST_F(CoefficientCache, FourierLayoutAndRoundTrip) {
    Fourier2D records[kNumTableQuantities];
    for (int q = 0; q < kNumTableQuantities; ++q) fill_record(records[q], 2, 3, 1000.0 * q);
    const std::string name = (dir.path() / "dev.sim.fft2dbin").string();
    ASSERT_TRUE(write_fourier_cache(name, records));

    // Nine records of 88 + 8 * 12 = 184 bytes, back to back, no header.
    const std::string b = bytes_of(name);
    ASSERT_EQ(b.size(), 9u * 184u);
    const std::size_t second = 184;  // the Cgd record
    EXPECT_EQ(field_at<std::int32_t>(b, second + 0), 2);
    EXPECT_EQ(field_at<std::int32_t>(b, second + 4), 3);
    const double order[10] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(field_at<double>(b, second + 8 + 8 * k), order[k]);
    // Coefficient [i][j] at position i * (N2 + 1) + j.
    EXPECT_EQ(field_at<double>(b, second + 88 + 8 * (1 * 4 + 2)), 1000.0 + 100 + 2);

    Fourier2D back[kNumTableQuantities];
    ASSERT_TRUE(read_fourier_cache(name, back));
    for (int q = 0; q < kNumTableQuantities; ++q) {
        EXPECT_EQ(back[q].N2, 3);
        EXPECT_EQ(back[q].fy, records[q].fy);
        EXPECT_EQ(back[q].coefficients(2, 3), records[q].coefficients(2, 3));
        EXPECT_TRUE(back[q].coefficients.checked);
        release_fourier2d(back[q]);
        release_fourier2d(records[q]);
    }
}

TEST_F(CoefficientCache, Spline3dLayoutAndRoundTrip) {
    Spline3D s;
    s.nx = 2, s.ny = 3, s.nz = 1;
    s.xmin = -1, s.xmax = 1, s.ymin = 0, s.ymax = 3, s.zmin = 20, s.zmax = 80;
    initmem_f1(s.x, 0, 2, 0.0);
    initmem_f1(s.y, 0, 3, 0.0);
    initmem_f1(s.z, 0, 1, 0.0);
    initmem_f6(s.c, 0, 3, 0, 3, 0, 3, 0, 2, 0, 3, 0, 1, 0.0);
    for (int i = 0; i <= 2; ++i) s.x(i) = -1.0f + i;
    for (int j = 0; j <= 3; ++j) s.y(j) = 1.0f * j;
    s.z(0) = 20, s.z(1) = 80;
    ASSERT_EQ(s.c.count(), 1536);  // 4 * 4 * 4 * 3 * 4 * 2
    for (int k = 0; k < 1536; ++k) s.c.data()[k] = 0.5f * k;

    const std::string name = (dir.path() / "dev.sim3dsplbin").string();
    ASSERT_TRUE(write_spline3d_cache(name, s));
    const std::string b = bytes_of(name);
    ASSERT_EQ(b.size(), 12u + 48u + 24u + 24u + 4u + 4u * 9u + 4u * 1536u);
    EXPECT_EQ(field_at<std::int32_t>(b, 4), 3);
    EXPECT_EQ(field_at<double>(b, 12 + 40), 80.0);
    EXPECT_EQ(field_at<std::int32_t>(b, 60 + 24 + 12), 2);         // hi4 = nx
    EXPECT_EQ(field_at<std::int32_t>(b, 108), s.c.size_word());    // size word
    EXPECT_EQ(field_at<float>(b, 112 + 4 * 3), 0.0f);              // first Vds knot
    EXPECT_EQ(field_at<float>(b, 112 + 36 + 4 * 1535), 0.5f * 1535);

    Spline3D back;
    ASSERT_TRUE(read_spline3d_cache(name, back));
    EXPECT_EQ(back.ny, 3);
    EXPECT_EQ(back.zmax, 80.0);
    EXPECT_EQ(back.c.size_word(), s.c.size_word());
    EXPECT_EQ(0, std::memcmp(back.c.data(), s.c.data(), 4 * 1536));
    release_spline3d(back);
    release_spline3d(s);
}

// A cache whose length does not match what it announces is treated as
// absent: the read recomputes it and writes a good one in its place.
TEST_F(CoefficientCache, BadCachesAreRecomputedAndReplaced) {
    const std::string file = dir.write_file(
        "dev.sim", simulation_text("", "", "IDS_TEMP\n0 0 0 1\n0 0 1 2\n0 1 0 3\n0 1 1 4\n"
                                           "50 0 0 1\n50 0 1 2\n50 1 0 3\n50 1 1 5\n"));
    const std::string fft = file + ".fft2dbin", spl = file + "3dsplbin";
    HeldSet reference;
    ASSERT_EQ(read_sim(reference, file), 1) << all_errors();
    const std::string good_fft = bytes_of(fft), good_spl = bytes_of(spl);

    auto mutate = [](std::string bytes, std::size_t at, std::int32_t value) {
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    const struct {
        const char* what;
        std::string fft, spl;
    } cases[] = {
        {"truncated", good_fft.substr(0, good_fft.size() - 8), good_spl.substr(0, 200)},
        {"one byte more", good_fft + "x", good_spl + "x"},
        {"empty", "", ""},
        {"absurd counts", mutate(good_fft, 0, 2000000000), mutate(good_spl, 0, 2000000000)},
        {"negative counts", mutate(good_fft, 4, -3), mutate(good_spl, 8, -1)},
        {"zero harmonics", mutate(good_fft, 0, 0), mutate(good_spl, 60, 1)},  // lo1 = 1
        {"foreign", std::string(good_fft.size(), '\x7f'), std::string(good_spl.size(), '\xff')},
    };
    for (const auto& k : cases) {
        std::ofstream(fft, std::ios::binary) << k.fft;
        std::ofstream(spl, std::ios::binary) << k.spl;
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, file), 1) << k.what << all_errors();
        EXPECT_TRUE(has_info("Writing bin FFT field")) << k.what;
        EXPECT_TRUE(has_info("Writing out 3D spline bin coefficients")) << k.what;
        EXPECT_EQ(bytes_of(fft), good_fft) << k.what;
        EXPECT_EQ(bytes_of(spl), good_spl) << k.what;
    }
    // A directory where the cache belongs is no cache, and cannot be replaced.
    fs::remove(spl);
    fs::create_directory(spl);
    clear_messages();
    HeldSet blocked;
    EXPECT_EQ(read_sim(blocked, file), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "dut: Cannot write bin simulation file: " + spl + ".\n"});
    EXPECT_EQ(blocked->config.source_kind, kSourceUnusable);
}

// Caches are used whatever the data file now says, until they are deleted.
TEST_F(CoefficientCache, StaleCacheIsReusedUntilDeleted) {
    const std::string file = dir.write_file("dev.sim", simulation_text());
    HeldSet first;
    ASSERT_EQ(read_sim(first, file), 1);
    const double old_value = fourier2d_value(-0.5, 1.0, &first->fourier[kCgs]);

    std::string changed = simulation_text();
    changed.replace(changed.find("\n-1 0 "), 6, "\n-1 0 999");  // first Cgs value: 999...
    dir.write_file("dev.sim", changed);
    HeldSet stale;
    ASSERT_EQ(read_sim(stale, file), 1) << all_errors();
    EXPECT_EQ(fourier2d_value(-0.5, 1.0, &stale->fourier[kCgs]), old_value);

    fs::remove(file + ".fft2dbin");
    clear_messages();
    HeldSet fresh;
    ASSERT_EQ(read_sim(fresh, file), 1);
    EXPECT_TRUE(has_info("Writing bin FFT field"));
    EXPECT_NE(fourier2d_value(-1.0, 0.0, &fresh->fourier[kCgs]),
              fourier2d_value(-1.0, 0.0, &first->fourier[kCgs]));
    EXPECT_TRUE(fs::exists(file + ".fft2dbin"));
}

TEST_F(CoefficientCache, ReadOnlyFolderFailsTheLoad) {
    const std::string file = dir.copy_example("fet_small8.sim");
    const std::string text = velka_test::read_text(file) +
                             "IDS_TEMP\n0 0 0 1\n0 0 1 2\n0 1 0 3\n0 1 1 4\n"
                             "50 0 0 1\n50 0 1 2\n50 1 0 3\n50 1 1 5\n";
    dir.write_file("fet_small8.sim", text);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (access(dir.path().c_str(), W_OK) == 0) {
        fs::permissions(dir.path(), fs::perms::owner_all);
        GTEST_SKIP() << "this user may write into read-only folders";
    }
    HeldSet set;
    EXPECT_EQ(read_sim(set, file), 0);
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_TRUE(has_info("dut: Writing out 3D spline bin coefficients..."));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "dut: Cannot write bin simulation file: " + file + "3dsplbin.\n"});
    EXPECT_EQ(set->config.source_kind, kSourceUnusable);
}

TEST_F(CoefficientCache, NamesOfAnyLength) {
    // A folder path well past a thousand characters.
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string file = (deep / "fet_small8.sim").string();
    fs::copy_file(velka_test::example_path("fet_small8.sim"), file);
    ASSERT_GT(file.size(), 1200u);
    HeldSet set;
    ASSERT_EQ(read_sim(set, file), 1) << all_errors();
    EXPECT_TRUE(fs::exists(file + ".fft2dbin"));
}

}  // namespace
