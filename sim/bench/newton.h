// The bench's one damped-Newton engine: it solves F(x) = 0 over the
// unknowns of any analysis (op and dc, every transient time point, every
// harmonic-balance point), with per-node tolerances, step limiting,
// backtracking, acceptance at the rounding floor, held nodes, and the
// continuation methods (gmin stepping, then source stepping) for points that
// plain Newton misses. Analyses supply the equations through NewtonProblem
// and, when they keep their own Jacobian, the solution of the Newton step
// through NewtonLinearStep; every test and limit the loop decides by is a
// NewtonOptions value. The engine owns every working array, sized once, so
// its iterations allocate nothing.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sim::bench {

// F, its Jacobian and the size of the terms summed into each equation at
// one x. The problem fills them; the engine adds gmin and the held nodes.
// A problem that solves its own Newton steps keeps its Jacobian itself: the
// system's `jacobian` is then empty.
struct NewtonSystem {
    Eigen::VectorXd residual;  // F(x)
    Eigen::VectorXd scale;     // sum of |terms| of each equation (sets its rounding floor)
    Eigen::MatrixXd jacobian;  // dF/dx (empty when the problem keeps it)
    Eigen::VectorXd part;      // a share of F the problem keeps with the system (unused by the engine)

    explicit NewtonSystem(int n = 0, bool dense_jacobian = true)
        : residual(Eigen::VectorXd::Zero(n)), scale(Eigen::VectorXd::Zero(n)),
          jacobian(Eigen::MatrixXd::Zero(dense_jacobian ? n : 0, dense_jacobian ? n : 0)),
          part(Eigen::VectorXd::Zero(n)) {}
    void swap(NewtonSystem& other) {
        residual.swap(other.residual);
        scale.swap(other.scale);
        jacobian.swap(other.jacobian);
        part.swap(other.part);
    }
};

// The equations of one analysis.
class NewtonProblem {
public:
    virtual ~NewtonProblem() = default;
    // Fills `out` at x. False with `error` when the device refuses.
    virtual bool evaluate(const Eigen::VectorXd& x, NewtonSystem& out, std::string& error) = 0;
    // Called before each solve with the system at x: a problem may replace
    // Jacobian entries it knows better (a column by difference). `first` is
    // true at the first iteration of a run.
    virtual bool refine_jacobian(const Eigen::VectorXd& x, bool first, NewtonSystem& system,
                                 std::string& error) {
        (void)x, (void)first, (void)system, (void)error;
        return true;
    }
    // Told how much the last step contracted the residual (trial / before).
    virtual void step_contracted(double ratio) { (void)ratio; }
    // Largest fraction of the step dx from x that the device's own limits
    // allow (junction-voltage limiting); 1 without limits.
    virtual double step_fraction(const Eigen::VectorXd& x, const Eigen::VectorXd& dx) const {
        (void)x, (void)dx;
        return 1.0;
    }
};

// Everything the engine's loops decide by. Per-node vectors have one entry
// per unknown.
struct NewtonOptions {
    int max_iterations = 60;  // per Newton run
    // Convergence, judged per node as SPICE's reltol, vntol and abstol do:
    // every |dx_k| <= step_abstol_k + reltol·|x_k| and every
    // |F_k| <= residual_abstol_k + residual_reltol·(scale_k + (|J|·|x|)_k).
    double reltol = 1e-9;
    Eigen::VectorXd step_abstol;      // V, degrees C
    // x_k of the step test: the iterate the step starts from, or (true) the
    // one it leads to.
    bool step_relative_to_result = false;
    // false: a step within the step tolerances converges whatever the
    // residual (the residual is then not measured at all).
    bool residual_test = true;
    Eigen::VectorXd residual_abstol;  // A
    // The residual allowance relative to the size of each equation's terms:
    // 64 roundings by default.
    double residual_reltol = 64.0 * std::numeric_limits<double>::epsilon();
    // Whether the rounding of x itself, |J|·|x|, counts into the terms
    // (needs the dense Jacobian).
    bool rounding_of_x = true;
    // Unknowns whose residuals form one complex number (a harmonic's real
    // and imaginary part): partner[k] is the other one, or -1. The size of
    // F_k is then |F_k + j·F_partner|. Empty: every residual alone.
    std::vector<int> partner;
    // A step within the step tolerances, taken from a point whose residual
    // is within its tolerances, converges without evaluating the point it
    // leads to (the problem learns F there from last_system + final_step).
    // false: every solution is an evaluated point.
    bool accept_unevaluated_step = true;
    // A step within the step tolerances that leaves more than
    // floor_progress of the residual has stalled: the residual sits at its
    // rounding floor. `floor_steps` stalls in a row are accepted when every
    // |F_k| of both points is within floor_acceptance times its tolerance
    // (HUGE_VAL: any) and the largest of the new point is below
    // floor_largest_residual; the answer is the better of the two points, or
    // (floor_keeps_better false) the new one.
    double floor_progress = 0.5;
    int floor_steps = 1;
    double floor_acceptance = 1e4;
    double floor_largest_residual = HUGE_VAL;
    bool floor_keeps_better = true;
    Eigen::VectorXd max_step;         // largest change of each unknown per iteration
    // Halvings of a step whose trial point raises the largest residual; a
    // trial that equals it ends them when backtrack_keeps_equal is set, one
    // within every tolerance when backtrack_keeps_within is.
    int backtracking_halvings = 6;
    bool backtrack_keeps_equal = false;
    bool backtrack_keeps_within = false;
    // Keep the largest residual before each step (NewtonResult::history);
    // the list is allocated at every solve.
    bool keep_history = true;
    // Held nodes keep `value`; `rest` is where gmin pulls the free nodes
    // and where source stepping starts the held ones.
    std::vector<bool> held;
    Eigen::VectorXd value;
    // false: held nodes are set to their values at the start of every run
    // and their rows left out of F. true: the problem writes their rows as
    // x_k - value itself and the step takes them there (its residual is
    // still not measured); only with a problem that solves its own steps.
    bool held_by_step = false;
    Eigen::VectorXd rest;
    bool gmin_stepping = true;
    double gmin_start = 1e-2;  // S
    double gmin_end = 1e-12;   // S
    double gmin_factor = 10.0;
    bool source_stepping = true;
    double source_first_step = 0.1;
    double source_largest_step = 0.25;
    double source_smallest_step = 1e-4;

