/*
 * Builds the per-instance interpolant record and reads table quantities through it.
 * select_interpolants points the record at the model set's tables for the interpolation kind and
 * picks the plain or saturating evaluator family from the saturation widths. interpolants_ready
 * then checks that every table an evaluation reads is present and non-empty. TableReader::at reads
 * one quantity through the chosen family. The record holds pointers into the set, so it is valid
 * only while that set lives.
 */
#include "device/interpolants.h"

#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

namespace velka {
namespace {

void select_splines(Interpolants& t, const Spline2D* records) {
    for (int q = 0; q < kNumTableQuantities; ++q) t.spline[q] = &records[q];
}

void select_series(Interpolants& t, const Fourier2D* records) {
    for (int q = 0; q < kNumTableQuantities; ++q) t.series[q] = &records[q];
}

void select_records(Interpolants& t, const ModelSet& set, Interpolation kind) {
    switch (kind) {
        case Interpolation::kSplines:
            select_splines(t, set.spline);
            t.idsT = &set.idsT_spline;
            break;
        case Interpolation::kFourier:
            select_series(t, set.fourier);
            t.idsT = &set.idsT_spline;
            break;
        case Interpolation::kSmoothedSplines:
            // Without smoothed data, the spline pointers and idsT stay null, so interpolants_ready
            // reports the instance as not ready.
            if (set.config.smooth_loaded) {
                select_splines(t, set.spline_smooth);
                // The optimised three-dimensional drain-current table is used only when the file
                // loaded one.
                t.idsT = set.config.smooth3d_loaded ? &set.idsT_spline_opt : &set.idsT_spline;
            }
            break;
        case Interpolation::kFileFourier:
            select_series(t, set.fourier_opt);
            t.idsT = &set.idsT_spline;
            break;
        case Interpolation::kAnalytic:
        case Interpolation::kUnknown:
            break;  // no table records
    }
}

// Saturating evaluators when both widths are positive (NaN is not), else the
// plain family through its adapters.
void select_evaluators(Interpolants& t, const SaturationWidths& w) {
    t.wx = w.dx;
    t.wy = w.dy;
    // Both widths must be positive; for example dx = 0.1 with dy = 0 falls back to the plain
    // family.
    if (w.active()) {
        t.spline_value = spline2d_value_sat;
        t.spline_dx = spline2d_dx_sat;
        t.spline_dy = spline2d_dy_sat;
        t.fourier_value = fourier2d_value_sat;
        t.fourier_dx = fourier2d_dx_sat;
        t.fourier_dy = fourier2d_dy_sat;
        t.plain_splines = false;
    } else {
        t.spline_value = spline2d_value_slot;
        t.spline_dx = spline2d_dx_slot;
        t.spline_dy = spline2d_dy_slot;
        t.fourier_value = fourier2d_value_slot;
        t.fourier_dx = fourier2d_dx_slot;
        t.fourier_dy = fourier2d_dy_slot;
        t.plain_splines = true;
    }
}

// A spline counts only when both axes and its coefficient surface are non-empty.
bool spline_usable(const Spline2D* s) {
    return s != nullptr && !s->x.empty() && !s->y.empty() && !spline2d_empty(*s);
}

}  // namespace

Interpolants select_interpolants(const ModelSet& set, Interpolation kind, const SaturationWidths& widths) {
    Interpolants t;
    t.fourier = uses_fourier(kind);
    select_records(t, set, kind);
    select_evaluators(t, widths);
    return t;
}

bool interpolants_ready(const Interpolants& t, const ModelSet& set, Interpolation kind) {
    // The unknown kind has no element values, and the analytic kind reads no tables.
    if (!has_element_values(kind)) return false;
    if (kind == Interpolation::kAnalytic) return true;
    bool ok = true;
    if (t.fourier) {
        // With Fourier series, every quantity's record must be present, with no exemptions for
        // unread quantities.
        for (const Fourier2D* r : t.series) ok = ok && r != nullptr;
    } else {
        for (int q = 0; q < kNumTableQuantities; ++q) {
            // Rgd, Tauif and Rd are never read for a function-coefficient set,
            // the two-dimensional drain current not with a temperature table.
            const bool unread = (set.config.source_kind == kSourceFunctionFile &&
                                 (q == kRgd || q == kTauif || q == kRd)) ||
                                (set.config.has_idsT && q == kIds);
            if (!unread) ok = ok && spline_usable(t.spline[q]);
        }
    }
    // The temperature table is checked for every table-based kind, whichever 2-D family serves it.
    if (set.config.has_idsT) {
        ok = ok && t.idsT != nullptr && !spline3d_empty(*t.idsT) && !t.idsT->x.empty();
    }
    return ok;
}

ElementValue TableReader::at(TableQuantity q, double x, double y, double scale, bool dx, bool dy) const {
    ElementValue e;
    if (t_.fourier) {
        const Fourier2D* r = t_.series[q];
        // The scale multiplies the value and each partial alike; scale 2 doubles dx as well as v.
        e.v = t_.fourier_value(x, y, r, t_.wx, t_.wy) * scale;
        if (dx) e.dx = t_.fourier_dx(x, y, r, t_.wx, t_.wy) * scale;
        if (dy) e.dy = t_.fourier_dy(x, y, r, t_.wx, t_.wy) * scale;
        return e;
    }
    const Spline2D* s = t_.spline[q];
    // The combined lookup runs only for the plain family with both partials wanted. The saturating
    // family, or a single partial, goes through separate evaluator calls.
    if (dx && dy && t_.plain_splines) {
        // The plain family at one point: locate the cell once.
        const SurfaceValueSlopes f = spline2d_value_slopes(x, y, s);
        e.v = f.value * scale;
        e.dx = f.dx * scale;
        e.dy = f.dy * scale;
        return e;
    }
    e.v = t_.spline_value(x, y, s, t_.wx, t_.wy) * scale;
    if (dx) e.dx = t_.spline_dx(x, y, s, t_.wx, t_.wy) * scale;
    if (dy) e.dy = t_.spline_dy(x, y, s, t_.wx, t_.wy) * scale;
    return e;
}

}  // namespace velka
