// Two-port figures of a device at one frequency: reduction of a nodal
// admittance matrix and its noise-current correlation matrix to the two ports,
// conversion to S-parameters, noise parameters and the derived gains and
// stability figures.
//
// Conventions: the matrices are accumulated and reduced in long double,
// because the equivalent circuit adds 1 F unit capacitors to the same entries
// as the device's femtofarad capacitances; in double only about three digits
// of the device's part would survive. Noise-current correlations are
// one-sided spectral densities in units of 4·k·T0 per hertz (T0 = 290 K), as
// the device stamps them: a conductance g at temperature T contributes g·T/T0.
#pragma once

#include <Eigen/Dense>

#include <complex>
#include <memory>
#include <vector>

namespace sim::bench {

using Real = long double;
using Complex = std::complex<Real>;
using ComplexMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic>;
using Matrix2 = Eigen::Matrix<Complex, 2, 2>;

constexpr double kNoiseReferenceKelvin = 290.0;

// Whole-circuit nodal matrices at one frequency, indexed by node.
struct NodalNetwork {
    ComplexMatrix y;      // admittance, S
    ComplexMatrix noise;  // noise-current correlation, 4·k·T0 per hertz
};

// A two-port in admittance form with its short-circuit noise-current
// correlation (same units as NodalNetwork::noise).
struct TwoPort {
    Matrix2 y;
    Matrix2 cy;
};

// Ports are nodes port1 and port2 measured against ground; the nodes listed in
// `grounded` are tied to ground (their rows and columns dropped); every other
// node is eliminated exactly (Schur complement in long double).
// Throws std::invalid_argument for mismatched matrices or bad node numbers
// and std::domain_error when the eliminated block is singular (floating node).
TwoPort reduce_to_two_port(const NodalNetwork& network, int port1, int port2,
                           const std::vector<int>& grounded);

// A node joined to its parent node by a 1 F unit capacitor (the device's
// capacitance-current sensing): at RF the two voltages differ by parts in
// 1e13, and the unit capacitor's admittance sits on the same entries as the
// device's femtofarad ones.
struct UnitCapacitorPair {
    int node = 0;
    int parent = 0;
};

// The same reduction with the unit capacitors taken out exactly: each such
// node's voltage is solved as its difference from the parent's, and the
// parent's row carries the current balance of the whole group, so that the
// unit capacitors' currents cancel. The change of variables is applied in
// long double; the elimination then runs in double at the precision of the
// long-double reduction. A unit-capacitor node must be an eliminated node
// (neither a port nor grounded; its parent may be either), listed once, and
// no parent may itself be a listed node; std::invalid_argument otherwise.
TwoPort reduce_to_two_port(const NodalNetwork& network, int port1, int port2,
                           const std::vector<int>& grounded,
                           const std::vector<UnitCapacitorPair>& unit_capacitors);

template <typename R>
struct Reduction;

// The reduction with the unit capacitors taken out, set up once for a
// network shape (node count, ports, grounded nodes, unit-capacitor pairs:
// checked here, std::invalid_argument as above) and then run on one
// network per frequency without working the node order out again or
// allocating. reduce() gives the same two-port as reduce_to_two_port, digit
// for digit; std::invalid_argument for a network of another size.
class TwoPortReducer {
public:
    TwoPortReducer(Eigen::Index size, int port1, int port2, const std::vector<int>& grounded,
                   const std::vector<UnitCapacitorPair>& unit_capacitors);
    ~TwoPortReducer();
    TwoPortReducer(const TwoPortReducer&) = delete;
    TwoPortReducer& operator=(const TwoPortReducer&) = delete;

    TwoPort reduce(const NodalNetwork& network);

    // The same reduction with the network's stamps collected straight into
    // the reduction's node order, as the plugin sends them: start_collecting(),
    // then add_admittance and add_noise with this reducer for each stamp
    // (node numbers of the network; stamps outside it are dropped), then
    // reduce_collected(). The entries the unit-capacitor groups gather are
    // summed in long double and gathered as reduce() gathers them, the others
    // summed in double: the two-port is reduce()'s to the rounding of double.
    void start_collecting();
    static void add_admittance(void* reducer, int row, int col, double re, double im);
    static void add_noise(void* reducer, int row, int col, double re, double im);
    TwoPort reduce_collected();

private:
    std::unique_ptr<Reduction<double>> reduction_;
};

// S-parameters in the real reference impedance z0 (ohm) at both ports.
// Throws std::invalid_argument for z0 <= 0.
Matrix2 s_from_y(const Matrix2& y, Real z0);

struct NoiseParameters {
    double nf_min_db = 0.0;              // minimum noise figure, dB
    std::complex<double> gamma_opt;      // optimum source reflection in z0
    double rn_ohm = 0.0;                 // equivalent noise resistance, ohm
};

// Noise parameters of a two-port, for the reference impedance z0. A two-port
// without input noise voltage (Rn = 0) gives NFmin 0 dB at Gamma_opt = -1.
// Throws std::invalid_argument for z0 <= 0 and std::domain_error when Y21 = 0
// or the correlation matrix is not positive semidefinite.
NoiseParameters noise_parameters(const TwoPort& two_port, double z0);

// Gains and stability from the S-parameters (and h21, U from Y). Where a
// figure has no finite value it is infinite, never NaN: K, mu and MSG are
// +inf for S12·S21 = 0 (MAG then is the unilateral maximum gain), U is -inf
// dB for a reciprocal two-port (Y12 = Y21) and +inf dB where the
// unilateralised two-port has negative resistance.
struct GainFigures {
    double k = 0.0;             // Rollett stability factor
    double mu = 0.0;            // Edwards-Sinsky mu (input side)
    double msg_mag_db = 0.0;    // MAG where K >= 1, MSG otherwise, dB
    bool is_mag = false;        // which of the two msg_mag_db is
    double h21_db = 0.0;        // |h21|, dB
    double mason_u_db = 0.0;    // Mason's unilateral gain, dB
};
GainFigures gain_figures(const Matrix2& s, const Matrix2& y);

// fT and fmax by extrapolating |h21| and U at -20 dB per decade from a
// frequency sweep (Hz): the line is fitted over the band where the gain
// falls at that slope (the tightest such band at least 0.3 decade wide), as
// a mean over log-frequency, so that the grid's density does not move it;
// 0 when no part of the sweep rolls off.
struct TransitFrequencies {
    double ft_hz = 0.0;
    double fmax_hz = 0.0;
};
TransitFrequencies transit_frequencies(const std::vector<double>& freq_hz,
                                       const std::vector<double>& h21_db,
                                       const std::vector<double>& mason_u_db);

}  // namespace sim::bench
