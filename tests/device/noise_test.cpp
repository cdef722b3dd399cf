// Noise sources: thermal noise of the resistances, G and Ri, and the
// drain-source source with flicker and channel noise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "device/element_functions.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"
#include "support/diagnostics.h"

using namespace velka;

namespace {

using namespace device_test;

constexpr double kPi = 3.141592653589793;

// One two-terminal noise source: the node pair a, b and its density S, taken from the first stamp
// of its group.
struct Source {
    int a, b;
    double density;
};

// The two-terminal sources in stamping order, read back from the host's
// record: four entries each, (a,a) S, (b,b) S, (a,b) -S, (b,a) -S.
std::vector<Source> stamped_sources() {
    std::vector<Source> out;
    const auto& calls = sim::SubstituteHost::instance().calls;
    // Reads the record in groups of four calls, and a trailing group of fewer than four is
    // ignored. Each group must be real (y = 0) with +S on both diagonals and -S on both cross
    // entries, in the order (a,a), (b,b), (a,b), (b,a).
    for (std::size_t k = 0; k + 3 < calls.size(); k += 4) {
        const sim::HostCall* c = &calls[k];
        EXPECT_EQ(c[0].function, "add_lin_n");
        EXPECT_EQ(c[0].a, c[0].b);
        EXPECT_EQ(c[1].a, c[1].b);
        EXPECT_EQ(c[2].a, c[0].a);
        EXPECT_EQ(c[2].b, c[1].a);
        EXPECT_EQ(c[3].a, c[1].a);
        EXPECT_EQ(c[3].b, c[0].a);
        EXPECT_EQ(c[1].x, c[0].x);
        EXPECT_EQ(c[2].x, -c[0].x);
        EXPECT_EQ(c[3].x, -c[0].x);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i].y, 0.0);
        out.push_back({c[0].a, c[1].a, c[0].x});
    }
    return out;
}

class Noise : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-noise"};
    sim::Instance inst{"NZ1"};
    // Sets node 1 to 16.85 degrees Celsius, which is 290 K, the temperature at which thermal
    // densities equal the conductances. SetUp clears the host record, so only noise calls are
    // recorded.
    Voltages v = interior_bias(16.85);  // node 1 at 290 K
    sim::SubstituteHost& host = sim::SubstituteHost::instance();

    void SetUp() override {
        hs.fill_tables(TableSetOptions{});
        configure_instance(inst, hs.file(), 1.0);
        host.reset_record();
    }
    int noise(double omega) { return velka_noise(inst.get(), v.data(), omega); }
    double table(TableQuantity q) { return spline2d_value(v[5] - v[7], v[6] - v[7], &hs.set().spline[q]); }
    double table_dx(TableQuantity q) { return spline2d_dx(v[5] - v[7], v[6] - v[7], &hs.set().spline[q]); }
    // The linear drain-current multiplier about Tnorm, taken from node 0's temperature.
    double m_ids() { return 1.0 + (v[0] - hs.set().params.Tnorm) * hs.set().params.IdsT; }
};

