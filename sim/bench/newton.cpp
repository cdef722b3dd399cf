/*
 * Solves F(x) = 0 by damped Newton for a NewtonProblem that evaluates the residual and Jacobian at
 * a point. solve sets the linear step (step_) and clears error_, then tries one plain run. If that
 * fails, it tries gmin stepping and then source stepping, and each continuation ends with a plain
 * run at the full bias. run keeps the accepted point's system and residual in system_ and f_, and
 * the trial's in trial_system_ and trial_f_, swapping the two on acceptance. measure_residual
 * decides convergence, while the problem's step_fraction and node_step_fraction limit each step.
 */
#include "bench/newton.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

namespace sim::bench {

namespace {

// Backtracking never shortens the step below this fraction of the limit.
constexpr double kSmallestJunctionFraction = 1e-3;

// The largest |F_k| over the free nodes, and whether every one is within
// its tolerance (scaled by `allowance`).
struct ResidualSize {
    double largest = 0.0;
    bool within = false;
    // Whether every free node is within floor_acceptance times its tolerance; run uses it to
    // recognise a residual stalled at rounding level.
    bool within_floor_acceptance = false;
};

// Forms the residual of the run at x (gmin from every free node to its rest
// value, 0 at the held nodes) into f and measures it against the tolerances.
ResidualSize measure_residual(const NewtonSystem& s, const Eigen::VectorXd& x, double gmin,
                              const NewtonOptions& o, Eigen::VectorXd& f) {
    ResidualSize r;
    r.within = true;
    r.within_floor_acceptance = true;
    const Eigen::Index n = x.size();
    for (Eigen::Index k = 0; k < n; ++k) {
        // A held node's f is 0, so the identity row of the Newton matrix gives it a zero step.
        // With held_by_step it keeps its residual and steps by -F_k instead. At a free node gmin
        // adds gmin·(x_k - rest_k).
        if (o.held[static_cast<std::size_t>(k)])
            f(k) = o.held_by_step ? s.residual(k) : 0.0;
        else
            f(k) = gmin == 0.0 ? s.residual(k) : s.residual(k) + gmin * (x(k) - o.rest(k));
    }
    // Without residual_test, largest stays 0 and within stays true, so convergence rests on the
    // step size alone.
    if (!o.residual_test) return r;
    const bool paired = !o.partner.empty();
    // A floor_acceptance of HUGE_VAL lets any size pass the floor test.
    const bool any_floor = o.floor_acceptance == HUGE_VAL;
    for (Eigen::Index k = 0; k < n; ++k) {
        if (o.held[static_cast<std::size_t>(k)]) continue;
        const int other = paired ? o.partner[static_cast<std::size_t>(k)] : -1;
        // With a partner, the pair is measured as one complex magnitude: f values of 3 and 4 give
        // 5.
        const double size = other < 0 ? std::abs(f(k)) : std::abs(std::complex<double>(f(k), f(other)));
        r.largest = std::max(r.largest, size);
        // The rounding of x itself moves F by |J|·eps·|x|; the equation's
        // own terms round by eps·scale.
        double terms = s.scale(k);
        // rounding_of_x widens the scale by the sum of |J_kj x_j|: a row (2, -1) with x = (1, 3)
        // adds 2 + 3 = 5.
        if (o.rounding_of_x)
            for (Eigen::Index j = 0; j < n; ++j) terms += std::abs(s.jacobian(k, j) * x(j));
        // For example, abstol 1e-9, reltol 1e-6 and terms 2 give a tolerance of 3e-6.
        const double tolerance = o.residual_abstol(k) + o.residual_reltol * terms;
        r.within = r.within && size <= tolerance;
        r.within_floor_acceptance =
            r.within_floor_acceptance && (any_floor || size <= o.floor_acceptance * tolerance);
    }
    // A non-finite largest fails every test.
    if (!std::isfinite(r.largest)) {
        r.largest = HUGE_VAL;
        r.within = r.within_floor_acceptance = false;
    }
    return r;
}

bool step_is_small(const Eigen::VectorXd& x, const Eigen::VectorXd& dx, const NewtonOptions& o) {
    for (Eigen::Index k = 0; k < x.size(); ++k) {
        // A step passes when each |dx_k| <= step_abstol_k + reltol·|value|; abstol 1e-9, reltol
        // 1e-3 and value 2 allow 2.000000001e-3.
        const double value = o.step_relative_to_result ? x(k) + dx(k) : x(k);
        if (std::abs(dx(k)) > o.step_abstol(k) + o.reltol * std::abs(value)) return false;
    }
    return true;
}

bool all_finite(const Eigen::VectorXd& v) {
    for (Eigen::Index k = 0; k < v.size(); ++k)
        if (!std::isfinite(v(k))) return false;
    return true;
}

// The step fraction that keeps every node within its largest step.
double node_step_fraction(const Eigen::VectorXd& dx, const NewtonOptions& o) {
    double fraction = 1.0;
    for (Eigen::Index k = 0; k < dx.size(); ++k)
        if (std::abs(dx(k)) > o.max_step(k)) fraction = std::min(fraction, o.max_step(k) / std::abs(dx(k)));
    return fraction;
}

// The Newton matrix: the Jacobian with gmin at the free nodes and an
// identity row and column at each held node (whose step is then 0).
void newton_matrix(const NewtonSystem& s, double gmin, const NewtonOptions& o,
                   Eigen::MatrixXd& m) {
    m = s.jacobian;
    for (Eigen::Index k = 0; k < m.rows(); ++k) {
        // Zeroing row and column k and putting 1 on the diagonal decouples node k: its step is
        // -f(k), and no other equation sees its column.
        if (o.held[static_cast<std::size_t>(k)]) {
            m.row(k).setZero();
            m.col(k).setZero();
            m(k, k) = 1.0;
        } else {
            // This matches the gmin·(x_k - rest_k) term that measure_residual adds to a free
            // node's residual.
            m(k, k) += gmin;
        }
    }
}

// One number formatted into a short text.
std::string formatted(const char* format, double value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

// No node is held, every step is unlimited and both the value and rest vectors are zero; other
// options keep their member defaults.
NewtonOptions NewtonOptions::for_size(int n, double step_tol, double residual_tol) {
    NewtonOptions o;
    o.step_abstol = Eigen::VectorXd::Constant(n, step_tol);
    o.residual_abstol = Eigen::VectorXd::Constant(n, residual_tol);
    o.max_step = Eigen::VectorXd::Constant(n, HUGE_VAL);
    o.held.assign(static_cast<std::size_t>(n), false);
    o.value = Eigen::VectorXd::Zero(n);
    o.rest = Eigen::VectorXd::Zero(n);
    return o;
}

// dense_ is sized only for a dense Jacobian, and solve without an explicit step is refused
// otherwise.
NewtonEngine::NewtonEngine(int n, Jacobian jacobian)
    : n_(n), system_(n, jacobian == Jacobian::kDense),
      trial_system_(n, jacobian == Jacobian::kDense), f_(Eigen::VectorXd::Zero(n)),
      trial_f_(Eigen::VectorXd::Zero(n)), dx_(Eigen::VectorXd::Zero(n)),
      trial_x_(Eigen::VectorXd::Zero(n)), held_value_(Eigen::VectorXd::Zero(n)),
      final_step_(Eigen::VectorXd::Zero(n)), guess_(Eigen::VectorXd::Zero(n)),
      dense_(jacobian == Jacobian::kDense ? n : 0), dense_jacobian_(jacobian == Jacobian::kDense) {}

bool NewtonEngine::DenseStep::solve(const NewtonSystem& system, const Eigen::VectorXd& f,
                                    double gmin, const NewtonOptions& options,
                                    Eigen::VectorXd& dx, std::string& error) {
    // Without gmin and held nodes the Jacobian is the Newton matrix itself.
    if (gmin == 0.0 && std::find(options.held.begin(), options.held.end(), true) == options.held.end()) {
        lu_.compute(system.jacobian);
    } else {
        newton_matrix(system, gmin, options, matrix_);
        lu_.compute(matrix_);
    }
    // The Newton step is -M^-1 f. This always reports success, and run catches a failed solve by
    // checking dx for non-finite entries.
    dx.noalias() = lu_.solve(f);
    dx = -dx;
    (void)error;
    return true;
}

bool NewtonEngine::evaluate(NewtonProblem& problem, const Eigen::VectorXd& x, NewtonSystem& out,
                            NewtonResult& result) {
    // Every evaluation counts here, backtracking trials included.
    ++result.evaluations;
    return problem.evaluate(x, out, error_);
}

// Damped Newton from x (updated in place) with the held nodes at held_value.
NewtonEngine::Run NewtonEngine::run(NewtonProblem& problem, Eigen::VectorXd& x,
                                    const Eigen::VectorXd& held_value, double gmin,
                                    const NewtonOptions& o, NewtonResult& result) {
    Run r;
    result.history.clear();
    final_step_.setZero();
    for (int k = 0; k < n_; ++k)
        if (o.held[static_cast<std::size_t>(k)] && !o.held_by_step) x(k) = held_value(k);
    if (!evaluate(problem, x, system_, result)) {
        r.evaluation_failed = true;
        return r;
    }
    ResidualSize res = measure_residual(system_, x, gmin, o, f_);
    int stalled_steps = 0;
    for (r.iterations = 0; r.iterations < o.max_iterations; ++r.iterations) {
        // history grows only up to the capacity that solve reserved (none without keep_history),
        // so it never reallocates here.
        if (result.history.size() < result.history.capacity()) result.history.push_back(res.largest);
        if (!problem.refine_jacobian(x, r.iterations == 0, system_, error_)) {
            r.evaluation_failed = true;
            return r;
        }
        // Only the engine's own dense step counts as a factorization.
        if (step_ == &dense_) ++result.factorizations;
        const bool solved = step_->solve(system_, f_, gmin, o, dx_, error_);
        if (!solved || !all_finite(dx_)) {
            // A failed solve keeps the step's own message if it gave one; a solve that succeeded
            // but gave non-finite dx is reported as a singular Jacobian.
            if (solved || error_.empty()) error_ = "singular Jacobian";
            r.singular = true;
            ++r.iterations;
            break;
        }
        const bool small = step_is_small(x, dx_, o);
        // With accept_unevaluated_step, a small step from a point already within tolerance is
        // taken without evaluating where it lands.
        if (small && res.within && o.accept_unevaluated_step) {
            x += dx_;
            final_step_ = dx_;
            r.converged = true;
            r.residual = res.largest;
            ++r.iterations;
            return r;
        }
        // A small step is taken whole; a large one within the limits, then
        // shortened while the residual grows (the last trial is taken anyway
        // so that Newton can leave a poor region).
        double fraction = small ? 1.0
                                : std::min({problem.step_fraction(x, dx_), node_step_fraction(dx_, o)});
        // A large step's fraction is the smaller of the problem's limit and the node limit, so 0.8
        // and 0.25 give 0.25; a negative limit is clamped to 0.
        if (!small) fraction = std::max(fraction, 0.0);
        ResidualSize trial;
        for (int halving = 0;; ++halving) {
            trial_x_ = x + fraction * dx_;
            if (!evaluate(problem, trial_x_, trial_system_, result)) {
                r.evaluation_failed = true;
                ++r.iterations;
                return r;
            }
            trial = measure_residual(trial_system_, trial_x_, gmin, o, trial_f_);
            // Backtracking stops when the trial lowers the largest residual, or when the halvings
            // run out, in which case the last trial is taken. It also stops on an equal or within
            // residual when those options allow. With 3 halvings from 0.25, the fractions tried
            // are 0.25, 0.125, 0.0625 and 0.03125.
            if (small || trial.largest < res.largest || halving == o.backtracking_halvings ||
                (o.backtrack_keeps_equal && trial.largest == res.largest) ||
                (o.backtrack_keeps_within && trial.within))
                break;
            fraction *= 0.5;
        }
        // The contraction ratio is trial over previous, or 0 when the previous residual was
        // exactly 0.
        problem.step_contracted(res.largest > 0.0 ? trial.largest / res.largest : 0.0);
        // At the rounding floor a step within the tolerances no longer
        // contracts the residual: the better of the two points (or the new
        // one) is the answer.
        const bool stalled = small && trial.largest > o.floor_progress * res.largest &&
                             trial.largest < o.floor_largest_residual &&
                             res.within_floor_acceptance && trial.within_floor_acceptance;
        // A small step counts as stalled when it shrinks the residual by less than floor_progress
        // and the residual is below floor_largest_residual. Both points must also pass the floor
        // acceptance. With floor_progress 0.9, a fall from 1e-12 to 0.95e-12 stalls, and
        // floor_steps such steps in a row mean the floor is reached.
        stalled_steps = stalled ? stalled_steps + 1 : 0;
        const bool at_floor = stalled && stalled_steps >= o.floor_steps;
        // x, system_ and f_ still hold the old point here, so floor_keeps_better can return it
        // when the new one is no better.
        if (at_floor && o.floor_keeps_better && res.largest <= trial.largest) {
            r.converged = true;
            r.residual = res.largest;
            ++r.iterations;
            return r;
        }
        // The trial becomes the current point by swapping, and the old buffers serve as the next
        // trial's storage.
        x.swap(trial_x_);
        system_.swap(trial_system_);
        f_.swap(trial_f_);
        res = trial;
        if (at_floor || (small && res.within)) {
            r.converged = true;
            r.residual = res.largest;
            ++r.iterations;
            return r;
        }
    }
    // Reaching max_iterations leaves converged false and reports the last accepted residual.
    r.residual = res.largest;
    return r;
}

bool NewtonEngine::gmin_stepping(NewtonProblem& problem, Eigen::VectorXd& x,
                                 const NewtonOptions& o, NewtonResult& result, double& stuck_at) {
    // gmin falls by gmin_factor each run, and each run starts from the previous run's x. The bound
    // of half gmin_end lets the repeated division reach gmin_end despite rounding: 1e-3 down to
    // 1e-9 by 10 gives seven runs.
    for (double gmin = o.gmin_start; gmin >= o.gmin_end * 0.5; gmin /= o.gmin_factor) {
        const Run r = run(problem, x, o.value, gmin, o, result);
        result.iterations += r.iterations;
        if (!r.converged) {
            stuck_at = gmin;
            return false;
        }
    }
    return true;
}

// Walks the held values from their rest values to their full values,
// starting from every node at rest.
bool NewtonEngine::source_stepping(NewtonProblem& problem, Eigen::VectorXd& x,
                                   const NewtonOptions& o, NewtonResult& result,
                                   double& reached) {
    x = o.rest;
    double scale = 0.0;
    double step = o.source_first_step;
    reached = 0.0;
    held_value_ = o.rest;
    // Every held node first sits at rest; failing here ends source stepping with reached at 0.
    Run r = run(problem, x, held_value_, 0.0, o, result);
    result.iterations += r.iterations;
    if (!r.converged) return false;
    while (scale < 1.0) {
        const double next = std::min(1.0, scale + step);
        held_value_ = o.rest + next * (o.value - o.rest);
        // The run works on a copy, so a failed step leaves x at the last converged bias.
        trial_x_ = x;
        r = run(problem, trial_x_, held_value_, 0.0, o, result);
        result.iterations += r.iterations;
        // A failed evaluation ends source stepping at once, without retrying a shorter step.
        if (r.evaluation_failed) return false;
        if (r.converged) {
            x = trial_x_;
            scale = next;
            reached = scale;
            // A success grows the step by 1.5 up to source_largest_step, and a failure quarters it
            // until it drops below source_smallest_step. A first step of 0.1 reaches 0.1, then
            // 0.25, then 0.475.
            step = std::min(step * 1.5, o.source_largest_step);
        } else {
            step *= 0.25;
            if (step < o.source_smallest_step) return false;
        }
    }
    return true;
}

// The plain run at the full bias that ends a continuation.
void NewtonEngine::finish_continuation(NewtonProblem& problem, Eigen::VectorXd& x,
                                       const NewtonOptions& o, const char* method,
                                       NewtonResult& result, Run& r) {
    // No gmin is applied and the held nodes take their full values.
    r = run(problem, x, o.value, 0.0, o, result);
    result.iterations += r.iterations;
    if (r.converged) result.method = method;
}

NewtonResult NewtonEngine::solve(NewtonProblem& problem, Eigen::VectorXd& x,
                                 const NewtonOptions& o) {
    if (!dense_jacobian_) {
        NewtonResult result;
        result.message = "the Newton engine keeps no Jacobian: the problem must solve its steps";
        return result;
    }
    return solve(problem, x, o, dense_);
}

NewtonResult NewtonEngine::solve(NewtonProblem& problem, Eigen::VectorXd& x,
                                 const NewtonOptions& o, NewtonLinearStep& step) {
    // Every run reads step_, so it must be set before the first one.
    step_ = &step;
    error_.clear();
    NewtonResult result;
    if (o.keep_history) result.history.reserve(static_cast<std::size_t>(o.max_iterations));
    const bool continuation = o.gmin_stepping || o.source_stepping;
    // The plain run overwrites x, so gmin stepping restarts from this copy of the caller's start;
    // source stepping starts from rest instead.
    if (continuation) guess_ = x;
    Run r = run(problem, x, o.value, 0.0, o, result);
    int total = r.iterations;
    if (r.evaluation_failed) {
        result.evaluation_failed = true;
        result.message = "the device evaluation failed: " + error_;
        result.iterations = total;
        return result;
    }
    if (r.converged) {
        result.method = "newton";
        result.residual = r.residual;
        result.converged = true;
        result.iterations = r.iterations;
        return result;
    }
    result.singular = r.singular;
    std::string tried = "Newton (" + std::to_string(r.iterations) + " iterations, residual " +
                        formatted("%.3g A", r.residual) + ")";
    // One continuation after the other until one converges; each that does
    // not adds how far it got to what was tried.
    auto attempt = [&](const char* name, auto&& run, auto&& how_far) {
        double reached = 0.0;
        // result.iterations is zeroed so that the runs inside a continuation sum into it before it
        // is added to total.
        result.iterations = 0;
        if (run(reached)) finish_continuation(problem, x, o, name, result, r);
        total += result.iterations;
        // result.method is set only by a converged final run, so an empty method means this
        // continuation failed.
        if (result.method.empty()) tried += how_far(reached);
    };
    if (o.gmin_stepping) {
        x = guess_;
        attempt(
            "gmin stepping", [&](double& at) { return gmin_stepping(problem, x, o, result, at); },
            [](double at) { return formatted(", gmin stepping (stuck at gmin = %.0e S)", at); });
    }
    // Source stepping runs only when gmin stepping is off or did not converge.
    if (result.method.empty() && o.source_stepping) {
        attempt(
            "source stepping", [&](double& at) { return source_stepping(problem, x, o, result, at); },
            [](double at) {
                return formatted(", source stepping (reached %.1f %% of the bias)", 100.0 * at);
            });
    }
    result.residual = r.residual;
    if (result.method.empty()) {
        result.singular = r.singular;
        result.iterations = total;
        result.message = "no convergence; tried " + tried;
        return result;
    }
    // On success, iterations reports the final plain run's count alone.
    result.singular = false;
    result.converged = true;
    result.iterations = r.iterations;
    return result;
}

}  // namespace sim::bench
