#include "bench/two_port.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace sim::bench {

namespace {

// Relative rounding allowed in a noise correlation that should be positive
// semidefinite: the device stamps it in double, the bench reduces it in
// long double.
constexpr long double kSemidefiniteTolerance = 1e-12L;

void check_node(int node, Eigen::Index size, const char* what) {
    if (node < 0 || node >= size) {
        throw std::invalid_argument(std::string("two-port reduction: ") + what + " node " +
                                    std::to_string(node) + " is outside the network's " +
                                    std::to_string(size) + " nodes");
    }
}

void check_network_shape(const NodalNetwork& network) {
    const auto n = network.y.rows();
    if (network.y.cols() != n || network.noise.rows() != n || network.noise.cols() != n) {
        throw std::invalid_argument(
            "two-port reduction: the admittance and noise matrices must be square and of the "
            "same size");
    }
}

// Nodes kept as ports, nodes eliminated; the grounded ones are simply dropped.
struct NodePartition {
    std::vector<Eigen::Index> ports;
    std::vector<Eigen::Index> eliminated;
};

NodePartition partition_nodes(Eigen::Index size, int port1, int port2,
                              const std::vector<int>& grounded) {
    check_node(port1, size, "port 1");
    check_node(port2, size, "port 2");
    if (port1 == port2) {
        throw std::invalid_argument("two-port reduction: the two ports are the same node " +
                                    std::to_string(port1));
    }
    std::vector<bool> is_grounded(static_cast<std::size_t>(size), false);
    for (const int g : grounded) {
        check_node(g, size, "grounded");
        if (g == port1 || g == port2) {
            throw std::invalid_argument("two-port reduction: port node " + std::to_string(g) +
                                        " is also listed as grounded");
        }
        is_grounded[static_cast<std::size_t>(g)] = true;
    }
    NodePartition parts;
    parts.ports = {port1, port2};
    for (Eigen::Index k = 0; k < size; ++k) {
        if (k != port1 && k != port2 && !is_grounded[static_cast<std::size_t>(k)]) {
            parts.eliminated.push_back(k);
        }
    }
    return parts;
}

ComplexMatrix pick(const ComplexMatrix& m, const std::vector<Eigen::Index>& rows,
                   const std::vector<Eigen::Index>& cols) {
    ComplexMatrix out(static_cast<Eigen::Index>(rows.size()),
                      static_cast<Eigen::Index>(cols.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < cols.size(); ++c) {
            out(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = m(rows[r], cols[c]);
        }
    }
    return out;
}

bool all_finite(const ComplexMatrix& m) {
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        for (Eigen::Index c = 0; c < m.cols(); ++c) {
            if (!std::isfinite(m(r, c).real()) || !std::isfinite(m(r, c).imag())) return false;
        }
    }
    return true;
}

// Partial-pivot LU of the eliminated block; a zero pivot means a node that
// nothing ties to the ports or ground (a floating node).
Eigen::PartialPivLU<ComplexMatrix> factor_eliminated_block(const ComplexMatrix& yee) {
    Eigen::PartialPivLU<ComplexMatrix> lu(yee);
    const ComplexMatrix& factors = lu.matrixLU();
    for (Eigen::Index k = 0; k < factors.rows(); ++k) {
        if (factors(k, k) == Complex(0)) {
            throw std::domain_error(
                "two-port reduction: the internal nodes form a singular block (a node without "
                "any connection to the ports or ground)");
        }
    }
    return lu;
}

void check_finite(const ComplexMatrix& m) {
    if (!all_finite(m)) {
        throw std::domain_error("two-port reduction: the internal-node solution is not finite");
    }
}

Matrix2 to_matrix2(const ComplexMatrix& m) {
    Matrix2 out;
    out << m(0, 0), m(0, 1), m(1, 0), m(1, 1);
    return out;
}

double to_db20(double magnitude) { return 20.0 * std::log10(magnitude); }
double to_db10(double power_ratio) { return 10.0 * std::log10(power_ratio); }

}  // namespace