// At 290 K the thermal densities are the conductances themselves; the drain
// source adds flicker noise at the given frequency and (2/3) p gm^ge.
TEST_F(Noise, ThermalDensitiesAt290KelvinAreTheConductances) {
    const double omega = 2 * kPi * 1e6;
    ASSERT_EQ(noise(omega), 1);
    const std::vector<Source> s = stamped_sources();
    ASSERT_EQ(s.size(), 6u);
    const DeviceConfig& c = hs.set().config;
    const double ids = m_ids() * table(kIds) * 1e-3, gm = m_ids() * table_dx(kIds) * 1e-3;
    // The flicker term is f to the power -1 times Ids to the power 0.8 times 1e-10, divided by 4kT
    // at 290 K with Boltzmann's constant, so it is expressed in the same normalised units as the
    // conductances.
    const double flicker = std::pow(1e6, -1.0) * std::pow(ids, 0.8) * 1e-10 / (4 * 1.380622e-23 * 290.0);
    // The stamping order is Rg, Rd, Rs from config, then G (table in mS), Ri, and last the
    // drain-source source.
    const Source expected[] = {
        {8, 5, 1.0 / c.Rg},
        {9, 6, 1.0 / c.Rd},
        {7, 17, 1.0 / c.Rs},
        {6, 14, table(kG) * 1e-3},
        {10, 7, 1.0 / table(kRi)},
        {6, 7, 2.0 / 3.0 * gm + flicker},
    };
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(s[k].a, expected[k].a);
        EXPECT_EQ(s[k].b, expected[k].b);
        EXPECT_NEAR(s[k].density, expected[k].density, 1e-12 * std::fabs(expected[k].density)) << k;
    }
    EXPECT_GT(flicker, 1e-3 * gm) << "the flicker term is visible at 1 MHz";
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(Noise, DensitiesScaleWithTheAbsoluteTemperatureOfNodeOne) {
    hs.set().config.noise_params[1] = 0.0;  // no flicker
    ASSERT_EQ(noise(1e9), 1);
    const std::vector<Source> cold = stamped_sources();
    // 348 K over 290 K is 1.2, and the record is cleared so that only the second call's stamps are
    // read.
    v[1] = 16.85 + 58.0;  // 348 K: densities times 1.2
    host.reset_record();
    ASSERT_EQ(noise(1e9), 1);
    const std::vector<Source> hot = stamped_sources();
    ASSERT_EQ(hot.size(), cold.size());
    for (std::size_t k = 0; k < hot.size(); ++k) {
        if (k == 5) continue;  // gm follows the drain-current multiplier of node 1 as well
        EXPECT_NEAR(hot[k].density, 1.2 * cold[k].density, 1e-12 * std::fabs(cold[k].density)) << k;
    }
}

TEST_F(Noise, NoiseSwitchedOffStampsNothing) {
    hs.set().config.noise_on = 0;
    EXPECT_EQ(noise(1e9), 1);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Noise, ShortedExtrinsicResistance) {
    // A zero Rg must still give a finite density, 1e6, rather than a division by zero.
    hs.set().config.Rg = 0.0;
    ASSERT_EQ(noise(1e9), 1);
    EXPECT_NEAR(stamped_sources()[0].density, 1e6, 1e-6);
}

TEST_F(Noise, FlickerOnlyForPositiveFrequencyCurrentAndCoefficient) {
    const double gm = m_ids() * table_dx(kIds) * 1e-3;
    // Clears the record before each call and returns the density of the last source, the
    // drain-source one.
    auto drain_density = [&](double omega) {
        host.reset_record();
        EXPECT_EQ(noise(omega), 1);
        return stamped_sources().back().density;
    };
    const double channel = 2.0 / 3.0 * gm;
    // At 1 kHz the flicker term lifts the density more than 1 percent above the channel part. A
    // zero or negative omega, or a zero flicker coefficient, leaves exactly the channel part.
    EXPECT_GT(drain_density(2 * kPi * 1e3), 1.01 * channel);
    EXPECT_NEAR(drain_density(0.0), channel, 1e-12 * channel);
    EXPECT_NEAR(drain_density(-1.0), channel, 1e-12 * channel);
    hs.set().config.noise_params[1] = 0.0;
    EXPECT_NEAR(drain_density(2 * kPi * 1e3), channel, 1e-12 * channel);
    hs.set().config.noise_params[1] = 1e-10;
    // A negative drain current (negative Vds) has no flicker noise.
    v[6] = v[7] - 0.5;
    const double gm_neg = m_ids() * table_dx(kIds) * 1e-3;
    EXPECT_LT(table(kIds), 0.0);
    EXPECT_NEAR(drain_density(2 * kPi * 1e3), 2.0 / 3.0 * gm_neg, 1e-12 * std::fabs(gm_neg));
}

TEST_F(Noise, NegativeDispersionConductanceGivesANegativeDensity) {
    release_spline2d(hs.set().spline[kG]);
    // A constant -2 mS table yields a density of -2e-3 in the G source's slot, index 3.
    fit_table(hs.set().spline[kG], vgs_knots(), vds_knots(), [](double, double) { return -2.0; });
    ASSERT_EQ(noise(1e9), 1);
    EXPECT_NEAR(stamped_sources()[3].density, -2e-3, 1e-12);
}