    // Options for n unknowns, none held, no limits, tolerances `step_tol`
    // and `residual_tol` at every node.
    static NewtonOptions for_size(int n, double step_tol, double residual_tol);
};

// How the Newton step is solved: J·dx = -f for the system of the last
// evaluation, gmin added to the diagonal at the free nodes; f is 0 at the
// held nodes and their steps are 0 (unless they are held by the step). False with `error` when J is singular.
// The engine's own step is a dense partial-pivot LU of the system's
// Jacobian; a problem that keeps its Jacobian in its own form (harmonic
// balance) solves the step itself.
class NewtonLinearStep {
public:
    virtual ~NewtonLinearStep() = default;
    virtual bool solve(const NewtonSystem& system, const Eigen::VectorXd& f, double gmin,
                       const NewtonOptions& options, Eigen::VectorXd& dx, std::string& error) = 0;
};

// The outcome of one solve.
struct NewtonResult {
    bool converged = false;
    bool evaluation_failed = false;
    bool singular = false;        // the last run stopped at a step it could not solve
    std::string method;           // "newton", "gmin stepping", "source stepping"
    int iterations = 0;           // steps of the run that converged (of all runs when failed)
    double residual = 0.0;        // largest |F_k| at the free nodes
    std::vector<double> history;  // largest residual before each step of the final run
    std::string message;          // why it failed: the device's error, or what was tried
    long evaluations = 0;         // calls of NewtonProblem::evaluate, all runs
    long factorizations = 0;      // LU factorizations, all runs
};

// Working arrays of the engine for n unknowns; a sweep keeps one and reuses it.
class NewtonEngine {
public:
    // Where the Jacobian lives: in the engine's systems, for its dense LU,
    // or with a problem that solves its steps itself.
    enum class Jacobian { kDense, kProblem };
    explicit NewtonEngine(int n, Jacobian jacobian = Jacobian::kDense);

    // Solves from x (updated in place): Newton, then gmin stepping, then
    // source stepping as the options allow, each step by the dense LU.
    NewtonResult solve(NewtonProblem& problem, Eigen::VectorXd& x, const NewtonOptions& options);
    // The same with the steps solved by `step`.
    NewtonResult solve(NewtonProblem& problem, Eigen::VectorXd& x, const NewtonOptions& options,
                       NewtonLinearStep& step);

    // The problem's or the linear step's message of the last failure.
    const std::string& error() const { return error_; }

    // After a converged solve: the system at the last iterate evaluated, and
    // the step from it to the solution (zero when the solution is that
    // iterate). The converging step is never evaluated, so that F and the
    // problem's part at the solution follow as system + Jacobian·step.
    const NewtonSystem& last_system() const { return system_; }
    const Eigen::VectorXd& final_step() const { return final_step_; }

private:
    struct Run {
        bool converged = false;
        bool evaluation_failed = false;
        bool singular = false;
        int iterations = 0;
        double residual = 0.0;
    };
    Run run(NewtonProblem& problem, Eigen::VectorXd& x, const Eigen::VectorXd& held_value,
            double gmin, const NewtonOptions& options, NewtonResult& result);
    bool gmin_stepping(NewtonProblem& problem, Eigen::VectorXd& x, const NewtonOptions& options,
                       NewtonResult& result, double& stuck_at);
    bool source_stepping(NewtonProblem& problem, Eigen::VectorXd& x,
                         const NewtonOptions& options, NewtonResult& result, double& reached);
    void finish_continuation(NewtonProblem& problem, Eigen::VectorXd& x,
                             const NewtonOptions& options, const char* method,
                             NewtonResult& result, Run& r);
    bool evaluate(NewtonProblem& problem, const Eigen::VectorXd& x, NewtonSystem& out,
                  NewtonResult& result);

    // The dense partial-pivot LU of the system's Jacobian.
    class DenseStep final : public NewtonLinearStep {
    public:
        explicit DenseStep(int n) : matrix_(Eigen::MatrixXd::Zero(n, n)), lu_(n) {}
        bool solve(const NewtonSystem& system, const Eigen::VectorXd& f, double gmin,
                   const NewtonOptions& options, Eigen::VectorXd& dx, std::string& error) override;

    private:
        Eigen::MatrixXd matrix_;
        Eigen::PartialPivLU<Eigen::MatrixXd> lu_;
    };

    int n_;
    NewtonLinearStep* step_ = nullptr;  // of the solve under way
    NewtonSystem system_, trial_system_;
    Eigen::VectorXd f_, trial_f_, dx_, trial_x_, held_value_, final_step_, guess_;
    DenseStep dense_;
    bool dense_jacobian_ = true;  // the systems hold the Jacobian for dense_
    std::string error_;
};

}  // namespace sim::bench
