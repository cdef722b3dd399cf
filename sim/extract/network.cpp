/*
 * Converts two-port matrices between S, Z and Y for a real reference z0 and takes the extrinsic
 * shell off or puts it on in a fixed nesting: outer series inductances, then pad shunt
 * admittances, then access impedances with the shared source branch around the intrinsic device.
 * Removal subtracts the inductances in Z, inverts to Y, subtracts the pads, inverts back and
 * subtracts the access impedances; s_from_intrinsic_y runs the same steps backwards. Every step
 * inverts a 2x2 matrix, which must be non-singular.
 */
#include "extract/network.h"

#include <numbers>

namespace sim::extract {

namespace {

const Matrix2c kIdentity = Matrix2c::Identity();

// Outer series inductances of gate and drain, each with its small resistance.
Matrix2c outer_inductances(double omega, const Extrinsics& e) {
    Matrix2c z = Matrix2c::Zero();
    z(0, 0) = Complex(kInductorSeriesOhm, omega * e.lg);
    z(1, 1) = Complex(kInductorSeriesOhm, omega * e.ld);
    return z;
}

Matrix2c pad_admittances(double omega, const Extrinsics& e) {
    Matrix2c y = Matrix2c::Zero();
    y(0, 0) = Complex(0.0, omega * e.cpg);
    y(1, 1) = Complex(0.0, omega * e.cpd);
    return y;
}

// Access resistances and the source branch (Rs, Ls) common to both ports.
Matrix2c access_impedances(double omega, const Extrinsics& e) {
    // The source branch carries both port currents, so it appears in all four entries.
    const Complex zs(e.rs + kInductorSeriesOhm, omega * e.ls);
    Matrix2c z;
    z << e.rg + zs, zs, zs, e.rd + zs;
    return z;
}

}  // namespace

Matrix2c z_from_s(const Matrix2c& s, double z0) {
    return z0 * (kIdentity + s) * (kIdentity - s).inverse();
}

Matrix2c s_from_z(const Matrix2c& z, double z0) {
    return (z - z0 * kIdentity) * (z + z0 * kIdentity).inverse();
}

Matrix2c y_from_s(const Matrix2c& s, double z0) {
    return (kIdentity - s) * (kIdentity + s).inverse() / z0;
}

Matrix2c s_from_y(const Matrix2c& y, double z0) {
    return (kIdentity - z0 * y) * (kIdentity + z0 * y).inverse();
}

Matrix2c inner_z_from_s(const Matrix2c& s, double freq_hz, double z0, const Extrinsics& e) {
    const double omega = omega_of(freq_hz);
    const Matrix2c behind_inductances = (z_from_s(s, z0) - outer_inductances(omega, e)).inverse();
    return (behind_inductances - pad_admittances(omega, e)).inverse();
}

Matrix2c intrinsic_y_from_s(const Matrix2c& s, double freq_hz, double z0, const Extrinsics& e) {
    const Matrix2c inner = inner_z_from_s(s, freq_hz, z0, e);
    return (inner - access_impedances(omega_of(freq_hz), e)).inverse();
}

Matrix2c s_from_intrinsic_y(const Matrix2c& yi, double freq_hz, double z0, const Extrinsics& e) {
    const double omega = omega_of(freq_hz);
    const Matrix2c inner = yi.inverse() + access_impedances(omega, e);
    const Matrix2c with_pads = inner.inverse() + pad_admittances(omega, e);
    return s_from_z(with_pads.inverse() + outer_inductances(omega, e), z0);
}

}  // namespace sim::extract