TEST_F(Noise, RefusedEntryStopsWithTheMessage) {
    // Calls 1 to 12 stamp the first three sources and call 13 starts G. Refusing call 14 leaves
    // exactly 14 recorded calls, so nothing is stamped after the refusal, and the instance's
    // message is reported.
    host.refuse_call("add_lin_n", 14);  // the second entry of the G source
    EXPECT_EQ(noise(1e9), 0);
    EXPECT_EQ(host.calls.size(), 14u);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "lin_noise error: NZ1!");
}

TEST_F(Noise, FailedLoadIsReported) {
    install_error_sink(nullptr, 99);  // the set-up installs the host's sink
    // The load of a missing file fails, so the instance's message is reported and no noise entry
    // is stamped.
    inst.set_file("/nonexistent/velka-noise.sim");
    EXPECT_EQ(noise(1e9), 0);
    ASSERT_FALSE(host.errors.empty());
    EXPECT_EQ(host.errors.back(), "lin_noise error: NZ1!");
    EXPECT_EQ(host.call_counts["add_lin_n"], 0);
}

TEST_F(Noise, ParameterChecksCarryTheirOwnMessage) {
    // A gate-finger count of 0.5 is rejected with its own message before any stamp.
    inst.set("N", 0.5);
    EXPECT_EQ(noise(1e9), 0);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "N(=0.5) gatefingers>=1/-1!");
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Noise, DrainCurrentOverTemperatureStillTakesTheMultiplier) {
    hs.set().config.has_idsT = 1;
    hs.set().config.noise_params[1] = 0.0;
    hs.set().config.gate_diodes = 1;
    // Node 1 at 100 degrees is 373.15 K. The expected density is m times the x slope of the
    // temperature table, times T over 290, times two thirds, with flicker switched off.
    v[1] = 100.0;  // mIds away from 1
    fit_temperature_table(hs.set().idsT_spline, vgs_knots(), vds_knots(), {-20.0, 10.0, 45.0, 80.0, 130.0},
                          drain_current_over_temperature);
    ASSERT_EQ(noise(1e9), 1);
    const double t = 373.15, tn = t / 290.0;
    const double m = 1.0 / (0.000644915 * t + 0.841017);
    const double gm = spline3d_dx(v[5] - v[7], v[6] - v[7], v[0], &hs.set().idsT_spline) * 1e-3;
    EXPECT_NEAR(stamped_sources().back().density, m * gm * tn * 2.0 / 3.0, 1e-12);
}

TEST(NoiseAnalytic, FunctionSetSources) {
    HandmadeSet hs("handmade-noise-functions");
    hs.fill_functions();
    sim::Instance inst("NF1");
    configure_instance(inst, hs.file(), 0.0);
    sim::SubstituteHost::instance().reset_record();
    Voltages v = interior_bias(16.85);
    // An omega of 0 rules out flicker. The analytic G and Ri are compared directly with their
    // functions, without the factor 1e-3 that the G table takes.
    ASSERT_EQ(velka_noise(inst.get(), v.data(), 0.0), 1);
    const std::vector<Source> s = stamped_sources();
    ASSERT_EQ(s.size(), 6u);
    const double x = v[5] - v[7], y = v[6] - v[7];
    const ModelSet& set = hs.set();
    EXPECT_NEAR(s[3].density, g_func(set.func_g, x, y), 1e-12);
    EXPECT_NEAR(s[4].density, 1.0 / ri_func(set.func_ri, x, y), 1e-12);
    // 290 K lies in the middle range of the drain-current temperature fit.
    const double m = 1.0 / (0.00145728 * 290.0 + 0.571338);
    const double f0 = ids_func(set.func_ids, x, y);
    EXPECT_NEAR(s[5].density, 2.0 / 3.0 * m * ids_func_dx(set.func_ids, x, y, f0), 1e-12);
}

TEST_F(Noise, UnknownSimtypeIsRefusedBeforeAnyStamp) {
    // An unknown simtype makes noise return 0 with an error before any call reaches the host.
    inst.set("Simtype", 9.0);
    EXPECT_EQ(noise(1e9), 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(host.errors.empty());
}

}  // namespace