TwoPort reduce_to_two_port(const NodalNetwork& network, int port1, int port2,
                           const std::vector<int>& grounded) {
    check_network_shape(network);
    const NodePartition parts = partition_nodes(network.y.rows(), port1, port2, grounded);
    const ComplexMatrix ypp = pick(network.y, parts.ports, parts.ports);
    const ComplexMatrix cpp = pick(network.noise, parts.ports, parts.ports);
    TwoPort result;
    if (parts.eliminated.empty()) {
        result.y = to_matrix2(ypp);
        result.cy = to_matrix2(cpp);
        return result;
    }
    const ComplexMatrix ype = pick(network.y, parts.ports, parts.eliminated);
    const ComplexMatrix yep = pick(network.y, parts.eliminated, parts.ports);
    const ComplexMatrix yee = pick(network.y, parts.eliminated, parts.eliminated);
    // Port currents after elimination: i_p - Ype·Yee^-1·i_e, so the noise
    // currents map through T = [I, -Ype·Yee^-1] and C' = T·C·T^H.
    const Eigen::PartialPivLU<ComplexMatrix> lu = factor_eliminated_block(yee);
    const ComplexMatrix yee_inv_yep = lu.solve(yep);
    check_finite(yee_inv_yep);
    result.y = to_matrix2(ypp - ype * yee_inv_yep);
    if (network.noise.isZero()) {
        result.cy = to_matrix2(cpp);
        return result;
    }
    // -Ype·Yee^-1 as the transpose of a solve with Yee^T, from the same
    // factors (P·Yee = L·U, so Yee^T = U^T·L^T·P).
    ComplexMatrix transfer = ype.transpose();
    lu.matrixLU().triangularView<Eigen::Upper>().transpose().solveInPlace(transfer);
    lu.matrixLU().triangularView<Eigen::UnitLower>().transpose().solveInPlace(transfer);
    transfer = -(lu.permutationP().transpose() * transfer).transpose();
    check_finite(transfer);

    const ComplexMatrix cpe = pick(network.noise, parts.ports, parts.eliminated);
    const ComplexMatrix cep = pick(network.noise, parts.eliminated, parts.ports);
    const ComplexMatrix cee = pick(network.noise, parts.eliminated, parts.eliminated);
    result.cy = to_matrix2(cpp + cpe * transfer.adjoint() + transfer * cep +
                           transfer * cee * transfer.adjoint());
    return result;
}

Matrix2 s_from_y(const Matrix2& y, Real z0) {
    if (!(z0 > 0) || !std::isfinite(z0)) {
        throw std::invalid_argument("S-parameters: the reference impedance must be a positive "
                                    "number of ohms, not " + std::to_string(static_cast<double>(z0)));
    }
    const Matrix2 identity = Matrix2::Identity();
    const Matrix2 zy = y * Complex(z0);
    const Matrix2 sum = identity + zy;
    const Complex det = sum.determinant();
    if (det == Complex(0) || !std::isfinite(std::abs(det))) {
        throw std::domain_error("S-parameters: I + z0·Y is singular at this frequency");
    }
    Matrix2 inverse;
    inverse << sum(1, 1), -sum(0, 1), -sum(1, 0), sum(0, 0);
    inverse /= det;
    return (identity - zy) * inverse;
}

