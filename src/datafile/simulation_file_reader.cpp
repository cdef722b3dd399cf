// The simulation-file reader: defaults, the structure scan, the second pass
// into working tables, the spline fits, the three-dimensional splines and the
// Fourier fits through their caches, and the release of the working tables.
#include "datafile/simulation_file_reader.h"

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <filesystem>

#include "datafile/coefficient_cache.h"
#include "datafile/model_set_defaults.h"
#include "datafile/simulation_reader_internal.h"
#include "fourier/fourier_eval.h"
#include "fourier/fourier_fit.h"
#include "spline/packed_layout.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

// Every data line takes at least two bytes (a character and its line end).
constexpr std::int64_t kSmallestLineBytes = 2;
// Room for the text that open_regular_file writes when opening fails; the whole buffer's size is
// passed as its capacity.
constexpr int kReasonSize = 128;

// The Fourier stage: the resampling reaches five steps beyond the table,
// the step is at least a thirtieth of the range, and the taper counts follow
// from the number of steps over the table.
constexpr double kResampleReach = 5.0;
// With this floor a table whose knots are very close is still resampled with at most thirty steps
// across its range, plus the reach on either side.
constexpr double kFewestSteps = 30.0;
constexpr int kTaperPower = 2;

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

// Opens the data file as text (regular files only) and gives its size in
// `bytes`; on failure gives null and the reason.
std::FILE* open_data_file(const char* file, std::int64_t* bytes, char* reason, int capacity) {
    std::FILE* f = open_regular_file(file, reason, capacity);
    if (!f) return nullptr;
    std::error_code ec;
    // The size is asked for apart from the open: a failed size query leaves `bytes` at 0 instead
    // of failing the open.
    const auto size = std::filesystem::file_size(file, ec);
    *bytes = ec ? 0 : static_cast<std::int64_t>(size);
    return f;
}

// ---------------------------------------------------------------------------
// Working storage
// ---------------------------------------------------------------------------

template <int K>
void free_if_allocated(DoubleField<K>& f) {
    // Only allocated fields are freed, so release can follow a load with a valid cache, where the
    // twins' values and twin splines were never made.
    if (f.allocated()) f.free();
}

bool create_table(Grid2D& g, int n_vgs, int n_vds) {
    // nx and ny are last indices, one less than the counts: 21 Vgs and 41 Vds values give nx 20
    // and ny 40, with fields indexed 0..20 and 0..40.
    g.nx = n_vgs - 1;
    g.ny = n_vds - 1;
    initmem_f1(g.x, 0, g.nx, 0.0);
    initmem_f1(g.y, 0, g.ny, 0.0);
    initmem_f2(g.z, 0, g.nx, 0, g.ny, 0.0);
    // A failed allocation shows as an empty field; that is how the caller tells it is out of
    // memory.
    return !g.x.empty() && !g.y.empty() && !g.z.empty();
}

// The twin's knots; its values are read only when the Fourier fit needs
// them (reread_intrinsic_values), which a load with a valid cache never does.
bool create_twin(Grid2DDouble& g, int n_vgs, int n_vds) {
    g.nx = n_vgs - 1;
    g.ny = n_vds - 1;
    // Only the knots are made here; the value field is left to reread_intrinsic_values.
    return g.x.initmem(0, g.nx) && g.y.initmem(0, g.ny);
}

bool create_scale_inputs(Grid1D* inputs, int rows) {
    for (int k = 0; k < kNumScaleTables; ++k) {
        inputs[k].n = rows - 1;
        // Each input holds rows + 1 entries (indices 0..rows), the count that
        // working_storage_bytes allows for.
        initmem_f1(inputs[k].x, 0, rows, 0.0);
        initmem_f1(inputs[k].y, 0, rows, 0.0);
        if (inputs[k].x.empty() || inputs[k].y.empty()) return false;
    }
    return true;
}

