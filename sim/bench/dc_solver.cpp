#include "bench/dc_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace sim::bench {

namespace {

constexpr double kBoltzmannOverCharge = 8.617333262e-5;  // V/K
constexpr double kCelsiusToKelvin = 273.15;
constexpr int kLineSearchHalvings = 6;
constexpr double kGminStart = 1e-2;
constexpr double kGminEnd = 1e-12;
constexpr double kGminFactor = 10.0;
constexpr double kSourceFirstStep = 0.1;
constexpr double kSourceLargestStep = 0.25;
constexpr double kSourceSmallestStep = 1e-4;
// Largest ratio of successive residuals that still trusts the device's own
// thermal column (Newton's quadratic contraction gives far less).
constexpr double kAnalyticColumnContraction = 1e-2;

// Parameters of the gate junctions for step limiting.
struct JunctionLimit {
    bool active = false;
    double vt = 0.0;     // n·k·T/q, V
    double vcrit = 0.0;  // voltage above which steps are compressed, V
};

JunctionLimit junction_limit(const Circuit& circuit) {
    JunctionLimit limit;
    const Instance& inst = *circuit.device.instance;
    const double n = inst.value("Diode_n");
    const double is = inst.value("Diode_Is");
    const double kelvin = circuit.fixture.ambient_c + kCelsiusToKelvin;
    if (!(is > 0.0) || !(n > 0.0) || !(kelvin > 0.0)) return limit;
    limit.vt = n * kBoltzmannOverCharge * kelvin;
    limit.vcrit = limit.vt * std::log(limit.vt / (std::sqrt(2.0) * is));
    limit.active = std::isfinite(limit.vcrit);
    return limit;
}

// The classic junction-voltage limit: above the critical voltage a step grows
// the junction voltage only logarithmically.
double limited_junction_voltage(double v_new, double v_old, const JunctionLimit& limit) {
    if (!(v_new > limit.vcrit) || std::abs(v_new - v_old) <= 2.0 * limit.vt) return v_new;
    if (v_old > 0.0) {
        const double arg = 1.0 + (v_new - v_old) / limit.vt;
        return arg > 0.0 ? v_old + limit.vt * std::log(arg) : limit.vcrit;
    }
    return limit.vt * std::log(v_new / limit.vt);
}

// The step fraction that keeps both gate junctions within their limits.
double junction_step_fraction(const NodeVoltages& v, const RealVector& dv,
                              const JunctionLimit& limit) {
    if (!limit.active) return 1.0;
    double fraction = 1.0;
    for (const int other : {kIntSource, kIntDrain}) {
        const double v_old = v[kIntGate] - v[other];
        const double step = dv(kIntGate) - dv(other);
        if (step == 0.0) continue;
        const double v_limited = limited_junction_voltage(v_old + step, v_old, limit);
        fraction = std::min(fraction, std::max(0.0, (v_limited - v_old) / step));
    }
    return std::max(fraction, 1e-3);
}

// The step fraction that keeps every node within the largest step.
double node_step_fraction(const RealVector& dv, const SolverOptions& options) {
    double fraction = 1.0;
    for (int k = 0; k < kNodeCount; ++k) {
        const double cap = k == kThermal ? options.max_step_c : options.max_step_v;
        if (std::abs(dv(k)) > cap) fraction = std::min(fraction, cap / std::abs(dv(k)));
    }
    return fraction;
}

struct NewtonRun {
    bool converged = false;
    bool evaluation_failed = false;
    int iterations = 0;
    double residual = 0.0;
    std::vector<double> history;
    std::string error;
};

// KCL residual at the free nodes, with gmin from each free node to its rest
// value (ground, or the ambient temperature for the thermal node).
struct Residual {
    RealVector f;
    double largest = 0.0;
    bool within_tolerance = false;
};

Residual residual_at(const DcEvaluation& eval, const NodeVoltages& v, const HeldNodes& held,
                     double gmin, const SolverOptions& options, double ambient_c) {
    Residual r;
    r.f.setZero();
    r.within_tolerance = true;
    for (int k = 0; k < kNodeCount; ++k) {
        if (held.held[k]) continue;
        const double rest = k == kThermal ? ambient_c : 0.0;
        r.f(k) = eval.current(k) + gmin * (v[k] - rest);
        r.largest = std::max(r.largest, std::abs(r.f(k)));
        const double floor = options.rounding_floor * std::numeric_limits<double>::epsilon() *
                             eval.current_scale(k);
        r.within_tolerance = r.within_tolerance && std::abs(r.f(k)) <= options.current_tol + floor;
    }
    if (!std::isfinite(r.largest)) r.largest = HUGE_VAL;
    return r;
}

NodeVoltages stepped(const NodeVoltages& v, const RealVector& dv, double fraction) {
    NodeVoltages out = v;
    for (int k = 0; k < kNodeCount; ++k) out[k] += fraction * dv(k);
    return out;
}

bool step_is_small(const NodeVoltages& v, const RealVector& dv, const SolverOptions& options) {
    for (int k = 0; k < kNodeCount; ++k)
        if (std::abs(dv(k)) > options.voltage_tol + options.relative_tol * std::abs(v[k]))
            return false;
    return true;
}

// Forward difference of the node currents with respect to the thermal node:
// the thermal column of the Jacobian.
bool difference_thermal_column(const Circuit& circuit, const NodeVoltages& v,
                               const DcEvaluation& eval, const SolverOptions& options,
                               DcEvaluation& scratch, RealVector& column, std::string& error) {
    NodeVoltages shifted = v;
    const double h = options.thermal_difference_step_c;
    shifted[kThermal] += h;
    if (!evaluate_dc(circuit, shifted, scratch, error)) return false;
    column = (scratch.current - eval.current) / h;
    return true;
}

// True when two thermal columns differ by at most `relative` of the larger
// column's largest entry.
bool columns_agree(const RealVector& device, const RealVector& difference, double relative) {
    const double scale = std::max(device.cwiseAbs().maxCoeff(), difference.cwiseAbs().maxCoeff());
    return (device - difference).cwiseAbs().maxCoeff() <= relative * scale;
}

// The Newton matrix over all nodes: the Jacobian plus gmin at the free nodes,
// and an identity row and column at each held node (whose step is then 0).
void newton_system(const DcEvaluation& eval, const Residual& res, const HeldNodes& held,
                   double gmin, RealMatrix& j, RealVector& rhs) {
    j = eval.jacobian;
    rhs = -res.f;
    for (int k = 0; k < kNodeCount; ++k) {
        if (held.held[k]) {
            j.row(k).setZero();
            j.col(k).setZero();
            j(k, k) = 1.0;
            rhs(k) = 0.0;
        } else {
            j(k, k) += gmin;
        }
    }
}

// Damped Newton from v (updated in place) with the fixture's held nodes.
NewtonRun newton(const Circuit& circuit, const HeldNodes& held, double gmin, NodeVoltages& v,
                 const SolverOptions& options) {
    NewtonRun run;
    for (int k = 0; k < kNodeCount; ++k)
        if (held.held[k]) v[k] = held.value[k];
    const JunctionLimit limit = junction_limit(circuit);
    const double ambient = circuit.fixture.ambient_c;

    DcEvaluation eval;
    if (!evaluate_dc(circuit, v, eval, run.error)) {
        run.evaluation_failed = true;
        return run;
    }
    Residual res = residual_at(eval, v, held, gmin, options, ambient);
    RealMatrix j;
    RealVector rhs;
    RealVector thermal_column;
    DcEvaluation scratch;
    Eigen::PartialPivLU<RealMatrix> lu;
    const bool difference_column = options.thermal_column_by_difference && !held.held[kThermal];
    bool analytic_column_agrees = false;
    run.history.reserve(options.max_iterations);
    for (run.iterations = 0; run.iterations < options.max_iterations; ++run.iterations) {
        run.history.push_back(res.largest);
        if (difference_column && !analytic_column_agrees) {
            if (!difference_thermal_column(circuit, v, eval, options, scratch, thermal_column,
                                           run.error)) {
                run.evaluation_failed = true;
                return run;
            }
            // Where the device's own thermal column matches the difference
            // (its temperature terms are those of the currents), the rest of
            // the run keeps the device's column and saves the evaluation.
            analytic_column_agrees = columns_agree(eval.jacobian.col(kThermal), thermal_column,
                                                   options.thermal_column_agreement);
            eval.jacobian.col(kThermal) = thermal_column;
        }
        newton_system(eval, res, held, gmin, j, rhs);
        lu.compute(j);
        const RealVector dv = lu.solve(rhs);
        bool finite = true;
        for (int k = 0; k < kNodeCount; ++k) finite = finite && std::isfinite(dv(k));
        if (!finite) {
            run.error = "singular Jacobian";
            break;
        }
        if (step_is_small(v, dv, options) && res.within_tolerance) {
            v = stepped(v, dv, 1.0);
            run.converged = true;
            run.residual = res.largest;
            ++run.iterations;
            return run;
        }
        double fraction = std::min(junction_step_fraction(v, dv, limit),
                                   node_step_fraction(dv, options));
        // Backtrack while the residual grows; the last trial is taken anyway
        // so that Newton can leave a poor region.
        NodeVoltages trial;
        DcEvaluation trial_eval;
        Residual trial_res;
        for (int halving = 0;; ++halving) {
            trial = stepped(v, dv, fraction);
            if (!evaluate_dc(circuit, trial, trial_eval, run.error)) {
                run.evaluation_failed = true;
                return run;
            }
            trial_res = residual_at(trial_eval, trial, held, gmin, options, ambient);
            if (trial_res.largest < res.largest || halving == kLineSearchHalvings) break;
            fraction *= 0.5;
        }
        // A step that contracts the residual poorly may owe it to the
        // device's column (at the first iterate its temperature terms can
        // vanish with the dissipated power): back to the difference.
        if (analytic_column_agrees && trial_res.largest > kAnalyticColumnContraction * res.largest)
            analytic_column_agrees = false;
        v = trial;
        eval = trial_eval;
        res = trial_res;
    }
    run.residual = res.largest;
    return run;
}

std::string format_amps(double a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g A", a);
    return buf;
}

void fill_terminal_currents(const Circuit& circuit, DcSolution& solution) {
    DcEvaluation eval;
    std::string error;
    if (!evaluate_dc(circuit, solution.v, eval, error)) return;
    solution.ig = eval.device_current(kGateMid);
    solution.id = eval.device_current(kDrainMid);
    solution.is = eval.device_current(kSourceMid);
}

bool gmin_stepping(const Circuit& circuit, const HeldNodes& held, NodeVoltages& v,
                   const SolverOptions& options, int& iterations, double& stuck_at) {
    for (double gmin = kGminStart; gmin >= kGminEnd * 0.5; gmin /= kGminFactor) {
        const NewtonRun run = newton(circuit, held, gmin, v, options);
        iterations += run.iterations;
        if (!run.converged) {
            stuck_at = gmin;
            return false;
        }
    }
    return true;
}

bool source_stepping(const Circuit& circuit, NodeVoltages& v, const SolverOptions& options,
                     int& iterations, double& reached) {
    Fixture zero = circuit.fixture;
    zero.vg = 0.0;
    zero.vd = 0.0;
    v = initial_guess(zero);
    double scale = 0.0;
    double step = kSourceFirstStep;
    reached = 0.0;
    NewtonRun run = newton(circuit, held_nodes(circuit.fixture, 0.0), 0.0, v, options);
    iterations += run.iterations;
    if (!run.converged) return false;
    while (scale < 1.0) {
        const double next = std::min(1.0, scale + step);
        NodeVoltages trial = v;
        run = newton(circuit, held_nodes(circuit.fixture, next), 0.0, trial, options);
        iterations += run.iterations;
        if (run.converged) {
            v = trial;
            scale = next;
            reached = scale;
            step = std::min(step * 1.5, kSourceLargestStep);
        } else {
            step *= 0.25;
            if (step < kSourceSmallestStep) return false;
        }
    }
    return true;
}

}  // namespace

