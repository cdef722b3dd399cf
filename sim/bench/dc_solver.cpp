#include "bench/dc_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace sim::bench {

namespace {

constexpr double kSmallestJunctionFraction = 1e-3;
// Largest ratio of successive residuals that still trusts the device's own
// thermal column (Newton's quadratic contraction gives far less).
constexpr double kAnalyticColumnContraction = 1e-2;
// Largest ratio of successive residuals after which a difference column
// taken at an earlier iterate still serves: the step was then one of the
// last, short, steps of a run.
constexpr double kKeptColumnContraction = 1e-4;

// Parameters of the gate junctions for step limiting.
struct JunctionLimit {
    bool active = false;
    double vt = 0.0;     // n·k·T/q, V
    double vcrit = 0.0;  // voltage above which steps are compressed, V
};

JunctionLimit junction_limit(const Circuit& circuit) {
    JunctionLimit limit;
    const std::optional<GateDiodes> diodes = gate_diodes(circuit);
    if (!diodes) return limit;
    limit.vt = diodes->thermal_v;
    limit.vcrit = limit.vt * std::log(limit.vt / (std::sqrt(2.0) * diodes->saturation_a));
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
double junction_step_fraction(const Eigen::VectorXd& v, const Eigen::VectorXd& dv,
                              const JunctionLimit& limit) {
    if (!limit.active) return 1.0;
    double fraction = 1.0;
    for (const int other : {kIntSource, kIntDrain}) {
        const double v_old = v(kIntGate) - v(other);
        const double step = dv(kIntGate) - dv(other);
        if (step == 0.0) continue;
        const double v_limited = limited_junction_voltage(v_old + step, v_old, limit);
        fraction = std::min(fraction, std::max(0.0, (v_limited - v_old) / step));
    }
    return std::max(fraction, kSmallestJunctionFraction);
}

// True when two thermal columns differ by at most `relative` of the larger
// column's largest entry.
bool columns_agree(const Eigen::Ref<const Eigen::VectorXd>& device,
                   const Eigen::VectorXd& difference, double relative) {
    const double scale = std::max(device.cwiseAbs().maxCoeff(), difference.cwiseAbs().maxCoeff());
    return (device - difference).cwiseAbs().maxCoeff() <= relative * scale;
}

// The DC equations of the bench circuit: KCL at every node, the fixture's
// bias nodes held.
class DcProblem final : public NewtonProblem {
public:
    DcProblem(const Circuit& circuit, const SolverOptions& options)
        : circuit_(circuit), options_(options), limit_(junction_limit(circuit)),
          difference_column_(options.thermal_column_by_difference && !circuit.fixture.isothermal) {}

    bool evaluate(const Eigen::VectorXd& x, NewtonSystem& out, std::string& error) override {
        return evaluate_dc_system(circuit_, x.data(), out.residual.data(), out.jacobian.data(),
                                  out.scale.data(), error, out.part.data());
    }

    // The plugin's temperature column of the Jacobian is not exact; the
    // difference replaces it until the device's own column agrees with it.
    bool refine_jacobian(const Eigen::VectorXd& x, bool first, NewtonSystem& system,
                         std::string& error) override {
        if (first) analytic_column_agrees_ = column_current_ = false;
        if (!difference_column_ || analytic_column_agrees_) return true;
        // Within a run the difference column taken at an earlier iterate
        // stands in, saving the evaluation, as long as the steps contract
        // the residual quadratically: the iterate has then barely moved.
        // Its error, of the order of the distance moved, only multiplies
        // the next step; it leaves the solution, which the residual
        // decides, as it is. (Carried on to a sweep's next point, a column
        // costs more iterations than it saves evaluations.)
        if (column_current_) {
            system.jacobian.col(kThermal) = column_;
            return true;
        }
        shifted_ = x;
        const double h = options_.thermal_difference_step_c;
        shifted_(kThermal) += h;
        ++extra_evaluations;
        if (!evaluate_dc_system(circuit_, shifted_.data(), shifted_current_.data(), nullptr,
                                nullptr, error))
            return false;
        column_ = (shifted_current_ - system.residual) / h;
        // Where the device's own thermal column matches the difference (its
        // temperature terms are those of the currents), the rest of the run
        // keeps the device's column and saves the evaluation.
        analytic_column_agrees_ =
            columns_agree(system.jacobian.col(kThermal), column_, options_.thermal_column_agreement);
        system.jacobian.col(kThermal) = column_;
        column_current_ = !analytic_column_agrees_;
        return true;
    }

    // A step that contracts the residual poorly may owe it to the device's
    // column (at the first iterate its temperature terms can vanish with the
    // dissipated power): back to the difference.
    void step_contracted(double ratio) override {
        if (ratio > kAnalyticColumnContraction) analytic_column_agrees_ = false;
        if (ratio > kKeptColumnContraction) column_current_ = false;
    }

    double step_fraction(const Eigen::VectorXd& x, const Eigen::VectorXd& dx) const override {
        return junction_step_fraction(x, dx, limit_);
    }

    long extra_evaluations = 0;  // the thermal columns' evaluations

private:
    const Circuit& circuit_;
    const SolverOptions& options_;
    const JunctionLimit limit_;
    const bool difference_column_;
    bool analytic_column_agrees_ = false;
    bool column_current_ = false;  // column_ may stand in at the present iterate
    Eigen::VectorXd shifted_ = Eigen::VectorXd::Zero(kNodeCount);
    Eigen::VectorXd shifted_current_ = Eigen::VectorXd::Zero(kNodeCount);
    Eigen::VectorXd column_ = Eigen::VectorXd::Zero(kNodeCount);
};

// The engine's options for the fixture: per-node tolerances and step
// limits (degrees C at the thermal node, volts elsewhere), the bias nodes
// held, gmin and source stepping toward the unbiased, ambient circuit.
NewtonOptions newton_options(const Fixture& fixture, const SolverOptions& options) {
    NewtonOptions o = NewtonOptions::for_size(kNodeCount, options.voltage_tol, options.current_tol);
    o.max_iterations = options.max_iterations;
    o.reltol = options.relative_tol;
    o.residual_reltol = options.rounding_floor * std::numeric_limits<double>::epsilon();
    for (int k = 0; k < kNodeCount; ++k)
        o.max_step(k) = k == kThermal ? options.max_step_c : options.max_step_v;
    const HeldNodes held = held_nodes(fixture);
    for (int k = 0; k < kNodeCount; ++k) {
        o.held[static_cast<std::size_t>(k)] = held.held[k];
        o.value(k) = held.value[k];
    }
    o.rest(kThermal) = fixture.ambient_c;
    o.rest(kTempRef) = fixture.ambient_c;
    o.gmin_stepping = options.gmin_stepping;
    o.source_stepping = options.source_stepping;
    return o;
}

// The device's current into node k at the solution: its current at the
// last iterate evaluated, carried over the converging step by its own
// Jacobian row (the system's row without the linear network). The step is
// within the tolerances, so what this leaves out is of the order of its
// square.
double device_current_at_solution(const Circuit& circuit, const NewtonEngine& engine, int k) {
    const NewtonSystem& s = engine.last_system();
    const Eigen::VectorXd& step = engine.final_step();
    double current = s.part(k);
    for (int c = 0; c < kNodeCount; ++c) {
        if (step(c) == 0.0) continue;
        current += (s.jacobian(k, c) - circuit.y_linear_dc(k, c)) * step(c);
    }
    return current;
}

void fill_terminal_currents(const Circuit& circuit, const NewtonEngine& engine,
                            DcSolution& solution) {
    solution.ig = device_current_at_solution(circuit, engine, kGateMid);
    solution.id = device_current_at_solution(circuit, engine, kDrainMid);
    solution.is = device_current_at_solution(circuit, engine, kSourceMid);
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

namespace {

// What may help a point that did not converge.
std::string failure_hint(const Fixture& fixture) {
    std::string hint = "; what may help: a smaller sweep step (each point starts from its "
                       "neighbour), a bias inside the data file's table";
    if (!fixture.isothermal)
        hint += ", or --isothermal to tell whether the self-heating loop is the trouble";
    return hint;
}

}  // namespace

struct DcSolver::Parts {
    Parts(const Circuit& c, const SolverOptions& o)
        : circuit(c), problem(c, o), newton(newton_options(c.fixture, o)), engine(kNodeCount),
          x(Eigen::VectorXd::Zero(kNodeCount)) {}
    const Circuit& circuit;
    DcProblem problem;
    NewtonOptions newton;
    NewtonEngine engine;
    Eigen::VectorXd x;
};

DcSolver::DcSolver(const Circuit& circuit, const SolverOptions& options)
    : parts_(std::make_unique<Parts>(circuit, options)) {}

DcSolver::~DcSolver() = default;

DcSolution DcSolver::solve(const NodeVoltages& guess) {
    const Circuit& circuit = parts_->circuit;
    NewtonOptions& newton = parts_->newton;
    const HeldNodes held = held_nodes(circuit.fixture);
    for (int k = 0; k < kNodeCount; ++k) newton.value(k) = held.value[k];
    DcProblem& problem = parts_->problem;
    problem.extra_evaluations = 0;
    Eigen::VectorXd& x = parts_->x;
    std::copy(guess.begin(), guess.end(), x.data());
    NewtonResult result = parts_->engine.solve(problem, x, newton);
    DcSolution solution;
    std::copy(x.data(), x.data() + kNodeCount, solution.v.begin());
    solution.converged = result.converged;
    solution.method = result.method;
    solution.iterations = result.iterations;
    solution.residual = result.residual;
    solution.residual_history = std::move(result.history);
    solution.message = std::move(result.message);
    if (!solution.converged && !solution.message.empty())
        solution.message += failure_hint(circuit.fixture);
    solution.evaluations = result.evaluations + problem.extra_evaluations;
    solution.factorizations = result.factorizations;
    if (solution.converged) fill_terminal_currents(circuit, parts_->engine, solution);
    return solution;
}

DcSolution solve_dc(const Circuit& circuit, const NodeVoltages& guess,
                    const SolverOptions& options) {
    return DcSolver(circuit, options).solve(guess);
}

}  // namespace sim::bench
