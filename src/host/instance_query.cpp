// The query channel: the facts of an instance's data file, read from the
// model set the registry holds (loading it when no loaded set has its file
// name), in the order the answer is filled: the set, the interpolation kind
// and the interpolant of each quantity, the spans of the tables that serve
// the instance, the unit warnings.
#include "host/instance_query.h"

#include <cstdio>
#include <cstring>

#include "datafile/table_units.h"
#include "device/scaling.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"
#include "host/instance_decode.h"
#include "host/model_set_registry.h"
#include "host/registry_storage.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

// The caller's line function while a query runs (one thread, one query at a
// time, as every call into the library).
struct QueryLines {
    VelkaQueryLine line = nullptr;
    void* context = nullptr;
};
QueryLines g_query_lines;

void query_error_channel(const char* text) {
    g_query_lines.line(g_query_lines.context, VELKA_LINE_ERROR, text);
}
void query_info_channel(const char* text) {
    g_query_lines.line(g_query_lines.context, VELKA_LINE_INFO, text);
}
void query_unit_warning(void*, const char* text) {
    g_query_lines.line(g_query_lines.context, VELKA_LINE_UNIT_WARNING, text);
}

// Routes the library's messages to the caller's line function for the
// scope, and restores the channels installed before.
class QueryChannels {
public:
    QueryChannels(VelkaQueryLine line, void* context) : saved_(installed_message_channels()) {
        g_query_lines = {line, context};
        install_message_channels(query_error_channel, query_info_channel);
    }
    ~QueryChannels() {
        install_message_channels(saved_.error, saved_.info);
        g_query_lines = {};
    }
    QueryChannels(const QueryChannels&) = delete;
    QueryChannels& operator=(const QueryChannels&) = delete;

private:
    MessageChannels saved_;
};

void copy_text(char* to, std::size_t size, const char* text) {
    std::snprintf(to, size, "%s", text);
}

// The interpolant of the two-dimensional quantities for a kind.
const char* table_family(const ModelSet& set, Interpolation kind) {
    const bool simulation = set.config.source_kind == kSourceSimulationFile;
    switch (kind) {
        case Interpolation::kAnalytic: return "analytic function of the function-coefficient file";
        case Interpolation::kSplines:
            return simulation ? "2-D spline of the INTRINSIC table"
                              : "2-D spline of the file's spline coefficients";
        case Interpolation::kFourier: return "2-D Fourier series fitted to the INTRINSIC table";
        case Interpolation::kSmoothedSplines: return "smoothed 2-D spline of INTRINSIC_SPLINE_2D_SMOOTH";
        case Interpolation::kFileFourier: return "2-D Fourier series of INTRINSIC_FFT_2D";
        case Interpolation::kUnknown: break;
    }
    return "none (Simtype outside 0-4)";
}

// The drain current over temperature: the smoothed table with Simtype 3 when
// the file gives one, else the IDS_TEMP table.
bool smoothed_temperature_table(const ModelSet& set, Interpolation kind) {
    return kind == Interpolation::kSmoothedSplines && set.config.smooth3d_loaded;
}

const char* temperature_family(const ModelSet& set, Interpolation kind) {
    return smoothed_temperature_table(set, kind)
               ? "smoothed 3-D spline over temperature of INTRINSIC_SPLINE_3D_SMOOTH"
               : "3-D spline over temperature of the IDS_TEMP table";
}

void fill_sources(const ModelSet& set, const InstanceConfig& config, VelkaInstanceFacts& out) {
    const char* family = table_family(set, config.interpolation);
    for (auto& source : out.source) copy_text(source, sizeof source, family);
    if (out.ids_over_temperature)
        copy_text(out.source[VELKA_FACT_IDS], sizeof out.source[0],
                  temperature_family(set, config.interpolation));
    if (!out.rgd_from_table)
        copy_text(out.source[VELKA_FACT_RGD], sizeof out.source[0],
                  "constant 0.1 ohm (no Rgd column or Use_Rgd = 0)");
    copy_text(out.source[VELKA_FACT_TAU], sizeof out.source[0], "constant (DELAY section)");
}

void add_span(VelkaInstanceFacts& out, const char* axis, const char* unit, const char* interpolant,
              double low, double high) {
    if (out.span_count >= VELKA_FACT_MAX_SPANS) return;
    VelkaTableSpan& s = out.spans[out.span_count++];
    copy_text(s.axis, sizeof s.axis, axis);
    copy_text(s.unit, sizeof s.unit, unit);
    copy_text(s.interpolant, sizeof s.interpolant, interpolant);
    s.low = low;
    s.high = high;
}

