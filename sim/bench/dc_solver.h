// DC operating point of the bench circuit: the KCL equations of the fixture
// solved by the Newton engine, with junction-voltage limiting and the thermal
// column of the Jacobian by difference.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/circuit.h"
#include "bench/newton.h"

namespace sim::bench {

struct SolverOptions {
    int max_iterations = 60;         // per Newton run
    double voltage_tol = 1e-9;       // V (or degrees C) absolute step tolerance
    double relative_tol = 1e-9;      // relative step tolerance
    double current_tol = 1e-12;      // A, residual tolerance above the rounding floor
    double rounding_floor = 64.0;    // residual allowance in units of the rounding of each node's terms
    double max_step_v = 2.0;         // largest change of an electrical node per iteration
    double max_step_c = 50.0;        // largest change of the thermal node per iteration
    // The plugin's temperature column of the Jacobian is not exact (its
    // (0,0) entry carries a temperature term of Rd that the currents do not
    // have), which turns Newton's convergence linear with self-heating. When
    // set, column 0 is replaced by a forward difference each iteration (one
    // more device evaluation).
    // The difference is always taken at the first iteration of a run; when
    // the device's column agrees with it to this fraction of the column's
    // largest entry, the run's later iterations keep the device's column.
    bool thermal_column_by_difference = true;
    double thermal_difference_step_c = 1e-4;
    double thermal_column_agreement = 1e-4;
    bool gmin_stepping = true;
    bool source_stepping = true;
};

struct DcSolution {
    NodeVoltages v{};
    bool converged = false;
    std::string method;                 // "newton", "gmin stepping", "source stepping"
    int iterations = 0;                 // Newton iterations of the run that converged (all runs when failed)
    double residual = 0.0;              // largest KCL residual at the solved (free) nodes, A
    std::vector<double> residual_history;  // largest residual before each Newton step of the final run
    std::string message;                // why it failed: residual and what was tried
    // Terminal currents at DC, read from the device's branch behind each
    // terminal (Rg, Rd, Rs) rather than from the 1 uohm access inductances,
    // whose KCL would round away small gate currents.
    double ig = 0.0;                    // current into the gate terminal, A
    double id = 0.0;                    // current into the drain terminal, A
    double is = 0.0;                    // current into the source terminal, A
    long evaluations = 0;               // device evaluations, all runs
    long factorizations = 0;            // LU factorizations, all runs
};

// The starting point of a solve without a neighbour: every node at the
// terminal it connects to through the access resistances, the temperature
// nodes at the ambient temperature.
NodeVoltages initial_guess(const Fixture& fixture);

// Solves one circuit at point after point (a sweep), the fixture's bias
// read at each solve: the engine's working arrays are sized once.
class DcSolver {
public:
    DcSolver(const Circuit& circuit, const SolverOptions& options = {});
    ~DcSolver();
    DcSolver(const DcSolver&) = delete;
    DcSolver& operator=(const DcSolver&) = delete;

    // Solves at the circuit's present fixture from `guess`; as solve_dc.
    DcSolution solve(const NodeVoltages& guess);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Solves the circuit from `guess`. Never throws; a failure is reported in
// the result (converged = false, message).
DcSolution solve_dc(const Circuit& circuit, const NodeVoltages& guess,
                    const SolverOptions& options = {});

}  // namespace sim::bench