NodeVoltages initial_guess(const Fixture& fixture) {
    NodeVoltages v{};
    v[kThermal] = fixture.ambient_c;
    v[kTempRef] = fixture.ambient_c;
    for (const int n : {kGate, kIntGate, kGateMid}) v[n] = fixture.vg;
    for (const int n : {kDrain, kIntDrain, kDrainMid, kDispersion, kRgdEnd}) v[n] = fixture.vd;
    return v;
}

DcSolution solve_dc(const Circuit& circuit, const NodeVoltages& guess,
                    const SolverOptions& options) {
    DcSolution solution;
    const HeldNodes held = held_nodes(circuit.fixture);
    NodeVoltages v = guess;
    NewtonRun run = newton(circuit, held, 0.0, v, options);
    int total_iterations = run.iterations;
    if (run.evaluation_failed) {
        solution.message = "the device evaluation failed: " + run.error;
        solution.iterations = total_iterations;
        return solution;
    }
    std::string tried = "Newton (" + std::to_string(run.iterations) + " iterations, residual " +
                        format_amps(run.residual) + ")";
    if (run.converged) {
        solution.method = "newton";
    } else if (options.gmin_stepping) {
        v = guess;
        double stuck_at = 0.0;
        int iterations = 0;
        if (gmin_stepping(circuit, held, v, options, iterations, stuck_at)) {
            run = newton(circuit, held, 0.0, v, options);
            iterations += run.iterations;
            if (run.converged) solution.method = "gmin stepping";
        }
        total_iterations += iterations;
        if (solution.method.empty()) {
            char buf[96];
            std::snprintf(buf, sizeof buf, ", gmin stepping (stuck at gmin = %.0e S)",
                          stuck_at > 0 ? stuck_at : 0.0);
            tried += buf;
        }
    }
    if (solution.method.empty() && options.source_stepping) {
        double reached = 0.0;
        int iterations = 0;
        if (source_stepping(circuit, v, options, iterations, reached)) {
            run = newton(circuit, held, 0.0, v, options);
            iterations += run.iterations;
            if (run.converged) solution.method = "source stepping";
        }
        total_iterations += iterations;
        if (solution.method.empty()) {
            char buf[96];
            std::snprintf(buf, sizeof buf, ", source stepping (reached %.1f %% of the bias)",
                          100.0 * reached);
            tried += buf;
        }
    }
    solution.v = v;
    if (solution.method.empty()) {
        solution.converged = false;
        solution.iterations = total_iterations;
        solution.residual = run.residual;
        solution.residual_history = run.history;
        solution.message = "no convergence; tried " + tried;
        return solution;
    }
    solution.converged = true;
    solution.iterations = run.iterations;
    solution.residual = run.residual;
    solution.residual_history = run.history;
    fill_terminal_currents(circuit, solution);
    return solution;
}

}  // namespace sim::bench