// Sizes of the fitted records, checked before anything is created.
bool spline2d_fits(const LoadPlace& place, const char* section, int nx, int ny) {
    const std::int32_t lo[4] = {0, 0, 0, 0}, hi[4] = {3, 3, nx, ny};
    if (!field_fits(place, section, 4, lo, hi)) return false;
    // field_fits has passed the bounds; a size of zero or less from the field-size computation is
    // reported as a table too large to hold.
    if (array_field_detail::double_field_size(4, lo, hi) > 0) return true;
    report_bad_data(place, section, "the table is too large to be held.");
    return false;
}

bool spline3d_fits(const LoadPlace& place, const char* section, int nx, int ny, int nz) {
    const std::int32_t lo[6] = {0, 0, 0, 0, 0, 0}, hi[6] = {3, 3, 3, nx, ny, nz};
    return field_fits(place, section, 6, lo, hi);
}

// An allowance per working block for its guards and field header.
constexpr std::size_t kBlockAllowance = 512;

std::size_t float_block_bytes(std::int64_t elements) {
    // Four bytes per single-precision element plus the allowance: 861 elements take 3444 + 512 =
    // 3956 bytes.
    return static_cast<std::size_t>(4 * elements) + kBlockAllowance;
}

// The working storage the load places on its working reservation: the
// tables with their knots, the temperature table, the scale inputs and the
// buffer of the temperature-spline cache. Counts are those the scan checked.
std::size_t working_storage_bytes(const SimulationLayout& layout) {
    // Mirrors create_working_tables: for each quantity, one n_vgs x n_vds float table and its two
    // knot vectors. For 21 x 41 that is 3956 + 596 + 676 bytes per quantity.
    const std::int64_t nodes = static_cast<std::int64_t>(layout.n_vgs) * layout.n_vds;
    std::size_t bytes = kNumTableQuantities * (float_block_bytes(nodes) +
                                               float_block_bytes(layout.n_vgs) +
                                               float_block_bytes(layout.n_vds));
    if (layout.idsT_seen) {
        const std::int64_t t_nodes =
            static_cast<std::int64_t>(layout.idsT_nvgs) * layout.idsT_nvds * layout.idsT_nt;
        bytes += float_block_bytes(t_nodes) + float_block_bytes(layout.idsT_nvgs) +
                 float_block_bytes(layout.idsT_nvds) + float_block_bytes(layout.idsT_nt);
        // The temperature-spline cache is read through a buffer on this reservation, so its size
        // is counted even when no cache turns out to be valid.
        bytes += spline3d_cache_read_bytes(layout.idsT_nvgs - 1, layout.idsT_nvds - 1,
                                           layout.idsT_nt - 1);
    }
    for (const int rows : {layout.table_n_rows, layout.table_w_rows})
        if (rows > 0) bytes += 2 * kNumScaleTables * float_block_bytes(rows + 1);
    return bytes;
}

// What the model keeps from valid caches: the surfaces' block, the packed
// temperature spline and their knots.
std::size_t kept_storage_bytes(const SimulationLayout& layout) {
    // Surfaces are doubles, eight bytes each, in one packed block with alignment slack; their
    // knots stay single precision.
    const std::int64_t surface_doubles =
        packed2d_doubles(layout.n_vgs - 1, layout.n_vds - 1) + kAlignmentSlackDoubles;
    std::size_t bytes = static_cast<std::size_t>(kNumTableQuantities * 8 * surface_doubles) +
                        kBlockAllowance +
                        kNumTableQuantities * (float_block_bytes(layout.n_vgs) +
                                               float_block_bytes(layout.n_vds));
    if (layout.idsT_seen) {
        // The packed spline keeps kTricubicTerms coefficients per cell, with one cell fewer than
        // knots on each axis: 5 x 6 x 4 knots give 4 x 5 x 3 = 60 cells.
        const std::int64_t cells = static_cast<std::int64_t>(layout.idsT_nvgs - 1) *
                                   (layout.idsT_nvds - 1) * (layout.idsT_nt - 1);
        bytes += float_block_bytes(cells * kTricubicTerms) + float_block_bytes(layout.idsT_nvgs) +
                 float_block_bytes(layout.idsT_nvds) + float_block_bytes(layout.idsT_nt);
    }
    return bytes;
}

