// Release of the cosine-series records: the coefficient field is verified
// and returned to its allocator; the counts are reset.
#include "fourier/fourier_eval.h"

namespace velka {
void release_fourier2d(Fourier2D& r) {
    if (r.coefficients.allocated()) r.coefficients.free();
    r.N1 = r.N2 = 0;
}

void release_fourier3d(Fourier3D& r) {
    if (r.coefficients.allocated()) r.coefficients.free();
    r.N1 = r.N2 = r.N3 = 0;
}

}  // namespace velka
