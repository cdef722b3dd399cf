// Extraction checked by round trip: the bench measures a known device (its
// S-parameters over a bias grid, the cold-FET sets and the DC I-V), the
// extraction turns these into a simulation file, and the bench measures the
// extracted file at the same biases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "bench/dc_sweep.h"
#include "bench/sp_bias_grid.h"
#include "bench/sweep_range.h"
#include "sim/bench/bench_fixture.h"
#include "check/check.h"
#include "extract/extraction.h"
#include "extract/simulation_file_writer.h"
#include "tool/sp_grid.h"

namespace sim::bench::testing {
namespace {

using extract::BiasSet;
using extract::ExtractionInputs;
using extract::ExtractionResult;

std::vector<double> sweep(const std::string& text) { return parse_sweep(text).values; }

// The full example's extrinsic shell as its file gives it.
constexpr double kTrue[extract::kExtrinsicCount] = {1.2,     1.5,     0.8,     40e-12,
                                                    45e-12,  8e-12,   25e-15,  30e-15};

struct Measurements {
    std::filesystem::path dir;
    std::vector<SpBiasPoint> hot;
    std::vector<double> freq;
};

void write_iv(const std::filesystem::path& path, const DcSweep& dc) {
    std::ofstream out(path);
    out << "Vg (V),Vd (V),Id (A),Ig (A)\n";
    out.precision(12);
    for (const DcPoint& p : dc.points)
        out << p.vg << "," << p.vd << "," << p.op.solution.id << "," << p.op.solution.ig << "\n";
}

// Measures `file` as a modeller would: hot grid, pinched-off and
// forward-gate cold sets at Vd = 0, and a dense DC I-V table, isothermal.
Measurements measure(const std::string& file, const std::string& name) {
    Measurements m;
    m.dir = scratch_dir() / name;
    std::filesystem::create_directories(m.dir);
    m.freq = sweep("1G:40G:3G");
    BenchDevice dev(file, Fixture{-1.0, 1.0, 25.0, true});
    std::string error;
    EXPECT_TRUE(run_sp_bias_grid(dev.circuit, sweep("-1:-0.2:0.2"), sweep("1:4:0.75"), m.freq,
                                 50.0, false, m.hot, error)) << error;
    std::vector<SpBiasPoint> pinched, forward;
    EXPECT_TRUE(run_sp_bias_grid(dev.circuit, {-2.0}, {0.0}, m.freq, 50.0, false, pinched, error))
        << error;
    EXPECT_TRUE(run_sp_bias_grid(dev.circuit, sweep("1.1:1.6:0.1"), {0.0}, m.freq, 50.0, false,
                                 forward, error)) << error;
    const auto fmt = TouchstoneFormat::kRealImaginary;
    EXPECT_TRUE(tool::write_sp_grid_files(m.hot, {}, (m.dir / "hot.csv").string(), "", fmt, 50.0, error)) << error;
    EXPECT_TRUE(tool::write_sp_grid_files(pinched, {}, (m.dir / "pinched.csv").string(), "", fmt, 50.0, error)) << error;
    EXPECT_TRUE(tool::write_sp_grid_files(forward, {}, (m.dir / "forward.csv").string(),
                                          (m.dir / "forward_iv.csv").string(), fmt, 50.0, error)) << error;
    write_iv(m.dir / "iv.csv", run_dc_sweep(dev.circuit, sweep("-1.5:0.2:0.05"), sweep("0:4.5:0.1"), false));
    return m;
}

ExtractionInputs read_inputs(const Measurements& m) {
    ExtractionInputs in;
    std::string error;
    EXPECT_TRUE(extract::read_manifest(m.dir / "hot.csv", in.hot, error)) << error;
    EXPECT_TRUE(extract::read_manifest(m.dir / "pinched.csv", in.cold.pinched, error)) << error;
    EXPECT_TRUE(extract::read_manifest(m.dir / "forward.csv", in.cold.forward, error)) << error;
    EXPECT_TRUE(extract::read_iv_csv(m.dir / "iv.csv", in.iv, error)) << error;
    EXPECT_TRUE(extract::read_iv_csv(m.dir / "forward_iv.csv", in.cold_iv, error)) << error;
    in.iv_file = (m.dir / "iv.csv").string();
    return in;
}

extract::ExtractionOptions table_grid() {
    extract::ExtractionOptions o;
    o.grid_vgs = sweep("-1.2:0:0.05");
    o.grid_vds = sweep("0.6:4.2:0.1");
    return o;
}

extract::Matrix2c to_double(const Matrix2& s) {
    extract::Matrix2c d;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            d(r, c) = extract::Complex(static_cast<double>(s(r, c).real()),
                                       static_cast<double>(s(r, c).imag()));
    return d;
}

// Largest S difference between the measurements and the bench on `file`
// at the same biases and frequencies.
extract::SDifference remeasure(const Measurements& m, const std::string& file) {
    BenchDevice dev(file, Fixture{-1.0, 1.0, 25.0, true});
    std::vector<double> vg, vd;
    for (const SpBiasPoint& p : m.hot) {
        if (std::find(vg.begin(), vg.end(), p.dc.vg) == vg.end()) vg.push_back(p.dc.vg);
        if (std::find(vd.begin(), vd.end(), p.dc.vd) == vd.end()) vd.push_back(p.dc.vd);
    }
    std::vector<SpBiasPoint> again;
    std::string error;
    EXPECT_TRUE(run_sp_bias_grid(dev.circuit, vg, vd, m.freq, 50.0, false, again, error)) << error;
    if (again.size() != m.hot.size()) return {1e9, 1e9};
    extract::SDifference worst;
    for (std::size_t k = 0; k < again.size(); ++k)
        for (std::size_t i = 0; i < m.freq.size(); ++i) {
            const extract::SDifference d = extract::s_difference(
                to_double(m.hot[k].sweep.points[i].s), to_double(again[k].sweep.points[i].s));
            worst.db = std::max(worst.db, d.db);
            worst.deg = std::max(worst.deg, d.deg);
        }
    return worst;
}

std::string write_extracted(const Measurements& m, const ExtractionResult& r, const std::string& name) {
    const std::string path = (m.dir / name).string();
    std::ofstream(path) << extract::format_simulation_file(r, {});
    return path;
}

// The pads as an open dummy or the layout gives them.
extract::ExtractionOptions with_known_pads() {
    extract::ExtractionOptions o = table_grid();
    o.overrides[extract::kCpg] = kTrue[extract::kCpg];
    o.overrides[extract::kCpd] = kTrue[extract::kCpd];
    return o;
}

const Measurements& full_example() {
    static const Measurements m = measure(example_copy("fet_full.sim"), "full");
    return m;
}

// Extracts everything from the measurements into `r` and checks each
// extrinsic element against the original's within `tolerance` (relative).
// False when the extraction fails.
bool extract_with_shell_within(const Measurements& m, double tolerance, ExtractionResult& r) {
    ExtractionInputs in = read_inputs(m);
    std::string error;
    if (!extract::run_extraction(in, table_grid(), r, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    for (int i = 0; i < extract::kExtrinsicCount; ++i)
        EXPECT_NEAR(r.extrinsic.fits[i].value / kTrue[i], 1.0, tolerance)
            << extract::kExtrinsicNames[i].name;
    return true;
}

TEST(ExtractRoundTrip, FullExampleWithoutNoise) {
    const Measurements& m = full_example();
    ExtractionResult r;
    ASSERT_TRUE(extract_with_shell_within(m, 0.01, r));
    EXPECT_NEAR(r.tau / 2.5e-12, 1.0, 0.01);

    // Intrinsic elements per bias against the original's: within 1 % where
    // they are well conditioned. Rgd is not: the example leaves it at the
    // model's 0.1 ohm, whose share of the gate-drain admittance
    // (w·Cgd·Rgd < 2e-4 at 40 GHz) lies below what the shell leaves behind.
    ASSERT_EQ(r.biases.size(), m.hot.size());
    for (std::size_t k = 0; k < m.hot.size(); ++k) {
        const IntrinsicElements& o = m.hot[k].dc.op.elements;
        const extract::IntrinsicValues& v = r.biases[k].fit.value;
        const std::string at = "Vg " + std::to_string(m.hot[k].dc.vg) + " Vd " + std::to_string(m.hot[k].dc.vd);
        EXPECT_NEAR(v[extract::kCgs] / o.cgs, 1.0, 0.01) << at;
        EXPECT_NEAR(v[extract::kCgd] / o.cgd, 1.0, 0.01) << at;
        EXPECT_NEAR(v[extract::kCds] / o.cds, 1.0, 0.01) << at;
        EXPECT_NEAR(v[extract::kRi] / o.ri, 1.0, 0.01) << at;
        EXPECT_NEAR(v[extract::kGm] / o.gm, 1.0, 0.01) << at;
        EXPECT_NEAR(v[extract::kGds] / (o.gds + o.g), 1.0, 0.01) << at;
        EXPECT_NEAR(r.biases[k].vgs, m.hot[k].dc.op.vgs_intrinsic, 2e-3) << at;
        EXPECT_NEAR(r.biases[k].vds, m.hot[k].dc.op.vds_intrinsic, 2e-3) << at;
    }

    const std::string file = write_extracted(m, r, "extracted.sim");
    const check::CheckReport report = check::check_data_file({file, true, false});
    EXPECT_EQ(report.count(check::Severity::kError), 0) << check::format_gnu(report);
    EXPECT_EQ(report.count(check::Severity::kWarning), 0) << check::format_gnu(report);
    const extract::SDifference d = remeasure(m, file);
    EXPECT_LT(d.db, 0.1);
    EXPECT_LT(d.deg, 1.0);
    EXPECT_GT(r.outside_count, 0);  // the table reaches beyond the hot grid, and says so
}

// A good network analyser: 0.02 dB and 0.2 degrees of random error on every
// parameter, and a calibration drift that grows with frequency to 0.01 dB and
// 0.1 degree at 40 GHz.
void add_measurement_noise(std::vector<BiasSet>& sets, std::mt19937& random) {
    std::normal_distribution<double> db(0.0, 0.02), deg(0.0, 0.2);
    for (BiasSet& set : sets)
        for (std::size_t i = 0; i < set.data.s.size(); ++i) {
            const double drift = set.data.freq_hz[i] / 40e9;
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c) {
                    const double d_db = db(random) + 0.01 * drift;
                    const double d_deg = deg(random) + 0.1 * drift;
                    set.data.s[i](r, c) *= std::polar(std::pow(10.0, d_db / 20.0), d_deg * M_PI / 180.0);
                }
        }
}

TEST(ExtractRoundTrip, FullExampleWithMeasurementNoise) {
    const Measurements& m = full_example();
    ExtractionInputs in = read_inputs(m);
    std::mt19937 random(20);
    add_measurement_noise(in.hot, random);
    add_measurement_noise(in.cold.pinched, random);
    add_measurement_noise(in.cold.forward, random);
    // The pads fitted from the pinched-off set rest on the second-order
    // effects of the access resistances, which the noise blurs: -0.6 % and
    // +3.6 % here, within twice their reported standard error, with the S
    // of the result within 0.19 dB. A pad's error goes into Cgs and Cds, so
    // the per-bias checks below take the pads as an open dummy gives them.
    {
        ExtractionResult fitted;
        std::string error;
        ASSERT_TRUE(extract::run_extraction(in, table_grid(), fitted, error)) << error;
        for (const int i : {extract::kCpg, extract::kCpd}) {
            const extract::ElementFit& f = fitted.extrinsic.fits[i];
            EXPECT_LE(std::fabs(f.value - kTrue[i]), 2.0 * f.residual) << extract::kExtrinsicNames[i].name;
            EXPECT_NEAR(f.value / kTrue[i], 1.0, 0.06) << extract::kExtrinsicNames[i].name;
        }
        const extract::SDifference d = remeasure(m, write_extracted(m, fitted, "noisy_pads.sim"));
        EXPECT_LT(d.db, 0.25);
        EXPECT_LT(d.deg, 1.0);
    }
    ExtractionResult r;
    std::string error;
    ASSERT_TRUE(extract::run_extraction(in, with_known_pads(), r, error)) << error;
    // The extrinsic values lie within twice their reported residual (the
    // spread over the band of the extrapolated resistances shows the drift);
    // Rs and the inductances within 1 %. Rg and Rd are read from the
    // near-short forward-gate sets, where 0.01 dB of drift moves Re(Z) by
    // tenths of an ohm: about 16 % and 3 % here, and reported as such.
    for (int i = 0; i < extract::kCpg; ++i) {
        const extract::ElementFit& f = r.extrinsic.fits[i];
        EXPECT_LE(std::fabs(f.value - kTrue[i]), 2.0 * f.residual) << extract::kExtrinsicNames[i].name;
    }
    for (const int i : {extract::kRs, extract::kLg, extract::kLd, extract::kLs})
        EXPECT_NEAR(r.extrinsic.fits[i].value / kTrue[i], 1.0, 0.01) << extract::kExtrinsicNames[i].name;
    EXPECT_NEAR(r.tau / 2.5e-12, 1.0, 0.02);

    // Per bias: Cgs, Cgd, Cds, gm and the RF output conductance within 2 %,
    // the delay within 3 %; every error within three times the reported
    // spread, Ri's (it inherits Rg's) and Rgd's included: Rgd stays
    // unresolved (see the noise-free test) and its spread says so.
    for (std::size_t k = 0; k < m.hot.size(); ++k) {
        const IntrinsicElements& o = m.hot[k].dc.op.elements;
        const extract::IntrinsicFit& f = r.biases[k].fit;
        const double truth[] = {o.cgs, o.cgd, o.cds, o.ri, o.rgd, o.gm, o.gds + o.g, o.tau};
        for (int q = 0; q < extract::kTauif; ++q) {
            const double error = std::fabs(f.value[q] - truth[q]);
            const std::string what = std::string(extract::kIntrinsicNames[q].name) + " at Vg " +
                                     std::to_string(m.hot[k].dc.vg) + " Vd " + std::to_string(m.hot[k].dc.vd);
            EXPECT_LE(error, 3.0 * f.spread[q]) << what;
            if (q != extract::kRi && q != extract::kRgd) {
                EXPECT_LE(error / truth[q], q == extract::kTau ? 0.03 : 0.02) << what;
            }
        }
    }
    // The extracted file against the noise-free measurements.
    const extract::SDifference d = remeasure(m, write_extracted(m, r, "noisy.sim"));
    EXPECT_LT(d.db, 0.2);
    EXPECT_LT(d.deg, 1.0);
}

// The pads are fitted together with the channel of the pinched-off sets
// (FullExampleWithoutNoise finds the example's, whose channel is far from
// symmetric: Cgs 62 fF, Cgd 17 fF, Cds 35 fF at Vgs = -2 V, Vds = 0, with a
// 2 mS output conductance). Here: two pinched-off networks of other shapes
// sharing the pads, one of them symmetric with large Ri and Rgd; and one pad
// given while the other is fitted.
TEST(ExtractRoundTrip, PadsFromPinchedOffSetsOfAnyShape) {
    const Measurements& m = full_example();
    extract::Extrinsics shell;
    for (int i = 0; i < extract::kExtrinsicCount; ++i) extract::element(shell, i) = kTrue[i];
    const extract::IntrinsicValues networks[] = {
        {20e-15, 20e-15, 5e-15, 5.0, 5.0, 0.0, 1e-6, 0.0, 0.0},
        {90e-15, 8e-15, 60e-15, 1.0, 20.0, 0.0, 5e-3, 0.0, 0.0},
    };
    extract::ColdInputs cold;
    for (const extract::IntrinsicValues& v : networks) {
        BiasSet pinched;
        pinched.path = "synthetic";
        for (const double f : m.freq) {
            pinched.data.freq_hz.push_back(f);
            pinched.data.s.push_back(extract::s_from_intrinsic_y(extract::intrinsic_y(v, f), f, 50.0, shell));
        }
        cold.pinched.push_back(pinched);
    }
    extract::ExtrinsicOverrides access;
    for (int i = 0; i < extract::kCpg; ++i) access[i] = kTrue[i];
    extract::ExtrinsicResult pads;
    std::string error;
    ASSERT_TRUE(extract::extract_extrinsics(cold, access, pads, error)) << error;
    EXPECT_NEAR(pads.fits[extract::kCpg].value / kTrue[extract::kCpg], 1.0, 0.005);
    EXPECT_NEAR(pads.fits[extract::kCpd].value / kTrue[extract::kCpd], 1.0, 0.005);

    ExtractionInputs in = read_inputs(m);
    extract::ExtractionOptions options = table_grid();
    options.overrides[extract::kCpg] = kTrue[extract::kCpg];
    ExtractionResult r;
    ASSERT_TRUE(extract::run_extraction(in, options, r, error)) << error;
    EXPECT_EQ(r.extrinsic.fits[extract::kCpg].value, kTrue[extract::kCpg]);
    EXPECT_TRUE(r.extrinsic.fits[extract::kCpg].overridden);
    EXPECT_NEAR(r.extrinsic.fits[extract::kCpd].value / kTrue[extract::kCpd], 1.0, 0.01);
}

// A device whose dispersion corner lies in the band: the example with
// Cdis = 8e-11 mF (80 fF), so G/(2·pi·Cdis) is 1-8 GHz over its G of 0.5-4
// mS. The output conductance rises over the band from the DC slope to the
// RF one; Cdis, the per-bias G and Cds come from that rise, and the pads
// from a pinched-off set that shows the corner too.
TEST(ExtractRoundTrip, DispersionCornerInTheBand) {
    const std::filesystem::path dir = scratch_dir() / "dispersive-source";
    std::filesystem::create_directories(dir);
    std::string text;
    {
        std::ifstream in(example_copy("fet_full.sim"));
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    const auto at = text.find("Cdis = 2");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 8, "Cdis = 8e-11");
    const std::string file = (dir / "dispersive.sim").string();
    std::ofstream(file) << text;
    const Measurements m = measure(file, "dispersive");
    // The pinched-off set has its corner in the band as well (G = 2 mS):
    // the pad fit carries the branch, and the shell still comes out.
    ExtractionResult r;
    ASSERT_TRUE(extract_with_shell_within(m, 0.01, r));
    EXPECT_NEAR(r.cdis / 80e-15, 1.0, 0.01);
    for (std::size_t k = 0; k < m.hot.size(); ++k) {
        const IntrinsicElements& o = m.hot[k].dc.op.elements;
        const std::string where = "Vg " + std::to_string(m.hot[k].dc.vg) + " Vd " + std::to_string(m.hot[k].dc.vd);
        EXPECT_NEAR(r.biases[k].dispersion_g / o.g, 1.0, 0.03) << where;
    }
    const std::string extracted = write_extracted(m, r, "extracted.sim");
    std::ifstream written(extracted);
    std::stringstream ws;
    ws << written.rdbuf();
    EXPECT_NE(ws.str().find("Cdis = 8"), std::string::npos);
    const extract::SDifference d = remeasure(m, extracted);
    EXPECT_LT(d.db, 0.1);
    EXPECT_LT(d.deg, 1.0);
}

}  // namespace
}  // namespace sim::bench::testing