bool create_working_tables(SimulationLoad& load) {
    const SimulationLayout& layout = load.layout;
    SimulationWork& w = load.work;
    // The size is checked before either reservation is opened, so an oversized table is reported
    // as such rather than met as a failed allocation.
    if (!spline2d_fits(load.place, "INTRINSIC", layout.n_vgs - 1, layout.n_vds - 1)) return false;
    // Both reservations are sized from the scan's counts; kept_pages is only opened here and is
    // filled later by the cache readers.
    w.working_pages.open(working_storage_bytes(layout));
    w.kept_pages.open(kept_storage_bytes(layout));
    // While `placement` lives, the tables, twins, temperature grid and scale inputs below go on
    // the working reservation.
    const SharedPagePlacement placement(&w.working_pages);
    for (int q = 0; q < kNumTableQuantities; ++q) {
        if (!create_table(w.table[q], layout.n_vgs, layout.n_vds) ||
            !create_twin(w.twin[q], layout.n_vgs, layout.n_vds)) {
            report_out_of_memory(load.place, "INTRINSIC");
            return false;
        }
    }
    if (layout.idsT_seen) {
        if (!spline3d_fits(load.place, "IDS_TEMP", layout.idsT_nvgs - 1, layout.idsT_nvds - 1,
                           layout.idsT_nt - 1))
            return false;
        if (!create_grid3d(w.idsT, layout.idsT_nvgs, layout.idsT_nvds, layout.idsT_nt)) {
            report_out_of_memory(load.place, "IDS_TEMP");
            return false;
        }
    }
    ModelParams& p = load.set.params;
    // A block with no rows gets no inputs. The inputs sit in the set's parameters but are still
    // working data, released when the read ends.
    if ((layout.table_n_rows > 0 && !create_scale_inputs(p.table_n_input, layout.table_n_rows)) ||
        (layout.table_w_rows > 0 && !create_scale_inputs(p.table_w_input, layout.table_w_rows))) {
        report_out_of_memory(load.place, "SCALE");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Checks and fits
// ---------------------------------------------------------------------------

bool grid2d_usable(const LoadPlace& place, const char* section, const Grid2D& g) {
    // Knots are checked before values, so a report names a bad axis before any non-finite value.
    if (!knots_usable(place, section, "Vgs", g.x, g.nx) ||
        !knots_usable(place, section, "Vds", g.y, g.ny))
        return false;
    return values_finite(place, section, g.z.data(), g.z.count());
}

bool grid3d_usable(const LoadPlace& place, const char* section, const Grid3D& g) {
    return knots_usable(place, section, "Vgs", g.x, g.nx) &&
           knots_usable(place, section, "Vds", g.y, g.ny) &&
           knots_usable(place, section, "temperature", g.z, g.nz) &&
           values_finite(place, section, g.v.data(), g.v.count());
}

constexpr const char* kQuantityNames[kNumTableQuantities] = {
    "Cgs", "Cgd", "Cds", "Ids", "Ri", "G", "Rgd", "Tauif", "Rd"};

// A fit whose coefficients overflow single precision (a table value, or its
// change between close knots, too large) would give NaN at evaluation.
bool spline_coefficients_finite(const LoadPlace& place, const char* section, const char* what,
                                CoefficientSpan c) {
    if (coefficients_finite(c)) return true;
    report_bad_data(place, section,
                    "the spline fit of %s overflows single precision; a table value or its "
                    "change between neighbouring knots is too large.",
                    what);
    return false;
}

bool fourier_coefficients_finite(const LoadPlace& place, const char* section, const char* what,
                                 const DoubleField2& c) {
    // A fit that made no coefficients has nothing to check and passes.
    if (!c.allocated()) return true;
    const double* v = c.begin_data();
    for (std::int64_t k = 0; k < c.count(); ++k) {
        if (!std::isfinite(v[k])) {
            report_bad_data(place, section,
                            "the Fourier fit of %s is not finite; a table value is too large.",
                            what);
            return false;
        }
    }
    return true;
}

// The table's surfaces from their cache, or fitted and cached.
bool table_splines_through_cache(SimulationLoad& load, const CacheOwner& owner) {
    SimulationWork& w = load.work;
    ModelSet& set = load.set;
    const std::string name = cache_name(owner.data_file, kSurfaceCacheSuffix);
    // On a cache hit the surfaces are placed on the kept reservation, and the fitting and
    // finiteness checks below are skipped. On a miss every quantity is fitted, and then the cache
    // is written.
    if (use_surface_cache(owner, name, w.table, set.spline, set.spline_block, &w.kept_pages))
        return true;
    for (int q = 0; q < kNumTableQuantities; ++q) {
        if (!spline2d_coefficients_packed(w.table[q], set.spline[q])) {
            report_out_of_memory(load.place, "INTRINSIC");
            return false;
        }
        if (!spline_coefficients_finite(load.place, "INTRINSIC", kQuantityNames[q],
                                        spline2d_coefficient_span(set.spline[q])))
            return false;
    }
    // Reached only after every quantity was fitted with finite coefficients, so a fit that failed
    // here is never written to the cache.
    save_surface_cache(owner, name, set.spline);
    return true;
}

bool fit_table_splines(SimulationLoad& load, const CacheOwner& owner) {
    SimulationWork& w = load.work;
    ModelSet& set = load.set;
    // The tables are checked even when a cache will be used, so bad knots or values fail the read
    // with or without a cache.
    for (const Grid2D& g : w.table)
        if (!grid2d_usable(load.place, "INTRINSIC", g)) return false;
    if (!table_splines_through_cache(load, owner)) return false;
    // Set before the optional smooth surfaces are fitted, so it is already true if they then fail.
    set.config.fft_loaded = true;
    if (!set.config.smooth_loaded) return true;
    const char* section = "INTRINSIC_SPLINE_2D_SMOOTH";
    // The smooth surfaces have no cache and are fitted on every load; the size check uses the
    // first smooth grid's dimensions.
    if (!spline2d_fits(load.place, section, w.smooth[0].nx, w.smooth[0].ny)) return false;
    for (const Grid2D& g : w.smooth)
        if (!grid2d_usable(load.place, section, g)) return false;
    for (int q = 0; q < kNumTableQuantities; ++q) {
        if (!spline2d_coefficients_packed(w.smooth[q], set.spline_smooth[q])) {
            report_out_of_memory(load.place, section);
            return false;
        }
        if (!spline_coefficients_finite(load.place, section, kQuantityNames[q],
                                        spline2d_coefficient_span(set.spline_smooth[q])))
            return false;
    }
    return true;
}

bool build_temperature_splines(SimulationLoad& load, const CacheOwner& owner) {
    ModelSet& set = load.set;
    SimulationWork& w = load.work;
    if (set.config.has_idsT) {
        if (!grid3d_usable(load.place, "IDS_TEMP", w.idsT)) return false;
        // Any status other than kLoaded from the cached build fails the read.
        if (build_spline3d_through_cache(owner, set.idsT_spline, w.idsT, set.config,
                                         kSpline3dCacheSuffix,
                                         "Writing out 3D spline bin coefficients...",
                                         CacheReadPages{&w.kept_pages, &w.working_pages}) !=
            LoadStatus::kLoaded)
            return false;
    }
    // The optional smooth 3D table is checked and built the same way into idsT_spline_opt, under
    // its own cache suffix.
    if (set.config.smooth3d_loaded) {
        const char* section = "INTRINSIC_SPLINE_3D_SMOOTH";
        const Grid3D& g = w.smooth3d;
        if (!spline3d_fits(load.place, section, g.nx, g.ny, g.nz) ||
            !grid3d_usable(load.place, section, g))
            return false;
        if (build_spline3d_through_cache(owner, set.idsT_spline_opt, g, set.config,
                                         kSpline3dOptCacheSuffix,
                                         "Writing out opt 3D spline bin coefficients...",
                                         CacheReadPages{&w.kept_pages, &w.working_pages}) !=
            LoadStatus::kLoaded)
            return false;
    }
    return true;
}

bool spline3d_finite(const LoadPlace& place, const char* section, const Spline3D& s) {
    return spline_coefficients_finite(place, section, "Ids", spline3d_coefficient_span(s));
}

bool temperature_splines_finite(const SimulationLoad& load) {
    const ModelSet& set = load.set;
    // Run after both builds, so a spline taken from a cache is tested as well as a freshly built
    // one.
    if (set.config.has_idsT && !spline3d_finite(load.place, "IDS_TEMP", set.idsT_spline))
        return false;
    return !set.config.smooth3d_loaded ||
           spline3d_finite(load.place, "INTRINSIC_SPLINE_3D_SMOOTH", set.idsT_spline_opt);
}

bool fourier_fits_finite(const SimulationLoad& load) {
    for (int q = 0; q < kNumTableQuantities; ++q)
        if (!fourier_coefficients_finite(load.place, "INTRINSIC", kQuantityNames[q],
                                         load.set.fourier[q].coefficients))
            return false;
    return true;
}

// The resampling step of one axis: the smallest knot spacing, but at least
// a thirtieth of the range.
double resample_step(const DoubleField1& knots, int last) {
    // Knots 0, 0.01, 0.5, 3 have a smallest spacing of 0.01, below 3/30 = 0.1, so the step is 0.1.
    // Knots 0, 0.2, 0.5, 3 keep their smallest spacing of 0.2.
    const double range = knots(last) - knots(0);
    double step = knots(1) - knots(0);
    for (int i = 1; i < last; ++i) step = std::fmin(step, knots(i + 1) - knots(i));
    return step < range / kFewestSteps ? range / kFewestSteps : step;
}

int taper_start(double steps) {
    // The counts rise smoothly with the steps: 0 steps gives 5, 30 steps gives 10, and many steps
    // approach 15 but truncate to 14.
    const double t = 5.0 * std::tanh(0.1 * steps - 3.0);
    return static_cast<int>(std::trunc(t + 10.0));
}

int taper_end(double steps) {
    // Both functions add the same t to a positive base, so the end is always five above
    // taper_start for the same steps: 10 at 0 steps, 15 at 30, at most 19.
    const double t = 5.0 * std::tanh(0.1 * steps - 3.0);
    return static_cast<int>(std::trunc(t + 15.0));
}

// One axis of the resampling as the fit lays it out: the wanted step made to
// divide the extended range into an even number of steps.
struct SampledAxis {
    double start, period_end, step;
};

SampledAxis sampled_axis(double low, double high, double wanted_step) {
    const double reach = kResampleReach * wanted_step;
    const double length = high - low + 2.0 * reach;
    // low 0, high 3, wanted step 0.1: reach 0.5, length 4.0, 40 steps (even), step 0.1, start
    // -0.5, period_end 6 + 1.5 + 0.1 = 7.6. A length of 4.1 would give 41 steps, raised to 42 with
    // a step of 4.1/42.
    int steps = static_cast<int>(length / wanted_step + 0.5);
    if (steps % 2) ++steps;
    const double step = length / steps;
    return {low - reach, 2.0 * high - low + 3.0 * reach + step, step};
}

// The header the fit of this table gives each record, known before the fit
// runs, so that a cached fit can be compared with it.
FourierHeader expected_fourier_header(const Grid2DDouble& twin) {
    // Built only from the twin's knots, which exist even on a cache hit, so no table values need
    // reading to validate a cached fit.
    FourierHeader h;
    h.xmin = twin.x(0), h.xmax = twin.x(twin.nx);
    h.ymin = twin.y(0), h.ymax = twin.y(twin.ny);
    const SampledAxis x = sampled_axis(h.xmin, h.xmax, resample_step(twin.x, twin.nx));
    const SampledAxis y = sampled_axis(h.ymin, h.ymax, resample_step(twin.y, twin.ny));
    h.x0 = x.start, h.x1 = x.period_end, h.fx = 1.0 / (x.period_end - x.start);
    h.y0 = y.start, h.y1 = y.period_end, h.fy = 1.0 / (y.period_end - y.start);
    // Taper ends for the whole steps over the table in the laid-out step: a range of 3 with step
    // 0.1 gives 30 steps and N1 = 15.
    h.N1 = taper_end(std::trunc((h.xmax - h.xmin) / x.step));
    h.N2 = taper_end(std::trunc((h.ymax - h.ymin) / y.step));
    return h;
}

bool fit_fourier_quantity(const Spline2DDouble& source, const Grid2DDouble& twin,
                          Fourier2D& result) {
    const double a = twin.x(0), b = twin.x(twin.nx);
    const double c = twin.y(0), d = twin.y(twin.ny);
    double hx = resample_step(twin.x, twin.nx);
    double hy = resample_step(twin.y, twin.ny);
    Fourier2D full;
    // The resampling reaches kResampleReach wanted steps past each end of [a, b] x [c, d].
    if (!fourier2d_resample_fit(source, kResampleReach * hx, a, b, hx, kResampleReach * hy, c, d,
                                hy, full)) {
        // The untapered series is released on failure too, since the fit may have built part of
        // it.
        release_fourier2d(full);
        return false;
    }
    // The taper counts come from the number of whole wanted steps over the table on each axis.
    const double nx = std::trunc((b - a) / hx);
    const double ny = std::trunc((d - c) / hy);
    const bool tapered = fourier2d_taper(full, result, taper_start(nx), taper_end(nx), kTaperPower,
                                         taper_start(ny), taper_end(ny), kTaperPower);
    // `full` is released whether or not the taper succeeded; only the tapered series stays in
    // `result`.
    release_fourier2d(full);
    if (!tapered) return false;
    // The fitted series is evaluated in the inner loops without index tests.
    result.coefficients.checked = false;
    return true;
}

bool fourier_fits_through_cache(SimulationLoad& load, const CacheOwner& owner) {
    ModelSet& set = load.set;
    SimulationWork& w = load.work;
    const std::string name = cache_name(owner.data_file, kFourierCacheSuffix);
    FourierHeader expected[kNumTableQuantities];
    // The expected headers need only knots, so a valid cache is accepted without reading the table
    // values again.
    for (int q = 0; q < kNumTableQuantities; ++q) expected[q] = expected_fourier_header(w.twin[q]);
    if (use_fourier_cache(owner, name, expected, set.fourier)) return true;

    const char* instance = owner.instance;
    send_info_message("%s: Writing bin FFT field...\n", instance);
    // Only on a miss are the values reread in double precision, since the second pass kept floats;
    // double splines of them are the source the Fourier fits sample.
    if (!reread_intrinsic_values(load)) return false;
    for (int q = 0; q < kNumTableQuantities; ++q) {
        if (!spline2d_coefficients_double(w.twin[q], w.twin_spline[q])) {
            report_out_of_memory(load.place, "INTRINSIC");
            return false;
        }
    }
    send_info_message("%s : Generating FFT coefficients...\n", instance);
    for (int q = 0; q < kNumTableQuantities; ++q) {
        if (!fit_fourier_quantity(w.twin_spline[q], w.twin[q], set.fourier[q])) {
            report_bad_data(load.place, "INTRINSIC", "the Fourier fit of the table failed.");
            return false;
        }
    }
    // Written after every quantity was fitted; fourier_fits_finite tests the results later,
    // whether they came from this fit or from a cache.
    save_fourier_cache(owner, name, set.fourier);
    return true;
}

void send_scale_summary(const SimulationLoad& load) {
    const SimulationLayout& layout = load.layout;
    // Nothing is sent when SCALE gave no table blocks. With both, the line reads like "inst :
    // Scale table_n=5 table_w=3", and each 32-byte part has room for any int count.
    if (layout.table_n_rows == 0 && layout.table_w_rows == 0) return;
    char n_part[32] = "", w_part[32] = "";
    if (layout.table_n_rows > 0)
        std::snprintf(n_part, sizeof n_part, "table_n=%d ", layout.table_n_rows);
    if (layout.table_w_rows > 0)
        std::snprintf(w_part, sizeof w_part, "table_w=%d", layout.table_w_rows);
    send_info_message("%s : Scale %s%s\n", load.place.instance, n_part, w_part);
}

// The values that follow from the scan: degenerate extrinsic values are
// replaced and the parameters a simulation file cannot set are written.
void settle_scanned_values(ModelSet& set) {
    DeviceConfig& c = set.config;
    // Values of zero or less become the defaults: Rd = -2 ends as 0.1 ohm, Ls = 0 as 1e-20 H;
    // positive values are kept.
    for (double* r : {&c.Rg, &c.Rd, &c.Rs})
        if (*r <= 0.0) *r = kDefaultResistance;
    for (double* l : {&c.Lg, &c.Ld, &c.Ls})
        if (*l <= 0.0) *l = kDefaultInductance;
    // Runs between the passes, after a scan that succeeded and before the working tables are
    // created; a failed scan leaves the starting values in place.
    c.splines_loaded = true;
    set.params.n_function = 0;
    set.params.w_function = 0;
    set.params.t_function = 0;
    set_fixed_model_parameters(set);
    c.gate_diodes = true;
}

bool table_counted(const SimulationLoad& load) {
    const SimulationLayout& layout = load.layout;
    // Checked before anything is allocated: the table must exist, and each axis needs at least two
    // knots, so nx and ny are at least 1.
    if (!layout.table_seen) {
        report_bad_data(load.place, "INTRINSIC", "the file holds no INTRINSIC table.");
        return false;
    }
    if (layout.n_vgs < 2 || layout.n_vds < 2) {
        report_bad_data(load.place, "INTRINSIC",
                        "the table has %d Vgs and %d Vds values; it needs at least two of each.",
                        layout.n_vgs, layout.n_vds);
        return false;
    }
    return true;
}

LoadStatus read_both_passes(std::FILE* f, SimulationLoad& load) {
    {
        DataFileLines lines(f);
        const LoadStatus scan = scan_simulation_file(lines, load);
        if (scan != LoadStatus::kLoaded) return scan;
    }
    // The counts are confirmed before rewinding and before create_working_tables sizes the storage
    // from them.
    if (!table_counted(load)) return LoadStatus::kFailed;
    std::rewind(f);
    settle_scanned_values(load.set);
    if (!create_working_tables(load)) return LoadStatus::kFailed;
    DataFileLines lines(f);
    return read_simulation_sections(lines, load) ? LoadStatus::kLoaded : LoadStatus::kFailed;
}

}  // namespace

// The instance's default Cif enters the set's element values.
bool cif_val_usable(const char* instance, double cif_val) {
    // NaN or an infinity is caught here with its own message; the range test below would also
    // refuse NaN, but with a less exact message.
    if (!std::isfinite(cif_val)) {
        send_error_message("%s: CIF_val(=%lg) must be a finite capacitance!", instance, cif_val);
        return false;
    }
    // Negative values and anything above 1e-6 F are refused; 0 passes, and default_cif_for turns
    // it into the default Cif.
    if (!(cif_val >= 0.0 && cif_val <= kLargestCifVal)) {
        send_error_message("%s: CIF_val(=%lg) must be a capacitance from 0 to %lg F!", instance,
                           cif_val, kLargestCifVal);
        return false;
    }
    return true;
}

// 0 gives kDefaultCif, 1e-19 F; any other value passes through, so 2e-15 stays 2e-15.
double default_cif_for(double cif_val) { return cif_val == 0.0 ? kDefaultCif : cif_val; }

// Runs after every read that reached the passes. After a cache hit the twin values and twin
// splines were never made, which is why their fields go through free_if_allocated.
void release_simulation_work(SimulationWork& w) {
    for (int q = 0; q < kNumTableQuantities; ++q) {
        release_grid2d(w.table[q]);
        release_grid2d(w.smooth[q]);
        free_if_allocated(w.twin[q].x);
        free_if_allocated(w.twin[q].y);
        free_if_allocated(w.twin[q].z);
        free_if_allocated(w.twin_spline[q].x);
        free_if_allocated(w.twin_spline[q].y);
        free_if_allocated(w.twin_spline[q].c);
    }
    release_grid3d(w.idsT);
    release_grid3d(w.smooth3d);
}

LoadStatus read_simulation_file(ModelSet& set, const char* file, const char* instance_name,
                                const SimulationReadOptions& options) {
    // A set read again starts from nothing.
    release_model_set_fields(set);
    release_model_set_fourier(set);
    // Defaults are laid down before the Cif check and the open, so a read that fails at either
    // leaves the set holding its starting values, marked unusable.
    set_simulation_file_defaults(set, options.default_cif);

    const char* instance = instance_name ? instance_name : "";
    if (!cif_val_usable(instance, options.default_cif)) {
        set.config.source_kind = kSourceUnusable;
        return LoadStatus::kFailed;
    }
    std::int64_t bytes = 0;
    char reason[kReasonSize];
    // On failure `reason` holds the cause, which is appended to the error line.
    std::FILE* f = open_data_file(file, &bytes, reason, sizeof reason);
    if (!f) {
        send_error_message("%s: Cannot open simulation file: %s. %s.", instance,
                           file ? file : "", reason);
        set.config.source_kind = kSourceUnusable;
        return LoadStatus::kFailed;
    }

    // Taken before the file is read: a cache must not be older than this.
    const CacheOwner cache_owner{instance, file, data_file_time(file)};
    // The layout and work start empty and are filled by read_both_passes.
    SimulationLoad load{set, LoadPlace{instance, file}, SimulationLayout{}, SimulationWork{}};
    // Each line takes at least two bytes, so a 1000-byte file holds at most 501 lines. When the
    // size could not be read, bytes is 0 and the bound is 1.
    load.layout.max_data_lines = bytes / kSmallestLineBytes + 1;
    const LoadStatus passes = read_both_passes(f, load);
    std::fclose(f);
    // Returns without releasing anything: kNotThisFormat comes only from the scan, before any
    // working table was created.
    if (passes == LoadStatus::kNotThisFormat) return passes;

    bool ok = passes == LoadStatus::kLoaded;
    if (ok) {
        send_scale_summary(load);
        // The && stops at the first failed stage. Each finiteness check follows the build it
        // tests, so cached and fresh results are both checked.
        ok = fit_table_splines(load, cache_owner) && build_temperature_splines(load, cache_owner) &&
             temperature_splines_finite(load) && fourier_fits_through_cache(load, cache_owner) &&
             fourier_fits_finite(load);
    }
    // Work is released on success and failure alike; the scale inputs, though kept in the set's
    // parameters, are released here as working data.
    release_simulation_work(load.work);
    for (Grid1D& g : set.params.table_n_input) release_grid1d(g);
    for (Grid1D& g : set.params.table_w_input) release_grid1d(g);
    return ok ? LoadStatus::kLoaded : LoadStatus::kFailed;
}

}  // namespace velka
