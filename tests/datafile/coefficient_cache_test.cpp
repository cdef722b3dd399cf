#include "datafile/coefficient_cache.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "datafile_fixture.h"
#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

using namespace velka;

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
    ASSERT_TRUE(r.coefficients.initmem(0, n1, 0, n2));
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
    // Read straight into the packed block: the same cells as packing the
    // written record gives.
    EXPECT_TRUE(back.c.empty());
    spline3d_pack(s);
    ASSERT_TRUE(back.packed && s.packed);
    EXPECT_EQ(spline3d_packed_terms(back), 64 * 2 * 3 * 1);
    EXPECT_EQ(0, std::memcmp(back.packed, s.packed, 4 * spline3d_packed_terms(s)));
    EXPECT_EQ(back.packed[64 * 5 + 63], s.c(3, 3, 3, 1, 2, 0));  // last term of the last cell

    // Read with its blocks on shared reservations: the same record, and every
    // block released again.
    const AllocatorCounters before = guarded_allocator_counters();
    Spline3D shared;
    {
        SharedLargePages kept, working;
        kept.open(std::size_t{1} << 20);
        working.open(std::size_t{1} << 20);
        ASSERT_TRUE(read_spline3d_cache(name, shared, CacheReadPages{&kept, &working}));
    }
    ASSERT_TRUE(shared.packed);
    EXPECT_EQ(0, std::memcmp(shared.packed, s.packed, 4 * spline3d_packed_terms(s)));
    EXPECT_EQ(0, std::memcmp(shared.z.data(), s.z.data(), 4 * 2));
    release_spline3d(shared);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks);
    EXPECT_EQ(g_verify(), 1);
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
    ASSERT_EQ(read_sim(reference, file), LoadStatus::kLoaded) << all_errors();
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
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << k.what << all_errors();
        EXPECT_TRUE(has_info("Writing bin FFT field")) << k.what;
        EXPECT_TRUE(has_info("Writing out 3D spline bin coefficients")) << k.what;
        EXPECT_EQ(bytes_of(fft), good_fft) << k.what;
        EXPECT_EQ(bytes_of(spl), good_spl) << k.what;
    }
    // A directory where the cache belongs is no cache, and cannot be
    // replaced; the load goes on with the fit in memory.
    fs::remove(spl);
    fs::create_directory(spl);
    clear_messages();
    HeldSet blocked;
    EXPECT_EQ(read_sim(blocked, file), LoadStatus::kLoaded);
    EXPECT_EQ(errors(), std::vector<std::string>{"dut: Cannot write bin simulation file: " + spl +
                                                 ". " + std::strerror(EISDIR) +
                                                 "; the fit is used without a cache.\n"});
    EXPECT_NE(blocked->config.source_kind, kSourceUnusable);
    EXPECT_TRUE(blocked->idsT_spline.packed != nullptr);
}

// An IDS_TEMP section over the given knots (temperature slowest, Vds
// fastest), with a drain current smooth in all three.
std::string ids_temp_section(const std::vector<double>& temps, const std::vector<double>& vgs,
                             const std::vector<double>& vds, double scale = 1.0) {
    std::ostringstream s;
    s << "IDS_TEMP\n";
    for (double t : temps)
        for (double g : vgs)
            for (double d : vds)
                s << t << ' ' << g << ' ' << d << ' '
                  << scale * (20.0 + 8.0 * g + 5.0 * d - 0.05 * t + g * d) << '\n';
    return s.str();
}

// A simulation file with the small INTRINSIC table and an IDS_TEMP section.
std::string file_with_temperature(const std::string& ids_temp, const std::string& table = "") {
    if (table.empty()) return simulation_text("", "", ids_temp);
    return "FILEFORMAT1.2\nEXTRINSIC\n" + table + ids_temp;
}

// Places a cache so that it is newer than its data file whatever the file
// system's time resolution (only its contents may then keep it from use).
void make_newer(const std::string& cache, const std::string& data_file) {
    fs::last_write_time(cache, fs::last_write_time(data_file) + std::chrono::seconds(2));
}

// The fitted models of two loads are the same: every Fourier series and the
// temperature spline at points inside, on and beyond the table.
void expect_same_fits(ModelSet& got, ModelSet& want, const std::string& what) {
    const double points[][3] = {{-1.0, 0.0, 0.0},  {-0.7, 1.3, 20.0}, {0.0, 3.0, 50.0},
                                 {-0.25, 2.2, 35}, {0.4, 3.5, 80.0},  {-1.5, -0.5, -10.0}};
    for (const auto& p : points) {
        for (int q = 0; q < kNumTableQuantities; ++q)
            EXPECT_EQ(fourier2d_value(p[0], p[1], &got.fourier[q]),
                      fourier2d_value(p[0], p[1], &want.fourier[q]))
                << what << " quantity " << q << " at " << p[0] << ", " << p[1];
        if (want.config.has_idsT) {
            EXPECT_EQ(spline3d_value(p[0], p[1], p[2], &got.idsT_spline),
                      spline3d_value(p[0], p[1], p[2], &want.idsT_spline))
                << what << " at " << p[0] << ", " << p[1] << ", " << p[2];
        }
    }
}

