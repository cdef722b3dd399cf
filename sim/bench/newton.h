// The bench's one damped-Newton engine: it solves F(x) = 0 over node
// unknowns for any analysis that can evaluate F and its Jacobian, with
// per-node tolerances, step limiting, backtracking, held nodes, and the
// continuation methods (gmin stepping, then source stepping) for points that
// plain Newton misses. Analyses supply the equations through NewtonProblem;
// the engine owns every working array, sized once, so its iterations
// allocate nothing.
#pragma once

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace sim::bench {

// F, its Jacobian and the size of the terms summed into each equation at
// one x. The problem fills them; the engine adds gmin and the held nodes.
struct NewtonSystem {
    Eigen::VectorXd residual;  // F(x)
    Eigen::VectorXd scale;     // sum of |terms| of each equation (sets its rounding floor)
    Eigen::MatrixXd jacobian;  // dF/dx
    Eigen::VectorXd part;      // a share of F the problem keeps with the system (unused by the engine)

    explicit NewtonSystem(int n = 0)
        : residual(Eigen::VectorXd::Zero(n)), scale(Eigen::VectorXd::Zero(n)),
          jacobian(Eigen::MatrixXd::Zero(n, n)), part(Eigen::VectorXd::Zero(n)) {}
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
    // |F_k| <= residual_abstol_k + rounding_floor·eps·(scale_k + (|J|·|x|)_k).
    double reltol = 1e-9;
    Eigen::VectorXd step_abstol;      // V, degrees C
    Eigen::VectorXd residual_abstol;  // A
    double rounding_floor = 64.0;     // in units of the rounding of each equation's terms
    // A step within the step tolerances that no longer contracts the
    // residual means the residual sits at its rounding floor: the step is
    // accepted when every |F_k| is within this multiple of its tolerance.
    double floor_acceptance = 1e4;
    Eigen::VectorXd max_step;         // largest change of each unknown per iteration
    int backtracking_halvings = 6;
    // Held nodes keep `value`; `rest` is where gmin pulls the free nodes
    // and where source stepping starts the held ones.
    std::vector<bool> held;
    Eigen::VectorXd value;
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

// The outcome of one solve.
struct NewtonResult {
    bool converged = false;
    bool evaluation_failed = false;
    std::string method;           // "newton", "gmin stepping", "source stepping"
    int iterations = 0;           // of the run that converged (of all runs when failed)
    double residual = 0.0;        // largest |F_k| at the free nodes
    std::vector<double> history;  // largest residual before each step of the final run
    std::string message;          // why it failed: the device's error, or what was tried
    long evaluations = 0;         // calls of NewtonProblem::evaluate, all runs
    long factorizations = 0;      // LU factorizations, all runs
};

// Working arrays of the engine for n unknowns; a sweep keeps one and reuses it.
class NewtonEngine {
public:
    explicit NewtonEngine(int n);

    // Solves from x (updated in place): Newton, then gmin stepping, then
    // source stepping as the options allow.
    NewtonResult solve(NewtonProblem& problem, Eigen::VectorXd& x, const NewtonOptions& options);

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

    int n_;
    NewtonSystem system_, trial_system_;
    Eigen::VectorXd f_, trial_f_, dx_, trial_x_, held_value_, final_step_;
    Eigen::MatrixXd matrix_;
    Eigen::PartialPivLU<Eigen::MatrixXd> lu_;
    std::string error_;
};

}  // namespace sim::bench
