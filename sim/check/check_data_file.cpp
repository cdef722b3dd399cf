// The checker's run: load the file as the model loads it, collect what the
// readers said, add the value checks and the fit notes, and write the result.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "check/check_internal.h"
#include "datafile/function_file_reader.h"
#include "datafile/model_set_defaults.h"
#include "datafile/simulation_file_reader.h"
#include "fourier/fourier_fit.h"
#include "host/host_interface.h"
#include "substitute_host.h"
#include "support/diagnostics.h"

using namespace velka;

namespace sim::check {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The instance name the readers put before their messages.
constexpr const char* kInstance = "check";
// Internal reports never end the checker: every level counts as an error.
constexpr int kNeverFatal = 1000;

// Internal consistency reports of the model, collected while checking.
std::vector<std::string>& internal_reports() {
    static std::vector<std::string> reports;
    return reports;
}

// The readers' user messages go to the substitute host's record, as a
// loaded plugin's do.
void record_error(const char* text) { send_error_to_scn(text); }
void record_info(const char* text) { send_info_to_scn(text); }

bool collect_internal_report(const char* text) {
    internal_reports().push_back(text ? text : "");
    return true;
}

// The readers write their caches beside the data file. When its folder is
// not writable the file is checked as a copy in a private folder.
class WorkingCopy {
public:
    explicit WorkingCopy(const std::string& file) : path_(file) {
        const fs::path parent = fs::path(file).parent_path();
        const std::string folder = parent.empty() ? "." : parent.string();
        if (::access(folder.c_str(), W_OK) == 0) return;
        std::string pattern = (fs::temp_directory_path() / "velka-check-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        const fs::path copy = fs::path(folder_) / fs::path(file).filename();
        std::error_code ec;
        fs::copy_file(file, copy, ec);
        if (!ec) path_ = copy.string();
    }
    ~WorkingCopy() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;

    const std::string& path() const { return path_; }
    bool is_copy() const { return !folder_.empty(); }

private:
    std::string path_;
    std::string folder_;
};

// A set that the readers fill, released with its holder.
struct LoadedSet {
    std::unique_ptr<ModelSet> set = std::make_unique<ModelSet>();
    ~LoadedSet() {
        release_model_set_fields(*set);
        release_model_set_fourier(*set);
        release_cosine_tables();
    }
};

// For the checker's run: the readers' messages go to the substitute host's
// record (as the plugin's do under a simulator) and internal reports to the
// collecting sink; the previous channels and sink are restored after.
class InternalReportScope {
public:
    InternalReportScope()
        : channels_(installed_message_channels()),
          sink_(installed_error_sink()),
          threshold_(installed_fatal_threshold()) {
        internal_reports().clear();
        install_message_channels(record_error, record_info);
        install_error_sink(collect_internal_report, kNeverFatal);
    }
    ~InternalReportScope() {
        install_error_sink(sink_, threshold_);
        install_message_channels(channels_.error, channels_.info);
    }

private:
    MessageChannels channels_;
    DiagnosticSink sink_;
    int threshold_;
};

// Loads the set as the registry does: a simulation file, or a
// function-coefficient file when it has no format line. Starts from no
// recorded messages.
// Loads the set as an instance with CIF_val unset would.
LoadStatus load_set(ModelSet& set, const std::string& path, std::string& kind) {
    SubstituteHost::instance().reset_record();
    internal_reports().clear();
    kind = "simulation file";
    const SimulationReadOptions options{kDefaultCif};
    LoadStatus result = read_simulation_file(set, path.c_str(), kInstance, options);
    if (result == LoadStatus::kNotThisFormat) {
        kind = "function-coefficient file";
        result = read_function_file(set, path.c_str(), kInstance);
    }
    return result;
}

std::string number_text(double v) {
    std::ostringstream s;
    s.precision(4);
    s << v;
    return s.str();
}

// Readers' messages: errors when the file was refused, warnings when it loaded
// all the same; the information lines about ignored keys and headings become
// warnings, other information lines (progress) are left out.
void add_reader_messages(const std::string& work_path, bool loaded, const FilePositions& where,
                         CheckReport& report) {
    const SubstituteHost& host = SubstituteHost::instance();
    auto add = [&](const std::string& text, Severity severity) {
        Diagnostic d = diagnostic_from_reader_message(text, kInstance, work_path, severity);
        d.file = report.file;
        // A copy's path in a message means the file itself.
        for (auto at = d.message.find(work_path); !work_path.empty() && at != std::string::npos;
             at = d.message.find(work_path, at + report.file.size()))
            d.message.replace(at, work_path.size(), report.file);
        if (d.line == 0 && !d.section.empty()) d.line = where.heading(d.section);
        report.diagnostics.push_back(d);
    };
    for (const std::string& e : host.errors) add(e, loaded ? Severity::kWarning : Severity::kError);
    for (const std::string& i : host.infos)
        if (is_ignored_line_message(i)) add(i, Severity::kWarning);
    for (const std::string& r : internal_reports()) add(r, Severity::kError);
}

std::string fit_note(const std::vector<FitDeviation>& fits, size_t first, size_t end) {
    const FitDeviation& f = fits[first];
    std::string msg = f.quantity + " [" + f.unit + "], largest deviation at the knots (from the "
                      "table) / at the cell centres (from a local cubic through the table):";
    for (size_t k = first; k < end; ++k) {
        msg += (k == first ? " " : "; ") + fits[k].kind + " (Simtype " +
               std::to_string(fits[k].simtype) + ") " + number_text(fits[k].at_knots) + " / " +
               number_text(fits[k].at_midpoints);
    }
    return msg + " (table span " + number_text(f.table_span) + ").";
}

void add_notes(CheckReport& report) {
    Findings notes{report.file, report.diagnostics};
    const auto& fits = report.fits;
    for (size_t first = 0; first < fits.size();) {
        size_t end = first;
        while (end < fits.size() && fits[end].quantity == fits[first].quantity) ++end;
        notes.add(Severity::kNote, 0, "", fit_note(fits, first, end));
        first = end;
    }
    for (const AxisRange& r : report.ranges)
        notes.add(Severity::kNote, 0, "",
                  r.what + " spans " + number_text(r.low) + " to " + number_text(r.high) +
                      (r.unit.empty() ? "" : " " + r.unit) + "; beyond it values are extrapolated.");
}

// Only regular files are read: a FIFO or a device would never end.
bool readable_regular_file(const std::string& file, CheckReport& report) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
        report.diagnostics.push_back({Severity::kError, file, 0, "",
                                      "Cannot open simulation file: " + file +
                                          ": not a regular file."});
        return false;
    }
    return true;
}