// The surfaces of a load at points inside, on the edges of and beyond the
// 3 x 4 table.
std::vector<double> surface_samples(const ModelSet& set) {
    const double points[][2] = {{-0.8, 0.3}, {-0.5, 1.0}, {-1.0, 0.0}, {0.0, 3.0},
                                {-0.2, 2.7}, {0.4, 3.5},  {-1.6, -0.5}};
    std::vector<double> v;
    for (const auto& p : points)
        for (const Spline2D& s : set.spline) {
            const SurfaceValueSlopes f = spline2d_value_slopes(p[0], p[1], &s);
            v.insert(v.end(), {f.value, f.dx, f.dy});
        }
    return v;
}

// The surface cache is used only for the table it was fitted from: a cache
// that is damaged, older than the file, or fitted from a table with the same
// knots and one other value is refitted without a message and replaced.
TEST_F(CoefficientCache, SurfaceCacheServesOnlyItsOwnTable) {
    const std::string text = simulation_text();
    const std::string file = dir.write_file("dev.sim", text);
    const std::string cache = file + kSurfaceCacheSuffix;
    HeldSet fitted;
    ASSERT_EQ(read_sim(fitted, file), LoadStatus::kLoaded) << all_errors();
    const std::vector<double> want = surface_samples(*fitted);
    const std::string good = bytes_of(cache);
    // Tag, version and count, then per record two counts, 3 + 4 knots and
    // 12 nodes of 16 coefficients.
    ASSERT_EQ(good.size(), 16u + 9u * (8u + 4u * 7u + 4u * 16u * 12u));

    HeldSet cached;
    ASSERT_EQ(read_sim(cached, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_EQ(surface_samples(*cached), want);
    EXPECT_TRUE(cached->spline[kIds].c.empty());

    // The Cgs value at (-1, 0) is 27 in the table; the other file has 28.
    std::string changed = text;
    const std::size_t at = changed.find("\n-1 0 27 ");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 9, "\n-1 0 28 ");
    const std::string other = dir.write_file("other.sim", changed);
    HeldSet other_set;
    ASSERT_EQ(read_sim(other_set, other), LoadStatus::kLoaded) << all_errors();
    const std::string foreign = bytes_of(other + kSurfaceCacheSuffix);
    ASSERT_NE(foreign, good);

    std::string bad_tag = good;
    bad_tag[0] = 'X';
    const struct {
        const char* what;
        std::string bytes;
        bool older;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 4), false},
        {"one byte more", good + "x", false},
        {"another tag", bad_tag, false},
        {"older than the file", good, true},
        {"fitted from another table", foreign, false},
    };
    for (const auto& k : cases) {
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << k.bytes;
        if (k.older)
            fs::last_write_time(cache, fs::last_write_time(file) - std::chrono::seconds(5));
        else
            make_newer(cache, file);
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << k.what << all_errors();
        EXPECT_EQ(surface_samples(*set), want) << k.what;
        EXPECT_EQ(count_with(infos(), kSurfaceCacheSuffix), 0) << k.what;
        EXPECT_TRUE(errors().empty()) << k.what;
        EXPECT_EQ(bytes_of(cache), good) << k.what;
    }
}

class CacheAgreement : public CoefficientCache {
protected:
    // Loads `text` from a folder of its own that holds no caches.
    void load_without_caches(HeldSet& set, const std::string& text) {
        const std::string file = reference_dir.write_file("dev.sim", text);
        for (const char* suffix : {kFourierCacheSuffix, kSpline3dCacheSuffix})
            fs::remove(file + suffix);
        ASSERT_EQ(read_sim(set, file, "ref"), LoadStatus::kLoaded) << all_errors();
    }
    // The information lines about caches that were not used.
    std::vector<std::string> recompute_reasons() const {
        std::vector<std::string> r;
        for (const auto& m : infos())
            if (m.find("; recomputed.") != std::string::npos) r.push_back(m);
        return r;
    }
    velka_test::ScratchDir reference_dir;
};