NoiseParameters noise_parameters(const TwoPort& two_port, double z0) {
    if (!(z0 > 0) || !std::isfinite(z0)) {
        throw std::invalid_argument("noise parameters: the reference impedance must be a "
                                    "positive number of ohms, not " + std::to_string(z0));
    }
    const Matrix2& y = two_port.y;
    if (std::abs(y(1, 0)) == 0) {
        throw std::domain_error("noise parameters: the two-port has no forward transmission "
                                "(Y21 = 0), so no input-referred noise exists");
    }
    // Chain (input-referred) noise sources: v_n = -i_2/Y21,
    // i_n = i_1 - (Y11/Y21)·i_2, i.e. C_A = T·Cy·T^H with T = [[0, -1/Y21],
    // [1, -Y11/Y21]]. In units of 4·k·T0 per hertz: C_A(0,0) is Rn in ohm,
    // C_A(1,1) a conductance in siemens.
    Matrix2 t;
    t << Complex(0), -Complex(1) / y(1, 0), Complex(1), -y(0, 0) / y(1, 0);
    const Matrix2 chain = t * two_port.cy * t.adjoint();
    const Real rn = chain(0, 0).real();
    const Real gi = chain(1, 1).real();
    const Complex c_iv = chain(1, 0);  // <i_n v_n*>
    // Positive semidefinite up to rounding, judged on the entries made
    // dimensionless with z0 (Rn/z0, Gi·z0 and the correlation itself).
    const Real r_norm = rn / z0;
    const Real g_norm = gi * z0;
    const Real scale = std::max({std::abs(r_norm), std::abs(g_norm), std::abs(c_iv)});
    const Real tolerance = kSemidefiniteTolerance * scale;
    if (r_norm < -tolerance || g_norm < -tolerance ||
        r_norm * g_norm - std::norm(c_iv) < -tolerance * scale) {
        throw std::domain_error("noise parameters: the noise correlation matrix is not positive "
                                "semidefinite (negative noise power)");
    }
    NoiseParameters out;
    out.rn_ohm = static_cast<double>(std::max(rn, Real(0)));
    if (rn <= 0) {
        // No input noise voltage: a short-circuited source sees no noise at all.
        out.nf_min_db = 0.0;
        out.gamma_opt = std::complex<double>(-1.0, 0.0);
        return out;
    }
    const Complex y_cor = c_iv / rn;
    const Real g_u = std::max(gi - std::norm(c_iv) / rn, Real(0));
    const Real g_cor = y_cor.real();
    const Real g_opt = std::sqrt(g_u / rn + g_cor * g_cor);
    const Complex y_opt(g_opt, -y_cor.imag());
    const Real f_min = 1 + 2 * (rn * g_cor + std::sqrt(rn * g_u + rn * rn * g_cor * g_cor));
    out.nf_min_db = static_cast<double>(10 * std::log10(f_min));
    const Complex zy = Complex(z0) * y_opt;
    const Complex gamma = (Complex(1) - zy) / (Complex(1) + zy);
    out.gamma_opt = std::complex<double>(static_cast<double>(gamma.real()),
                                         static_cast<double>(gamma.imag()));
    return out;
}

GainFigures gain_figures(const Matrix2& s, const Matrix2& y) {
    const Complex s11 = s(0, 0), s12 = s(0, 1), s21 = s(1, 0), s22 = s(1, 1);
    const Complex delta = s11 * s22 - s12 * s21;
    const Real d = 1 - std::norm(s11) - std::norm(s22) + std::norm(delta);
    const Real loop = std::abs(s12 * s21);
    constexpr Real kInf = std::numeric_limits<Real>::infinity();
    GainFigures g;
    g.k = static_cast<double>(loop > 0 ? d / (2 * loop) : (d >= 0 ? kInf : -kInf));
    const Real mu_den = std::abs(s22 - delta * std::conj(s11)) + loop;
    g.mu = static_cast<double>(mu_den > 0 ? (1 - std::norm(s11)) / mu_den : kInf);
    // MAG where the two-port is unconditionally stable, MSG elsewhere. MAG in
    // the form 2|S21|^2 / (D + sqrt(D^2 - 4|S12 S21|^2)), which stays finite
    // for a unilateral two-port (it becomes the unilateral maximum gain).
    const bool stable = g.k >= 1.0 && std::abs(delta) < 1;
    g.is_mag = stable;
    if (stable) {
        const Real root = std::sqrt(std::max(d * d - 4 * loop * loop, Real(0)));
        g.msg_mag_db = to_db10(static_cast<double>(2 * std::norm(s21) / (d + root)));
    } else {
        g.msg_mag_db = std::abs(s12) > 0 ? to_db10(static_cast<double>(std::abs(s21) /
                                                                        std::abs(s12)))
                                         : static_cast<double>(kInf);
    }
    // Short-circuit current gain h21 = Y21/Y11.
    g.h21_db = std::abs(y(0, 0)) > 0
                   ? to_db20(static_cast<double>(std::abs(y(1, 0) / y(0, 0))))
                   : static_cast<double>(kInf);
    // Mason's unilateral gain, invariant under lossless reciprocal embedding.
    const Real u_num = std::norm(y(1, 0) - y(0, 1));
    const Real u_den = 4 * (y(0, 0).real() * y(1, 1).real() - y(0, 1).real() * y(1, 0).real());
    if (u_num == 0) {
        g.mason_u_db = -static_cast<double>(kInf);  // reciprocal: no unilateral gain
    } else if (u_den <= 0) {
        g.mason_u_db = static_cast<double>(kInf);  // negative resistance after unilateralising
    } else {
        g.mason_u_db = to_db10(static_cast<double>(u_num / u_den));
    }
    return g;
}

}  // namespace sim::bench
