// The interpolants that serve one instance's table quantities: the records of
// its set that its interpolation kind selects, and the evaluator family (plain,
// or saturating beyond the tables) its saturation widths ask for.
#pragma once

#include "datafile/model_set.h"
#include "device/instance_config.h"

namespace velka {
using SplineEvaluator = double (*)(double x, double y, const Spline2D* s, double wx, double wy);
using FourierEvaluator = double (*)(double x, double y, const Fourier2D* r, double wx, double wy);

struct Interpolants {
    bool fourier = false;  // the Fourier family serves the 2-D quantities
    const Spline2D* spline[kNumTableQuantities] = {};
    const Fourier2D* series[kNumTableQuantities] = {};
    const Spline3D* idsT = nullptr;  // drain current over temperature
    SplineEvaluator spline_value = nullptr;
    SplineEvaluator spline_dx = nullptr;
    SplineEvaluator spline_dy = nullptr;
    FourierEvaluator fourier_value = nullptr;
    FourierEvaluator fourier_dx = nullptr;
    FourierEvaluator fourier_dy = nullptr;
    bool plain_splines = false;  // the plain spline family (one cell lookup per point)
    double wx = 0.0, wy = 0.0;   // saturation widths handed to the evaluators
};

// The records of `set` that `kind` reads and the evaluators for `widths`.
// A kind whose data the set lacks (or the analytic and unknown kinds)
// selects no records.
Interpolants select_interpolants(const ModelSet& set, Interpolation kind, const SaturationWidths& widths);

// Whether every interpolant an evaluation of `kind` reads is in place (the
// analytic kind reads none; the unknown kind has no element values).
bool interpolants_ready(const Interpolants& t, const ModelSet& set, Interpolation kind);

// A value with its partials along the two table axes.
struct ElementValue {
    double v = 0.0;
    double dx = 0.0;  // d/dVgs
    double dy = 0.0;  // d/dVds
};

// Whether the partials are wanted (the value alone is cheaper).
enum class Partials { kNo, kYes };

// One table quantity of the selected family at (x, y): value and, when
// wanted, both partials, all times `scale`.
class TableReader {
public:
    TableReader(const Interpolants& t, Partials partials) : t_(t), partials_(partials == Partials::kYes) {}

    ElementValue read(TableQuantity q, double x, double y, double scale) const {
        return at(q, x, y, scale, partials_, partials_);
    }
    // Value and x-partial only, whatever the reader's partials.
    ElementValue read_with_dx(TableQuantity q, double x, double y, double scale) const {
        return at(q, x, y, scale, true, false);
    }
    bool partials() const { return partials_; }

private:
    ElementValue at(TableQuantity q, double x, double y, double scale, bool dx, bool dy) const;

    const Interpolants& t_;
    bool partials_;
};

}  // namespace velka
