// Fitting a two-dimensional cosine series to a resampled table.
#pragma once

#include "fourier/fourier_records.h"
#include "spline/spline_records.h"

namespace velka {
// Samples `source` over [a - ex, b + ex] x [c - ey, d + ey] with steps near hx,
// hy (adjusted to the even sample counts used) and fits the series. False
// after a reported refusal (no usable sample count) or a shortage of memory.
[[nodiscard]] bool fourier2d_resample_fit(const Spline2DDouble& source, double ex, double a,
                                          double b, double& hx, double ey, double c, double d,
                                          double& hy, Fourier2D& result);
// Fits the series through the (nx + 1) x (ny + 1) samples `t`.
[[nodiscard]] bool fourier2d_fit_samples(int nx, int ny, const DoubleField2* t, double x0,
                                         double x1, double xmin, double xmax, double y0,
                                         double y1, double ymin, double ymax, Fourier2D& result);
// Copies `source` into the empty `target` with NX x NY harmonics, rolled off
// by the window of fourier_window.
[[nodiscard]] bool fourier2d_taper(const Fourier2D& source, Fourier2D& target, int KX, int NX,
                                   int px, int KY, int NY, int py);
double fourier_window(int k, int K, int N, int p, int l, int L, int M, int q);

// Releases the process-wide cosine tables (also done at unload).
void release_cosine_tables();

}  // namespace velka