Json number_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

const char* severity_name(Severity s) {
    switch (s) {
        case Severity::kError: return "error";
        case Severity::kWarning: return "warning";
        default: return "note";
    }
}

int CheckReport::count(Severity s) const {
    int n = 0;
    for (const Diagnostic& d : diagnostics) n += d.severity == s;
    return n;
}

CheckReport check_data_file(const CheckOptions& options) {
    CheckReport report;
    report.file = options.file;
    if (!readable_regular_file(options.file, report)) return report;

    const InternalReportScope scope;
    auto work = std::make_unique<WorkingCopy>(options.file);
    auto held = std::make_unique<LoadedSet>();
    const LoadStatus result = load_set(*held->set, work->path(), report.file_kind);
    report.loaded = result == LoadStatus::kLoaded;
    const ModelSet& set = *held->set;
    const WorkingCopy& work_copy = *work;

    const FilePositions where = report.file_kind == "simulation file"
                                    ? locate_positions(work_copy.path())
                                    : FilePositions{};
    add_reader_messages(work_copy.path(), report.loaded, where, report);
    // Without its format line a simulation file is read as a function-
    // coefficient file, which then finds nothing: neither kind of file, and
    // the plugin could use no interpolant of it.
    if (report.loaded && report.file_kind == "function-coefficient file" &&
        !set.config.functions_loaded && !set.config.splines_loaded) {
        report.loaded = false;
        report.diagnostics.push_back(
            {Severity::kError, report.file, 1, "",
             "no format line (such as FILEFORMAT1.2) and no function coefficients: the file is "
             "neither a simulation file nor a function-coefficient file. A simulation file "
             "starts with its format line."});
    }
    if (!report.loaded && report.count(Severity::kError) == 0)
        report.diagnostics.push_back({Severity::kError, report.file, 0, "",
                                      "the file could not be read."});
    if (work_copy.is_copy())
        report.diagnostics.push_back({Severity::kNote, report.file, 0, "",
                                      "the caches cannot be written beside the file: a copy "
                                      "was checked in a private folder, with its caches "
                                      "computed afresh."});
    if (report.loaded) {
        Findings findings{report.file, report.diagnostics};
        check_values(set, where, findings);
        if (options.with_notes) {
            report.fits = fit_deviations(set);
            report.ranges = data_ranges(set);
            add_notes(report);
        }
    }
    SubstituteHost::instance().reset_record();
    return report;
}

int check_exit_status(const CheckReport& report, bool strict) {
    if (report.count(Severity::kError) > 0) return 1;
    if (strict && report.count(Severity::kWarning) > 0) return 1;
    return 0;
}

std::string format_gnu(const CheckReport& report) {
    std::string out;
    for (const Diagnostic& d : report.diagnostics) {
        out += d.file;
        if (d.line > 0) out += ":" + std::to_string(d.line);
        out += std::string(": ") + severity_name(d.severity) + ": ";
        if (!d.section.empty()) out += d.section + ": ";
        out += d.message + "\n";
    }
    return out;
}

std::string format_json(const CheckReport& report) {
    Json diagnostics = Json::array();
    for (const Diagnostic& d : report.diagnostics) {
        Json j = {{"severity", severity_name(d.severity)}, {"file", d.file}};
        j["line"] = d.line > 0 ? Json(d.line) : Json(nullptr);
        j["section"] = d.section.empty() ? Json(nullptr) : Json(d.section);
        j["message"] = d.message;
        diagnostics.push_back(j);
    }
    Json fits = Json::array();
    for (const FitDeviation& f : report.fits)
        fits.push_back({{"quantity", f.quantity},
                        {"unit", f.unit},
                        {"kind", f.kind},
                        {"simtype", f.simtype},
                        {"max_deviation_at_knots", number_json(f.at_knots)},
                        {"max_deviation_at_cell_centres", number_json(f.at_midpoints)},
                        {"table_span", number_json(f.table_span)}});
    Json ranges = Json::array();
    for (const AxisRange& r : report.ranges)
        ranges.push_back({{"axis", r.what},
                          {"unit", r.unit},
                          {"low", number_json(r.low)},
                          {"high", number_json(r.high)}});
    const Json doc = {{"file", report.file},
                      {"kind", report.file_kind.empty() ? Json(nullptr) : Json(report.file_kind)},
                      {"loaded", report.loaded},
                      {"errors", report.count(Severity::kError)},
                      {"warnings", report.count(Severity::kWarning)},
                      {"notes", report.count(Severity::kNote)},
                      {"diagnostics", diagnostics},
                      {"fits", fits},
                      {"ranges", ranges}};
    return doc.dump(2) + "\n";
}

}  // namespace sim::check