// Vgs and Vds of the records that the kind reads for the two-dimensional
// quantities (they share one grid; Cgs stands for all).
void add_bias_spans(const ModelSet& set, Interpolation kind, VelkaInstanceFacts& out) {
    const char* family = table_family(set, kind);
    const Spline2D* spline = nullptr;
    const Fourier2D* series = nullptr;
    const DeviceConfig& c = set.config;
    switch (kind) {
        case Interpolation::kSplines: spline = c.splines_loaded ? &set.spline[kCgs] : nullptr; break;
        case Interpolation::kFourier: series = c.fft_loaded ? &set.fourier[kCgs] : nullptr; break;
        case Interpolation::kSmoothedSplines:
            spline = c.smooth_loaded ? &set.spline_smooth[kCgs] : nullptr;
            break;
        case Interpolation::kFileFourier: series = c.fft_opt_loaded ? &set.fourier_opt[kCgs] : nullptr; break;
        case Interpolation::kAnalytic:
        case Interpolation::kUnknown: break;
    }
    if (spline && !spline2d_empty(*spline)) {
        add_span(out, "Vgs", "V", family, spline->xmin, spline->xmax);
        add_span(out, "Vds", "V", family, spline->ymin, spline->ymax);
    } else if (series && series->coefficients.allocated()) {
        add_span(out, "Vgs", "V", family, series->xmin, series->xmax);
        add_span(out, "Vds", "V", family, series->ymin, series->ymax);
    }
}

void add_temperature_spans(const ModelSet& set, Interpolation kind, VelkaInstanceFacts& out) {
    const Spline3D& t = smoothed_temperature_table(set, kind) ? set.idsT_spline_opt : set.idsT_spline;
    if (spline3d_empty(t)) return;
    const char* family = temperature_family(set, kind);
    add_span(out, "Vgs", "V", family, t.xmin, t.xmax);
    add_span(out, "Vds", "V", family, t.ymin, t.ymax);
    add_span(out, "T", "degC", family, t.zmin, t.zmax);
}

// The rows of the scaling tables, where they (and not the linear scaling
// functions) scale the instance's geometry.
void add_geometry_spans(const ModelSet& set, const InstanceConfig& config, VelkaInstanceFacts& out) {
    const ModelParams& p = set.params;
    const ScaledAxes axes = scaled_axes(set, config.geometry);
    const Spline1D& n = p.scale_n[0];
    const Spline1D& w = p.scale_w[0];
    if (axes.fingers && p.n_function == 0 && p.table_n == 1 && !n.x.empty())
        add_span(out, "N", "", "scaling table of the table_n rows", n.x(0), n.x(n.n));
    if (axes.width && p.w_function == 0 && p.table_w == 1 && !w.x.empty())
        add_span(out, "W", "", "scaling table of the table_w rows", w.x(0), w.x(w.n));
}

void fill_facts(const ModelSet& set, const InstanceConfig& config, VelkaInstanceFacts& out) {
    const Interpolation kind = config.interpolation;
    const bool tables = kind != Interpolation::kAnalytic && kind != Interpolation::kUnknown;
    out.file_kind = set.config.source_kind;
    out.simtype = static_cast<int>(kind);
    out.rgd_from_table = tables && set.config.source_kind == kSourceSimulationFile &&
                         config.use_rgd && set.config.has_rgd_column;
    out.ids_over_temperature = tables && set.config.has_idsT;
    fill_sources(set, config, out);
    if (tables) add_bias_spans(set, kind, out);
    if (out.ids_over_temperature) add_temperature_spans(set, kind, out);
    add_geometry_spans(set, config, out);
}

}  // namespace

int query_instance(HostInstance* inst, VelkaInstanceFacts* out, VelkaQueryLine line,
                   void* context) {
    if (!inst || !out || !line || out->size != static_cast<int>(sizeof(VelkaInstanceFacts)))
        return 0;
    *out = VelkaInstanceFacts{};
    out->size = sizeof(VelkaInstanceFacts);
    const QueryChannels channels(line, context);
    const InstanceConfig config = decode_instance(inst);
    if (!config.file) {
        send_error_message("Please specify a filename!");
        return 0;
    }
    int index = find_model_set(config.file);
    if (index == 0) {
        // Loads it as a set-up would; a set that lacks the instance's kind
        // stays loaded, and the facts still describe the file.
        (void)load_instance_set(inst);
        index = find_model_set(config.file);
        if (index == 0) return 0;
    }
    const ModelSet& set = model_set_at(index);
    fill_facts(set, config, *out);
    table_unit_warnings(set, query_unit_warning, nullptr);
    return 1;
}

}  // namespace velka
