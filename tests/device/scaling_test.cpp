// Scale factors for the finger count N and the finger width W against a set
// filled by hand: proportional scaling, scaling functions, scaling tables,
// the file default -1, and the one-time messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "device/scaling.h"
#include "host/callback_preamble.h"
#include "host/instance_decode.h"
#include "host/model_set_registry.h"
#include "host/process_state.h"
#include "host/registry_storage.h"
#include "spline/spline1d.h"
#include "substitute_host.h"

using namespace velka;

namespace {

using sim::SubstituteHost;

class ScalingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Releasing every set first lets the new set take index 1 whatever earlier tests
        // registered, which the assertion below depends on.
        release_all_model_sets();
        const int index = add_model_set("scaling.sim");
        ASSERT_EQ(index, 1);
        set_current_model_set_index(index);
        set().default_n = 1.0;
        set().default_w = 1.0;
        // Clearing the host record lets each test compare the info and error lists against exact
        // expectations.
        SubstituteHost::instance().reset_record();
    }
    void TearDown() override { release_all_model_sets(); }

    // Returns a reference to the current set, so writes to its defaults, params and config change
    // what the next extrinsic or intrinsic call reads.
    ModelSet& set() { return current_model_set(); }

    // Every scaling spline k is the constant 1 + 0.1 k over 1..10.
    void give_constant_tables(Spline1D* tables) {
        // Each table gets a grid with points at indices 0 and 1, at x = 1 and x = 10 with equal y,
        // so the spline is flat: for k = 3 it reads 1.3 anywhere in between, which is why N = 4
        // reads back exactly 1 + 0.1 k.
        for (int k = 0; k < kNumScaleTables; ++k) {
            Grid1D g;
            g.n = 1;
            initmem_f1(g.x, 0, 1, 0.0);
            initmem_f1(g.y, 0, 1, 1.0 + 0.1 * k);
            g.x(0) = 1.0f;
            g.x(1) = 10.0f;
            EXPECT_TRUE(spline1d_coefficients(g, tables[k]));
            release_grid1d(g);
        }
    }

    // Both helpers decode the instance on every call, so an inst_.set between calls is picked up;
    // intrinsic also passes the Delta multipliers.
    ExtrinsicFactors extrinsic(sim::Instance& inst) {
        return extrinsic_factors(set(), decode_instance(inst.get()).geometry);
    }
    IntrinsicFactors intrinsic(sim::Instance& inst) {
        const InstanceConfig c = decode_instance(inst.get());
        return intrinsic_factors(set(), c.geometry, c.delta);
    }

    sim::Instance inst_{"T1"};
};

// N equals the file default N0 = 2 and W is -1, so neither axis scales: every factor stays exactly
// 1, Cgs shows only its 0.7 multiplier, and no info message is written.
TEST_F(ScalingTest, NoOtherGeometryKeepsTheStartingValuesSilently) {
    set().default_n = 2.0;
    inst_.set("N", 2.0);
    inst_.set("W", -1.0);
    inst_.set("DeltaCgs", 0.7);
    const ExtrinsicFactors e = extrinsic(inst_);
    const IntrinsicFactors i = intrinsic(inst_);
    for (double f : {e.Rg, e.Rd, e.Rs, e.Lg, e.Ld, e.Ls, e.Cpg, e.Cpd, i.NW, i.Rgd, i.Rth, i.Cth,
                     i.Tauif, i.Ids, i.Cgd, i.Cds, i.G, i.Ri})
        EXPECT_EQ(f, 1.0);
    EXPECT_EQ(i.Cgs, 0.7);
    EXPECT_TRUE(SubstituteHost::instance().infos.empty());
}