// A data file changed after its caches were written: its caches are
// recomputed (one line each saying why) and the fits are those of the new
// contents, exactly as a load without caches gives them.
TEST_F(CacheAgreement, DataFileChangedAfterItsCaches) {
    const std::string temps = ids_temp_section({0, 50}, {-1, 0}, {0, 1, 3});
    const std::string file = dir.write_file("dev.sim", file_with_temperature(temps));
    const std::string fft = file + ".fft2dbin", spl = file + "3dsplbin";
    HeldSet first;
    ASSERT_EQ(read_sim(first, file), LoadStatus::kLoaded) << all_errors();

    // Same grid, other values: only the time tells the caches are stale.
    std::string edited = file_with_temperature(ids_temp_section({0, 50}, {-1, 0}, {0, 1, 3}, 2.0));
    edited.replace(edited.find("\n-1 0 "), 6, "\n-1 0 999");
    dir.write_file("dev.sim", edited);
    for (const std::string& cache : {fft, spl})
        fs::last_write_time(cache, fs::last_write_time(file) - std::chrono::seconds(1));
    clear_messages();
    HeldSet after_edit;
    ASSERT_EQ(read_sim(after_edit, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_EQ(recompute_reasons(),
              (std::vector<std::string>{
                  "dut: " + spl + ": cache is older than " + file + "; recomputed.\n",
                  "dut: " + fft + ": cache is older than " + file + "; recomputed.\n"}));
    HeldSet reference;
    load_without_caches(reference, edited);
    expect_same_fits(*after_edit, *reference, "after the edit");

    // The replaced caches are used by the next load, silently.
    clear_messages();
    HeldSet again;
    ASSERT_EQ(read_sim(again, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_TRUE(recompute_reasons().empty()) << recompute_reasons().front();
    EXPECT_FALSE(has_info("Writing"));
    expect_same_fits(*again, *reference, "from the new caches");
}

// The surface cache an earlier build of the reader wrote beside a small data
// file (tests/data/earlier_caches) is taken as it is: the surfaces are not
// fitted or rewritten, and the fits are those a load without caches
// computes. The Fourier and temperature caches (not kept in the source tree)
// are written by the first load and used silently by the next.
TEST_F(CacheAgreement, CachesOfAnEarlierBuildAreUsed) {
    const fs::path from = fs::path(VELKA_TEST_DATA_DIR) / "earlier_caches";
    const std::string file = (dir.path() / "dev.sim").string();
    const std::string surface = file + kSurfaceCacheSuffix;
    const std::string earlier_surface = (from / "dev.sim").string() + kSurfaceCacheSuffix;
    fs::copy_file(from / "dev.sim", file);
    fs::copy_file(earlier_surface, surface);
    fs::last_write_time(surface, fs::last_write_time(file));

    HeldSet first;
    ASSERT_EQ(read_sim(first, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_NE(first->spline_block, nullptr);  // the surfaces came from their cache
    EXPECT_EQ(bytes_of(surface), bytes_of(earlier_surface));

    clear_messages();
    HeldSet cached;
    ASSERT_EQ(read_sim(cached, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_TRUE(recompute_reasons().empty()) << recompute_reasons().front();
    EXPECT_FALSE(has_info("Writing"));
    EXPECT_NE(cached->spline_block, nullptr);
    EXPECT_EQ(bytes_of(surface), bytes_of(earlier_surface));

    HeldSet reference;
    load_without_caches(reference, bytes_of((from / "dev.sim").string()));
    expect_same_fits(*cached, *reference, "from the earlier caches");
    EXPECT_EQ(surface_samples(*cached), surface_samples(*reference));
}

// Only a cache older than its data file is stale: a touched data file gets
// its caches recomputed (to the same fits), a cache of the same time is used.
TEST_F(CacheAgreement, TimesDecideFreshness) {
    const std::string text = file_with_temperature(ids_temp_section({0, 50}, {-1, 0}, {0, 1, 3}));
    const std::string file = dir.write_file("dev.sim", text);
    const std::string fft = file + ".fft2dbin", spl = file + "3dsplbin";
    HeldSet first;
    ASSERT_EQ(read_sim(first, file), LoadStatus::kLoaded) << all_errors();

    // All times in the past: a data file dated in the future is a case of
    // its own.
    const auto cache_time = fs::last_write_time(file) - std::chrono::hours(1);
    const struct {
        const char* what;
        std::chrono::nanoseconds data_file_later;
        bool recomputed;
    } cases[] = {
        {"equal times", std::chrono::nanoseconds(0), false},
        {"cache written earlier in the same second", std::chrono::nanoseconds(1000), true},
        {"touched a minute later", std::chrono::minutes(1), true},
    };
    for (const auto& k : cases) {
        fs::last_write_time(fft, cache_time);
        fs::last_write_time(spl, cache_time);
        fs::last_write_time(file, cache_time + k.data_file_later);
        if (k.recomputed && fs::last_write_time(file) == cache_time) {
            std::printf("note: %s: the scratch file system cannot hold this time\n", k.what);
            continue;
        }
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << k.what << all_errors();
        EXPECT_EQ(has_info("Writing bin FFT field"), k.recomputed) << k.what;
        EXPECT_EQ(has_info("Writing out 3D spline bin coefficients"), k.recomputed) << k.what;
        EXPECT_EQ(recompute_reasons().size(), k.recomputed ? 2u : 0u) << k.what;
        expect_same_fits(*set, *first, k.what);
    }

    // A data file dated in the future: a cache written now is older, and
    // stays so (it is not given the file's future time, which a later edit
    // could fall below), so every load computes the fits again.
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
    for (int load = 0; load < 2; ++load) {
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
        EXPECT_EQ(recompute_reasons().size(), 2u) << "load " << load;
        expect_same_fits(*set, *first, "data file dated in the future");
    }
}

// Caches written for another data file of other dimensions or another grid
// are recognised by what they store, however new they are.
TEST_F(CacheAgreement, ForeignCachesAreReplaced) {
    const std::string mine =
        file_with_temperature(ids_temp_section({0, 40, 80}, {-1, -0.5, 0, 0.5}, {0, 1, 2, 3, 4}));
    const struct {
        const char* what;
        std::string foreign;
        const char* fft_field;  // nullptr: the Fourier cache fits both
        const char* spl_field;
    } cases[] = {
        {"fewer knots everywhere",
         file_with_temperature(ids_temp_section({0, 50}, {-1, 0}, {0, 1, 3}),
                               intrinsic_table({-2, 0}, {0, 1, 2})),
         "Cgs Vgs range", "Vgs count"},
        {"same counts, other knots",
         file_with_temperature(ids_temp_section({0, 40, 90}, {-1, -0.5, 0, 0.5}, {0, 1, 2, 3, 4}),
                               intrinsic_table({-1.0, -0.5, 0.0}, {0.0, 1.0, 2.0, 3.5})),
         "Cgs Vds range", "temperature range"},
        {"same ends, other interior knots",
         file_with_temperature(ids_temp_section({0, 40, 80}, {-1, -0.5, 0, 0.5}, {0, 1, 2.5, 3, 4})),
         nullptr, "Vds knots"},
    };
    HeldSet reference;
    load_without_caches(reference, mine);
    for (const auto& k : cases) {
        // The foreign caches are written beside their own file, then put
        // beside this one under its cache names.
        const std::string other = reference_dir.write_file("other.sim", k.foreign);
        for (const char* suffix : {kFourierCacheSuffix, kSpline3dCacheSuffix})
            fs::remove(other + suffix);
        HeldSet foreign_set;
        ASSERT_EQ(read_sim(foreign_set, other, "other"), LoadStatus::kLoaded) << k.what << all_errors();
        const std::string file = dir.write_file("dev.sim", mine);
        const std::string fft = file + ".fft2dbin", spl = file + "3dsplbin";
        fs::copy_file(other + ".fft2dbin", fft, fs::copy_options::overwrite_existing);
        fs::copy_file(other + "3dsplbin", spl, fs::copy_options::overwrite_existing);
        make_newer(fft, file);
        make_newer(spl, file);

        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << k.what << all_errors();
        std::vector<std::string> want = {"dut: " + spl + ": cache does not match " + file + " (" +
                                         k.spl_field + " differs); recomputed.\n"};
        if (k.fft_field)
            want.push_back("dut: " + fft + ": cache does not match " + file + " (" + k.fft_field +
                           " differs); recomputed.\n");
        EXPECT_EQ(recompute_reasons(), want) << k.what;
        expect_same_fits(*set, *reference, k.what);
        // Both caches are now those of this file.
        const std::string own = (reference_dir.path() / "dev.sim").string();
        EXPECT_EQ(bytes_of(fft), bytes_of(own + ".fft2dbin")) << k.what;
        EXPECT_EQ(bytes_of(spl), bytes_of(own + "3dsplbin")) << k.what;
    }
}

// One flipped bit in a stored range or knot keeps the file readable but no
// longer the data file's: it is found, and the cache rewritten.
TEST_F(CacheAgreement, FlippedByteInRangeOrKnot) {
    const std::string text = file_with_temperature(ids_temp_section({0, 50}, {-1, 0}, {0, 1, 3}));
    const std::string file = dir.write_file("dev.sim", text);
    const std::string fft = file + ".fft2dbin", spl = file + "3dsplbin";
    HeldSet reference;
    ASSERT_EQ(read_sim(reference, file), LoadStatus::kLoaded) << all_errors();
    const std::string good_fft = bytes_of(fft), good_spl = bytes_of(spl);
    const std::size_t record = good_fft.size() / kNumTableQuantities;

    // Offsets: the spline cache holds 3 counts, then the six bounds from
    // byte 12, the field bounds and size word, and its knots from byte 112
    // (Vgs 0..1, Vds 0..2, temperature 0..1). A Fourier record holds N1, N2,
    // then xmin, xmax, ymin, ymax from byte 8.
    const struct {
        const char* what;
        const std::string* cache;
        std::size_t offset;  // of the flipped byte
        std::uint8_t mask;
        const char* field;
    } cases[] = {
        {"lowest bit of Vgs min", &spl, 12, 0x01, "Vgs range"},
        {"sign of temperature max", &spl, 12 + 40 + 7, 0x80, "temperature range"},
        {"middle Vds knot", &spl, 112 + 8 + 4, 0x01, "Vds knots"},
        {"last temperature knot", &spl, 112 + 8 + 12 + 4 + 3, 0x01, "temperature knots"},
        {"Ids Vds min", &fft, 3 * record + 8 + 16, 0x01, "Ids Vds range"},
        {"Rd Vgs min", &fft, 8 * record + 8 + 6, 0x10, "Rd Vgs range"},
    };
    for (const auto& k : cases) {
        std::string bad = *k.cache == fft ? good_fft : good_spl;
        bad[k.offset] = static_cast<char>(bad[k.offset] ^ k.mask);
        std::ofstream(*k.cache, std::ios::binary | std::ios::trunc) << bad;
        make_newer(*k.cache, file);
        clear_messages();
        HeldSet set;
        ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << k.what << all_errors();
        EXPECT_EQ(recompute_reasons(),
                  std::vector<std::string>{"dut: " + *k.cache + ": cache does not match " + file +
                                           " (" + k.field + " differs); recomputed.\n"})
            << k.what;
        expect_same_fits(*set, *reference, k.what);
        EXPECT_EQ(bytes_of(*k.cache), *k.cache == fft ? good_fft : good_spl) << k.what;
    }
}

// A cache that cannot be written does not stop the load: the fit is in
// memory. The message says which cache and why.
TEST_F(CoefficientCache, ReadOnlyFolderKeepsTheFitsInMemory) {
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
    EXPECT_EQ(read_sim(set, file), LoadStatus::kLoaded);
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_TRUE(has_info("dut: Writing out 3D spline bin coefficients..."));
    const std::string reason = std::string(". ") + std::strerror(EACCES) +
                               "; the fit is used without a cache.\n";
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "dut: Cannot write bin simulation file: " + file + "3dsplbin" + reason,
                            "dut: Cannot write bin simulation file: " + file + ".fft2dbin" +
                                reason}));
    EXPECT_NE(set->config.source_kind, kSourceUnusable);
    EXPECT_FALSE(fs::exists(file + "3dsplbin"));
    HeldSet reference;
    ASSERT_EQ(read_sim(reference, dir.write_file("copy.sim", text)), LoadStatus::kLoaded) << all_errors();
    expect_same_fits(*set, *reference, "read-only folder");
}

// A data-file name of 250 characters leaves no room for a cache suffix in
// one file name: the data file still loads, and the message gives the reason.
TEST_F(CoefficientCache, CacheNameTooLongForTheFileSystem) {
    const std::string base = std::string(246, 'd') + ".sim";
    const std::string temps = "IDS_TEMP\n0 0 0 1\n0 0 1 2\n0 1 0 3\n0 1 1 4\n"
                              "50 0 0 1\n50 0 1 2\n50 1 0 3\n50 1 1 5\n";
    const std::string file = dir.write_file(base, simulation_text("", "", temps));
    ASSERT_EQ(fs::path(file).filename().string().size(), 250u);
    HeldSet set;
    ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
    const std::string reason = std::string(". ") + std::strerror(ENAMETOOLONG) +
                               "; the fit is used without a cache.\n";
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "dut: Cannot write bin simulation file: " + file + "3dsplbin" + reason,
                            "dut: Cannot write bin simulation file: " + file + ".fft2dbin" +
                                reason}));
    // Nothing is left behind in the folder: no temporary file.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1);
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
    ASSERT_EQ(read_sim(set, file), LoadStatus::kLoaded) << all_errors();
    EXPECT_TRUE(fs::exists(file + ".fft2dbin"));
}

}  // namespace
