// The DC solve against closed forms of a linear device, its convergence on
// the full example, and how failures are reported.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "bench/dc_solver.h"
#include "bench/dc_sweep.h"
#include "bench/newton.h"
#include "bench/operating_point.h"
#include "bench_fixture.h"
#include "linear_device.h"

namespace sim::bench::testing {
namespace {

std::string linear_file(const LinearDevice& d, const std::string& name) {
    const std::string path = (scratch_dir() / name).string();
    d.write(path);
    return path;
}

// Id = gm0·(Vgs_i + 1) + Vds_i / R0 with Vgs_i = Vg - Id·Rs' and
// Vds_i = Vd - Id·(Rd' + Rs'), solved for Id (primes: with the access
// inductances' micro-ohm).
double linear_drain_current(const LinearDevice& d, double vg, double vd) {
    const double rs = d.rs + kAccessOhm, rd = d.rd + kAccessOhm;
    return (d.gm0 * (vg + 1.0) + vd / d.r0) / (1.0 + d.gm0 * rs + (rd + rs) / d.r0);
}

// The plugin keeps its tables in single precision, so the closed forms hold to
// about 1e-7 relative.
constexpr double kTableRelative = 1e-6;

TEST(DcSolve, LinearDeviceTerminalCurrentsMatchTheClosedForm) {
    const LinearDevice d;
    const std::string file = linear_file(d, "linear_isothermal.sim");
    struct Case { double vg, vd; };
    for (const Case c : {Case{-0.5, 2.0}, Case{0.2, 4.5}, Case{-1.6, 0.3}, Case{-1.0, -0.5}}) {
        const Fixture fixture{c.vg, c.vd, 25.0, true};
        BenchDevice dev(file, fixture);
        const DcSolution s = solve_dc(dev.circuit, initial_guess(fixture));
        ASSERT_TRUE(s.converged) << s.message;
        const double id = linear_drain_current(d, c.vg, c.vd);
        EXPECT_NEAR(s.id, id, kTableRelative * std::abs(id)) << c.vg << " " << c.vd;
        EXPECT_NEAR(s.is, -s.id, 1e-12);
        EXPECT_NEAR(s.ig, 0.0, 1e-15);  // no gate diodes, no DC path through the capacitances
        EXPECT_NEAR(s.v[kIntGate] - s.v[kIntSource], c.vg - s.id * (d.rs + kAccessOhm), 1e-9);
        EXPECT_NEAR(s.v[kIntDrain] - s.v[kIntSource],
                    c.vd - s.id * (d.rd + d.rs + 2 * kAccessOhm), 1e-9);
        EXPECT_DOUBLE_EQ(s.v[kThermal], 25.0);
    }
}

// With self-heating and Ids·(1 + IdsT·(T - Tnorm)), T = Ta + Rth·Vd·Id:
// c1·Rt·Id^2 + (R0 + c0·Rt - c1·Vd)·Id - c0·Vd = 0 for gm0 = 0, with
// c0 = 1 + IdsT·(Ta - Tnorm), c1 = IdsT·Rth·Vd, Rt = Rd + Rs.
TEST(DcSolve, SelfHeatingMatchesTheThermalResistanceClosedForm) {
    LinearDevice d;
    d.gm0 = 0.0;
    d.ids_t = -0.004;
    d.rth = 400.0;
    const std::string file = linear_file(d, "linear_heating.sim");
    const double ta = 40.0;
    for (const double vd : {1.0, 3.0, 5.5}) {
        const Fixture fixture{-0.5, vd, ta, false};
        BenchDevice dev(file, fixture);
        const DcSolution s = solve_dc(dev.circuit, initial_guess(fixture));
        ASSERT_TRUE(s.converged) << s.message;
        const double rt = d.rd + d.rs + 2 * kAccessOhm;
        const double c0 = 1.0 + d.ids_t * (ta - d.tnorm);
        const double c1 = d.ids_t * d.rth * vd;
        const double a = c1 * rt, b = d.r0 + c0 * rt - c1 * vd, c = -c0 * vd;
        const double id = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
        EXPECT_NEAR(s.id, id, kTableRelative * id) << "Vd = " << vd;
        EXPECT_NEAR(s.v[kThermal], ta + d.rth * vd * s.id, 1e-9) << "Vd = " << vd;
    }
}

TEST(OperatingPoint, ElementsOfTheLinearDeviceAreItsTableValues) {
    const LinearDevice d;
    const Fixture fixture{-0.4, 3.0, 25.0, true};
    BenchDevice dev(linear_file(d, "linear_elements.sim"), fixture);
    OperatingPoint op;
    std::string error;
    ASSERT_TRUE(compute_operating_point(dev.circuit, initial_guess(fixture), op, error)) << error;
    const IntrinsicElements& e = op.elements;
    EXPECT_NEAR(e.gm, d.gm0, kTableRelative * d.gm0);
    EXPECT_NEAR(e.gds, 1.0 / d.r0, kTableRelative / d.r0);
    EXPECT_NEAR(e.cgs, d.cgs_ff * 1e-15, kTableRelative * d.cgs_ff * 1e-15);
    EXPECT_NEAR(e.cgd, d.cgd_ff * 1e-15, kTableRelative * d.cgd_ff * 1e-15);
    EXPECT_NEAR(e.cds, d.cds_ff * 1e-15, kTableRelative * d.cds_ff * 1e-15);
    EXPECT_NEAR(e.ri, d.ri, kTableRelative * d.ri);
    EXPECT_NEAR(e.g, d.g_ms * 1e-3, kTableRelative * d.g_ms * 1e-3);
    EXPECT_NEAR(e.tau, d.tau_ps * 1e-12, 1e-6 * d.tau_ps * 1e-12);
    EXPECT_NEAR(e.rgd, 0.1, 1e-12);  // no Rgd column: the constant of the equivalent circuit
    EXPECT_NEAR(op.dissipated_power_w, 3.0 * op.solution.id, 1e-15);
}

// Newton converges quadratically on the self-heated example; the plugin's
// own temperature column of the Jacobian alone makes it linear.
TEST(DcSolve, NewtonConvergesQuadraticallyWithSelfHeating) {
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    const DcSolution fast = solve_dc(dev.circuit, initial_guess(fixture));
    ASSERT_TRUE(fast.converged) << fast.message;
    EXPECT_EQ(fast.method, "newton");
    // Quadratic: from a residual of 10 mA, at most two steps reach the
    // rounding floor; a linear rate of 1/30 would need five.
    const auto steps_in_the_tail = [](const std::vector<double>& r) {
        int n = 0;
        for (const double x : r) n += (x < 1e-2 && x > 1e-9) ? 1 : 0;
        return n;
    };
    EXPECT_LE(steps_in_the_tail(fast.residual_history), 2);
    EXPECT_LE(fast.iterations, 6);
    RecordProperty("residuals", ::testing::PrintToString(fast.residual_history));

    SolverOptions plugin_column;
    plugin_column.thermal_column_by_difference = false;
    const DcSolution slow = solve_dc(dev.circuit, initial_guess(fixture), plugin_column);
    ASSERT_TRUE(slow.converged) << slow.message;
    EXPECT_GT(slow.iterations, fast.iterations);
    EXPECT_GE(steps_in_the_tail(slow.residual_history), 4);
    RecordProperty("residuals_plugin_column", ::testing::PrintToString(slow.residual_history));
    for (int k = 0; k < kNodeCount; ++k) EXPECT_NEAR(slow.v[k], fast.v[k], 1e-7) << "node " << k;
}

TEST(DcSolve, FailureNamesWhatWasTriedAndTheSweepGoesOn) {
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    SolverOptions starved;
    starved.max_iterations = 2;
    const DcSolution s = solve_dc(dev.circuit, initial_guess(fixture), starved);
    EXPECT_FALSE(s.converged);
    EXPECT_NE(s.message.find("Newton (2 iterations, residual"), std::string::npos) << s.message;
    EXPECT_NE(s.message.find("gmin stepping"), std::string::npos) << s.message;
    EXPECT_NE(s.message.find("source stepping"), std::string::npos) << s.message;
    EXPECT_NE(s.message.find("what may help: a smaller sweep step"), std::string::npos) << s.message;

    // The sweep marks the failing points and solves the rest.
    const DcSweep sweep = run_dc_sweep(dev.circuit, {-0.3}, {0.0, 1.0, 2.0}, false, starved);
    ASSERT_EQ(sweep.points.size(), 3u);
    EXPECT_GT(sweep.failures, 0);
    for (const DcPoint& p : sweep.points)
        if (!p.solved) {
            EXPECT_FALSE(p.message.empty());
        }
    const DcSweep full = run_dc_sweep(dev.circuit, {-0.3}, {0.0, 1.0, 2.0}, false);
    EXPECT_EQ(full.failures, 0);
}

TEST(DcSolve, ContinuationRescuesAPointNewtonMisses) {
    const Fixture fixture{0.0, 6.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    // A start far from the solution with very short Newton runs.
    NodeVoltages bad = initial_guess(fixture);
    bad[kThermal] = 600.0;
    bad[kIntGate] = 3.0;
    SolverOptions short_runs;
    short_runs.max_iterations = 8;
    const DcSolution s = solve_dc(dev.circuit, bad, short_runs);
    ASSERT_TRUE(s.converged) << s.message;
    EXPECT_NE(s.method, "newton");  // plain Newton misses it from there
    const DcSolution reference = solve_dc(dev.circuit, initial_guess(fixture));
    ASSERT_TRUE(reference.converged);
    EXPECT_NEAR(s.id, reference.id, 1e-9);
}

// The sweep that stalled at the rounding floor: the gate row at -2 V up to
// 8 V on the drain, each point started from the straight line through its
// two neighbours. Every point converges by plain Newton, in a handful of
// evaluations, with the currents of independent cold starts.
TEST(DcSweep, PredictedStartsConvergeAtTheRoundingFloor) {
    const Fixture fixture{-2.0, 0.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    std::vector<double> vd;
    for (int k = 0; k <= 80; ++k) vd.push_back(0.1 * k);
    const DcSweep sweep = run_dc_sweep(dev.circuit, {-2.0}, vd, false);
    EXPECT_EQ(sweep.failures, 0);
    for (const DcPoint& p : sweep.points) EXPECT_EQ(p.op.solution.method, "newton") << p.vd;
    EXPECT_LE(static_cast<double>(sweep.evaluations) / vd.size(), 8.0);
    for (const double at : {6.7, 7.5}) {
        Circuit cold = dev.circuit;
        cold.fixture.vd = at;
        const DcSolution s = solve_dc(cold, initial_guess(cold.fixture));
        ASSERT_TRUE(s.converged) << s.message;
        const DcPoint& p = sweep.points[static_cast<std::size_t>(std::lround(at * 10))];
        EXPECT_NEAR(p.op.solution.id, s.id, 1e-6 * std::abs(s.id) + 1e-12) << at;
    }
}

// A linear equation whose evaluation carries a rounding noise of 1 nA that
// it does not report (scale 0), as the device's internal sums do: the
// residual never falls below the noise, far above the absolute tolerance.
// The engine accepts the step that no longer contracts it; without that
// acceptance Newton runs out of steps.
class NoisyFloorProblem final : public NewtonProblem {
public:
    bool evaluate(const Eigen::VectorXd& x, NewtonSystem& out, std::string&) override {
        noise_ = -noise_;
        out.residual(0) = kSlope * (x(0) - kRoot) + noise_;
        out.scale(0) = 0.0;
        out.jacobian(0, 0) = kSlope;
        return true;
    }
    static constexpr double kSlope = 0.02;  // S
    static constexpr double kRoot = 1.4;    // V

private:
    double noise_ = 1e-9;  // A
};

TEST(NewtonEngine, AcceptsTheStepAtTheRoundingFloor) {
    NoisyFloorProblem problem;
    NewtonOptions options = NewtonOptions::for_size(1, 1e-6, 1e-12);
    options.gmin_stepping = options.source_stepping = false;
    NewtonEngine engine(1);
    Eigen::VectorXd x = Eigen::VectorXd::Constant(1, 0.3);
    const NewtonResult r = engine.solve(problem, x, options);
    ASSERT_TRUE(r.converged) << r.message;
    EXPECT_EQ(r.method, "newton");
    EXPECT_LE(r.iterations, 4);
    EXPECT_NEAR(x(0), NoisyFloorProblem::kRoot, 2e-9 / NoisyFloorProblem::kSlope);

    options.floor_acceptance = 0.0;
    x(0) = 0.3;
    EXPECT_FALSE(engine.solve(problem, x, options).converged);
}

// z^2 = 3 + 4j in real and imaginary parts (x0, x1), and a third unknown
// held at 5 by its own row x2 - 5, for a problem that keeps its Jacobian
// and solves its steps itself (complex division), as harmonic balance does.
class ComplexSquareProblem final : public NewtonProblem, public NewtonLinearStep {
public:
    bool evaluate(const Eigen::VectorXd& x, NewtonSystem& out, std::string&) override {
        z_ = {x(0), x(1)};
        const std::complex<double> f = z_ * z_ - kSquare;
        out.residual << f.real(), f.imag(), x(2) - kHeld;
        out.scale << std::norm(z_), std::norm(z_), 0.0;
        return true;
    }
    bool solve(const NewtonSystem&, const Eigen::VectorXd& f, double, const NewtonOptions&,
               Eigen::VectorXd& dx, std::string& error) override {
        ++steps;
        if (z_ == 0.0) {
            error = "zero derivative";
            return false;
        }
        const std::complex<double> dz = -std::complex<double>(f(0), f(1)) / (2.0 * z_);
        dx << dz.real(), dz.imag(), -f(2);
        return true;
    }
    static constexpr std::complex<double> kSquare{3.0, 4.0};
    static constexpr double kHeld = 5.0;
    int steps = 0;

private:
    std::complex<double> z_;
};

TEST(NewtonEngine, ProblemSolvesItsOwnStepsWithPairedResiduals) {
    ComplexSquareProblem problem;
    NewtonOptions options = NewtonOptions::for_size(3, 1e-12, 1e-12);
    options.gmin_stepping = options.source_stepping = false;
    options.rounding_of_x = false;
    options.partner = {1, 0, -1};
    options.held[2] = true;
    options.held_by_step = true;
    options.accept_unevaluated_step = false;
    NewtonEngine engine(3, NewtonEngine::Jacobian::kProblem);
    Eigen::VectorXd x(3);
    x << 1.0, 1.0, 4.9;
    const NewtonResult r = engine.solve(problem, x, options, problem);
    ASSERT_TRUE(r.converged) << r.message;
    EXPECT_EQ(r.iterations, problem.steps);
    EXPECT_LE(r.iterations, 8);
    EXPECT_NEAR(x(0), 2.0, 1e-12);  // sqrt(3 + 4j) = 2 + j
    EXPECT_NEAR(x(1), 1.0, 1e-12);
    EXPECT_NEAR(x(2), ComplexSquareProblem::kHeld, 1e-15);
    EXPECT_EQ(r.factorizations, 0);

    // A step the problem cannot solve ends the run with its reason.
    x << 0.0, 0.0, 5.0;
    const NewtonResult stuck = engine.solve(problem, x, options, problem);
    EXPECT_FALSE(stuck.converged);
    EXPECT_TRUE(stuck.singular);
    EXPECT_EQ(engine.error(), "zero derivative");
}

}  // namespace
}  // namespace sim::bench::testing