TEST_F(ScalingTest, ProportionalScalingByCountThenWidth) {
    // Inputs are the file defaults n0, w0 and the instance values n, w; the expected factors
    // follow the field order of the two structs.
    struct Case {
        double n0, w0, n, w;
        ExtrinsicFactors e;
        IntrinsicFactors i;  // with every Delta 1 except DeltaCgs 0.5
    };
    const Case cases[] = {
        // Four fingers: series elements fall, shunt elements grow with N.
        {1, 1, 4, -1,
         {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 1, 1},
         {4, 2, 4, 4, 4, 0.25, 4, 0.25, 0.25, 4, 1}},
        // Twice the width: a longer gate line, wider contacts.
        {1, 1, -1, 2,
         {2, 0.5, 0.5, 1, 1, 1, 1, 1},
         {2, 1, 2, 2, 2, 0.5, 2, 0.5, 0.5, 2, 1}},
        // N / N0 = 2 then W / W0 = 0.5.
        {2, 4, 4, 2,
         {0.25, 1, 1, 0.5, 0.5, 0.5, 1, 1},
         {1, 0.5, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // A file default of -1 stands for one finger and unit width.
        {-1, 1, 4, -1,
         {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 1, 1},
         {4, 2, 4, 4, 4, 0.25, 4, 0.25, 0.25, 4, 1}},
        {1, -1, -1, 3,
         {3, 1.0 / 3, 1.0 / 3, 1, 1, 1, 1, 1},
         {3, 1.5, 3, 3, 3, 1.0 / 3, 3, 1.0 / 3, 1.0 / 3, 3, 1}},
        {-1, -1, 1, 1,
         {1, 1, 1, 1, 1, 1, 1, 1},
         {1, 0.5, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // One loop runs every case, so the trace tags a failure with its four inputs.
        SCOPED_TRACE("N0=" + std::to_string(c.n0) + " W0=" + std::to_string(c.w0) +
                     " N=" + std::to_string(c.n) + " W=" + std::to_string(c.w));
        set().default_n = c.n0;
        set().default_w = c.w0;
        inst_.set("N", c.n);
        inst_.set("W", c.w);
        // DeltaCgs is set on every pass, so the expected Cgs values already include the 0.5
        // multiplier.
        inst_.set("DeltaCgs", 0.5);
        // EXPECT_DOUBLE_EQ allows a few ulps, which the 1/3 cases need.
        const ExtrinsicFactors e = extrinsic(inst_);
        EXPECT_DOUBLE_EQ(e.Rg, c.e.Rg);
        EXPECT_DOUBLE_EQ(e.Rd, c.e.Rd);
        EXPECT_DOUBLE_EQ(e.Rs, c.e.Rs);
        EXPECT_DOUBLE_EQ(e.Lg, c.e.Lg);
        EXPECT_DOUBLE_EQ(e.Ld, c.e.Ld);
        EXPECT_DOUBLE_EQ(e.Ls, c.e.Ls);
        EXPECT_DOUBLE_EQ(e.Cpg, c.e.Cpg);
        EXPECT_DOUBLE_EQ(e.Cpd, c.e.Cpd);
        const IntrinsicFactors i = intrinsic(inst_);
        EXPECT_DOUBLE_EQ(i.Ids, c.i.Ids);
        EXPECT_DOUBLE_EQ(i.Cgs, c.i.Cgs);
        EXPECT_DOUBLE_EQ(i.Cgd, c.i.Cgd);
        EXPECT_DOUBLE_EQ(i.Cds, c.i.Cds);
        EXPECT_DOUBLE_EQ(i.G, c.i.G);
        EXPECT_DOUBLE_EQ(i.Ri, c.i.Ri);
        EXPECT_DOUBLE_EQ(i.NW, c.i.NW);
        EXPECT_DOUBLE_EQ(i.Rgd, c.i.Rgd);
        EXPECT_DOUBLE_EQ(i.Rth, c.i.Rth);
        EXPECT_DOUBLE_EQ(i.Cth, c.i.Cth);
        EXPECT_DOUBLE_EQ(i.Tauif, c.i.Tauif);
    }
}

// With both function switches on, each factor comes from its pair {a, b}: at N = 3 the pair {1, 1}
// gives 4, so Rg, Rd, Lg and Ld take the reciprocal 0.25 while Ls, Cgs, Cds, G and Ids take 4; Cpg
// and Cpd stay exactly 1.
TEST_F(ScalingTest, ScalingFunctionsWithTheirReciprocalForms) {
    ModelParams& p = set().params;
    p.n_function = 1;
    p.w_function = 1;
    for (int k = 0; k < kNumScaleFunctions; ++k) {
        p.scale_fn_n[k] = {1.0, 1.0};  // N + 1
        p.scale_fn_w[k] = {2.0, 0.0};  // 2 W
    }
    // With N = 3 the Rs pair gives -3 and its reciprocal -1/3, and the expected Rs below is +1/3.
    p.scale_fn_n[kFnCgd] = {0.0, 0.0};   // 0 becomes 1e-6
    p.scale_fn_n[kFnRi] = {0.0, 0.0};    // reciprocal of 0: 1
    p.scale_fn_n[kFnRs] = {-1.0, 0.0};   // -1/N, used by magnitude
    inst_.set("N", 3.0);
    inst_.set("W", -1.0);
    ExtrinsicFactors e = extrinsic(inst_);
    IntrinsicFactors i = intrinsic(inst_);
    EXPECT_DOUBLE_EQ(e.Rg, 0.25);
    EXPECT_DOUBLE_EQ(e.Rd, 0.25);
    EXPECT_DOUBLE_EQ(e.Rs, 1.0 / 3);
    EXPECT_DOUBLE_EQ(e.Lg, 0.25);
    EXPECT_DOUBLE_EQ(e.Ld, 0.25);
    EXPECT_DOUBLE_EQ(e.Ls, 4.0);
    EXPECT_EQ(e.Cpg, 1.0);
    EXPECT_EQ(e.Cpd, 1.0);
    EXPECT_DOUBLE_EQ(i.Cgs, 4.0);
    EXPECT_DOUBLE_EQ(i.Cgd, 1e-6);
    EXPECT_DOUBLE_EQ(i.Cds, 4.0);
    EXPECT_DOUBLE_EQ(i.Ri, 1.0);
    EXPECT_DOUBLE_EQ(i.G, 4.0);
    EXPECT_DOUBLE_EQ(i.Ids, 4.0);
    EXPECT_DOUBLE_EQ(i.NW, 3.0);
    for (double f : {i.Rgd, i.Rth, i.Cth, i.Tauif}) EXPECT_EQ(f, 1.0);

    // Along the width the inductances swap their forms.
    inst_.set("N", -1.0);
    // Only the width pair {2, 0} acts now, giving 4: Lg and Ld become 4 and Ls 0.25, the reverse
    // of the count case, and NW is the width 2.
    inst_.set("W", 2.0);
    e = extrinsic(inst_);
    i = intrinsic(inst_);
    EXPECT_DOUBLE_EQ(e.Rg, 0.25);
    EXPECT_DOUBLE_EQ(e.Lg, 4.0);
    EXPECT_DOUBLE_EQ(e.Ld, 4.0);
    EXPECT_DOUBLE_EQ(e.Ls, 0.25);
    EXPECT_DOUBLE_EQ(i.Ri, 0.25);
    EXPECT_DOUBLE_EQ(i.Cgs, 4.0);
    EXPECT_DOUBLE_EQ(i.NW, 2.0);
}

TEST_F(ScalingTest, ScalingTablesByEntry) {
    ModelParams& p = set().params;
    p.table_n = 1;
    // table_n makes the N axis read the splines; because each is constant, the expected value
    // names the entry that drives each factor, while NW stays the plain count 4.
    give_constant_tables(p.scale_n);
    inst_.set("N", 4.0);
    const ExtrinsicFactors e = extrinsic(inst_);
    const IntrinsicFactors i = intrinsic(inst_);
    // Entries 0..9 scale the intrinsic set, 10..17 the extrinsic one.
    EXPECT_NEAR(i.Rth, 1.0, 1e-6);
    EXPECT_NEAR(i.Cth, 1.1, 1e-6);
    EXPECT_NEAR(i.Cgs, 1.2, 1e-6);
    EXPECT_NEAR(i.Cgd, 1.3, 1e-6);
    EXPECT_NEAR(i.Cds, 1.4, 1e-6);
    EXPECT_NEAR(i.Ri, 1.5, 1e-6);
    EXPECT_NEAR(i.Ids, 1.6, 1e-6);
    EXPECT_NEAR(i.G, 1.7, 1e-6);
    EXPECT_NEAR(i.Rgd, 1.8, 1e-6);
    EXPECT_NEAR(i.Tauif, 1.9, 1e-6);
    EXPECT_NEAR(e.Rg, 2.0, 1e-6);
    EXPECT_NEAR(e.Rd, 2.1, 1e-6);
    EXPECT_NEAR(e.Rs, 2.2, 1e-6);
    EXPECT_NEAR(e.Lg, 2.3, 1e-6);
    EXPECT_NEAR(e.Ld, 2.4, 1e-6);
    EXPECT_NEAR(e.Ls, 2.5, 1e-6);
    EXPECT_NEAR(e.Cpg, 2.6, 1e-6);
    EXPECT_NEAR(e.Cpd, 2.7, 1e-6);
    EXPECT_DOUBLE_EQ(i.NW, 4.0);
}

// With N = 2, Cgs is |-2| times the count factor 2, giving 4, and a DeltaIds of 0 stays 0 instead
// of being replaced.
TEST_F(ScalingTest, NonPositiveFactorsAreUsedByMagnitude) {
    inst_.set("DeltaCgs", -2.0);
    inst_.set("DeltaIds", 0.0);
    inst_.set("N", 2.0);
    const IntrinsicFactors i = intrinsic(inst_);
    EXPECT_DOUBLE_EQ(i.Cgs, 4.0);
    EXPECT_EQ(i.Ids, 0.0);
}

// The callback preamble announces each kind of scaling once until the
// release re-arms the messages.
TEST_F(ScalingTest, EachScalingMessageOncePerRelease) {
    set().config.functions_loaded = true;
    // Two named instances: T1 scales by N alone, T2 by both N and W, so each message shows which
    // instance raised it.
    sim::Instance other("T2");
    for (sim::Instance* inst : {&inst_, &other}) {
        inst->set_file("scaling.sim");
        inst->set("Simtype", 0.0);
    }
    inst_.set("N", 2.0);
    other.set("N", 3.0);
    other.set("W", 2.0);
    DeviceModel model;
    // Three rounds over both instances still give two messages: each kind is announced once
    // overall, so T2's N message is absorbed by T1's earlier one.
    for (int call = 0; call < 3; ++call) {
        ASSERT_TRUE(callback_preamble(inst_.get(), PreambleStep::kNone, model));
        ASSERT_TRUE(callback_preamble(other.get(), PreambleStep::kNone, model));
    }
    const std::vector<std::string> expected = {"T1: Scaling with N!", "T2: Scaling with W!"};
    EXPECT_EQ(SubstituteHost::instance().infos, expected);

    // Replacing the once-flags in the process state re-arms both kinds, so a single T2 call now
    // reports N and then W.
    process_state().once = OnceMessages{};
    SubstituteHost::instance().reset_record();
    ASSERT_TRUE(callback_preamble(other.get(), PreambleStep::kNone, model));
    const std::vector<std::string> again = {"T2: Scaling with N!", "T2: Scaling with W!"};
    EXPECT_EQ(SubstituteHost::instance().infos, again);
}

// Traces: {0,0,5} gives 0, which becomes 1 as a reciprocal and 1e-6 otherwise; {1,1,1} reciprocal
// is 1/2; {2,-4,2} gives 0, hence 1e-6; {-1,0,2} reciprocal keeps its sign, -0.5; {0.5,1,4} gives
// 3.
TEST(LinearFactor, ZeroAndReciprocalRules) {
    struct Case {
        double a, b, x;
        bool reciprocal;
        double expected;
    };
    const Case cases[] = {
        {0, 0, 5, true, 1.0},   {0, 0, 5, false, 1e-6}, {1, 1, 1, true, 0.5},
        {2, -4, 2, false, 1e-6}, {-1, 0, 2, true, -0.5}, {0.5, 1, 4, false, 3.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(linear_factor({c.a, c.b}, c.x, c.reciprocal), c.expected)
            << c.a << "*" << c.x << "+" << c.b << (c.reciprocal ? " reciprocal" : "");
}

}  // namespace

namespace {

// A switch or CIF_val that is not a number is refused before anything
// evaluates, naming the parameter: read as on by one test and off by
// another, it would give a device that is neither.
TEST_F(ScalingTest, NonNumberSwitchesAreRefused) {
    set().config.functions_loaded = true;
    // A first, well-formed call must succeed, so the failures below come only from the NaN
    // parameter.
    inst_.set_file("scaling.sim");
    inst_.set("Simtype", 0.0);
    DeviceModel model;
    ASSERT_TRUE(callback_preamble(inst_.get(), PreambleStep::kNone, model));
    // Each pass uses a fresh T3 with one parameter set to NaN and a cleared record, so exactly one
    // error is expected.
    for (const char* name : {"Use_Rgd", "Use_tauif", "Use_Rd", "CIF_val"}) {
        sim::Instance inst("T3");
        inst.set_file("scaling.sim");
        inst.set("Simtype", 0.0);
        inst.set(name, std::numeric_limits<double>::quiet_NaN());
        SubstituteHost::instance().reset_record();
        EXPECT_FALSE(callback_preamble(inst.get(), PreambleStep::kNone, model)) << name;
        ASSERT_EQ(SubstituteHost::instance().errors.size(), 1u) << name;
        // CIF_val must be a finite capacitance; each switch must be a finite number.
        const std::string rule = std::string(name) == "CIF_val" ? "capacitance" : "number";
        EXPECT_EQ(SubstituteHost::instance().errors[0],
                  std::string("T3: ") + name + "(=nan) must be a finite " + rule + "!");
    }
}

}  // namespace
