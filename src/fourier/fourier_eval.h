// Evaluating a two-dimensional cosine series with its partial derivatives.
#pragma once

#include "fourier/fourier_records.h"

namespace velka {
[[nodiscard]] bool fourier2d_record_usable(const Fourier2D* r);

// Series functions (checked by fourier2d_record_usable).
double fourier2d_series(double x, double y, const Fourier2D* r);
double fourier2d_series_dx(double x, double y, const Fourier2D* r);
double fourier2d_series_dy(double x, double y, const Fourier2D* r);
double fourier2d_series_dxx(double x, double y, const Fourier2D* r);
double fourier2d_series_dyy(double x, double y, const Fourier2D* r);

double fourier2d_value(double x, double y, const Fourier2D* r);
double fourier2d_dx(double x, double y, const Fourier2D* r);
double fourier2d_dy(double x, double y, const Fourier2D* r);
double fourier2d_value_sat(double x, double y, const Fourier2D* r, double wx, double wy);
double fourier2d_dx_sat(double x, double y, const Fourier2D* r, double wx, double wy);
double fourier2d_dy_sat(double x, double y, const Fourier2D* r, double wx, double wy);

// Slot adapters of the plain family.
double fourier2d_value_slot(double x, double y, const Fourier2D* r, double wx, double wy);
double fourier2d_dx_slot(double x, double y, const Fourier2D* r, double wx, double wy);
double fourier2d_dy_slot(double x, double y, const Fourier2D* r, double wx, double wy);

// Releases the coefficient field (verify, then free); empty fields skipped.
void release_fourier2d(Fourier2D& r);
void release_fourier3d(Fourier3D& r);

}  // namespace velka
