// Two-port conversions of the extraction in double precision: S in a real
// reference impedance to Z and Y and back, and the extrinsic shell of the
// device's equivalent circuit (series inductances at the ports, pad
// capacitances to the source terminal, access resistances and the common
// source branch) put on or taken off an intrinsic admittance matrix.
#pragma once

#include <Eigen/Dense>

#include <complex>
#include <numbers>

namespace sim::extract {

using Complex = std::complex<double>;
using Matrix2c = Eigen::Matrix2cd;

// The extrinsic elements in SI units (ohm, H, F).
struct Extrinsics {
    double rg = 0.0;
    double rd = 0.0;
    double rs = 0.0;
    double lg = 0.0;
    double ld = 0.0;
    double ls = 0.0;
    double cpg = 0.0;
    double cpd = 0.0;
};

inline double omega_of(double freq_hz) { return 2.0 * std::numbers::pi * freq_hz; }

// Series resistance that the device puts in every extrinsic inductance.
constexpr double kInductorSeriesOhm = 1e-6;

Matrix2c z_from_s(const Matrix2c& s, double z0);
Matrix2c s_from_z(const Matrix2c& z, double z0);
Matrix2c y_from_s(const Matrix2c& s, double z0);
Matrix2c s_from_y(const Matrix2c& y, double z0);

// Strips the outer inductances and the pads from a measured S matrix: the
// impedance matrix seen behind the pads (access resistances, source branch
// and intrinsic device).
Matrix2c inner_z_from_s(const Matrix2c& s, double freq_hz, double z0, const Extrinsics& e);

// The whole shell off: the intrinsic admittance matrix.
Matrix2c intrinsic_y_from_s(const Matrix2c& s, double freq_hz, double z0, const Extrinsics& e);

// The whole shell on: S of an intrinsic admittance matrix inside the shell.
Matrix2c s_from_intrinsic_y(const Matrix2c& yi, double freq_hz, double z0, const Extrinsics& e);

}  // namespace sim::extract
