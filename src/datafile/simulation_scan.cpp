// First pass over a simulation file: find the format line, apply the
// EXTRINSIC keys, and learn the sizes of the INTRINSIC table, the IDS_TEMP
// table and the scaling tables before anything is allocated.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "datafile/simulation_reader_internal.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

constexpr double kPicoHenry = 1e-12;
constexpr double kFemtoFarad = 1e-15;
constexpr double kCdisUnit = 0.001;

// EXTRINSIC: key lines up to the next section, each value checked. The
// current line is then the section's end (or the file has ended). Unknown
// keys are reported by the second pass.
bool scan_extrinsic(DataFileLines& lines, SimulationLoad& load) {
    DeviceConfig& c = load.set.config;
    const NumericKey keys[] = {
        {"Rg", &c.Rg, 1.0},          {"Rd", &c.Rd, 1.0},          {"Rs", &c.Rs, 1.0},
        {"Lg", &c.Lg, kPicoHenry},   {"Ld", &c.Ld, kPicoHenry},   {"Ls", &c.Ls, kPicoHenry},
        {"Cpg", &c.Cpg, kFemtoFarad}, {"Cpd", &c.Cpd, kFemtoFarad}, {"Cdis", &c.Cdis, kCdisUnit},
        {"Cif", &c.Cif, 1.0},
    };
    bool ok = true;
    read_key_section(lines, [&](const KeyLine& k) {
        bool known = false;
        if (ok) ok = apply_checked_key(load, "EXTRINSIC", lines.line_number(), k, keys,
                                       static_cast<int>(std::size(keys)), &known);
    });
    return ok;
}

// Reads data lines up to the next section; `take` sees the first `wanted`
// tokens of each (a column the line lacks is an empty span, which reads 0).
template <int wanted, typename Take>
void walk_table_lines(DataFileLines& lines, Take take) {
    TokenSpan tokens[wanted];
    while (lines.advance()) {
        const char* line = lines.text();
        if (is_section_boundary(line)) return;
        if (is_section_comment(line) || is_blank_line(line)) continue;
        const int found = leading_tokens(line, tokens, wanted);
        for (int k = found; k < wanted; ++k) tokens[k] = TokenSpan{};
        take(static_cast<const TokenSpan*>(tokens));
    }
}

// INTRINSIC: n_vds is the number of lines with the first line's Vgs, n_vgs
// the number of lines divided by n_vds.
bool count_intrinsic_table(DataFileLines& lines, SimulationLoad& load) {
    SimulationLayout& layout = load.layout;
    if (layout.table_seen) {
        report_bad_data(load.place, "INTRINSIC", "the file holds a second INTRINSIC table.");
        return false;
    }
    layout.table_seen = true;
    std::int64_t line_count = 0;
    std::int64_t same_vgs = 0;
    // The first line's Vgs, and the Vgs text of the line before with whether
    // it equals the first: a block's lines repeat one text, which is then
    // converted once.
    RememberedValue first, previous;
    bool previous_same = true;
    long first_line = 0, last_line = 0;
    walk_table_lines<1>(lines, [&](const TokenSpan* vgs) {
        if (line_count == 0) {
            first.set(vgs[0]);
            previous = first;
            previous_same = first.equals(vgs[0]);
            first_line = lines.line_number();
        } else if (!previous.same_text(vgs[0])) {
            previous.set(vgs[0]);
            previous_same = previous.value() == first.value();
        }
        last_line = lines.line_number();
        ++line_count;
        if (previous_same) ++same_vgs;
    });
    const double first_vgs = first.value();
    if (line_count == 0) {
        report_bad_data(load.place, "INTRINSIC", "the table holds no data lines.");
        return false;
    }
    // The grid is counted from the first Vgs: it must be a usable number.
    if (!std::isfinite(static_cast<float>(first_vgs))) {
        report_bad_data(load.place, "INTRINSIC",
                        "line %ld: the first Vgs value (%g) is not a finite number in single "
                        "precision; the grid is counted from it.",
                        first_line, first_vgs);
        return false;
    }
    if (same_vgs == 1 && line_count > 1) {
        report_bad_data(load.place, "INTRINSIC",
                        "line %ld: no other line has the first line's Vgs (%g), so the first "
                        "Vgs block would hold a single Vds value; every Vgs block needs the "
                        "same Vds values (at least two).",
                        first_line, first_vgs);
        return false;
    }
    const std::int64_t n_vgs = line_count / same_vgs;
    if (n_vgs * same_vgs != line_count) {
        send_error_message(
            "%s: n_vgs*n_vds!=n_all. Not a valid sim file! %s: INTRINSIC: lines %ld to %ld: "
            "%lld data lines are not a whole number of Vgs blocks of %lld lines (the number of "
            "lines with the first line's Vgs, %g).\n",
            load.place.instance, load.place.file, first_line, last_line,
            static_cast<long long>(line_count), static_cast<long long>(same_vgs), first_vgs);
        return false;
    }
    layout.n_vds = static_cast<int>(same_vgs);
    layout.n_vgs = static_cast<int>(n_vgs);
    return true;
}

// IDS_TEMP: nt counts the changes of the temperature, nvgs the changes of
// Vgs within the first temperature, nvds the lines of the first block.
bool count_idsT_table(DataFileLines& lines, SimulationLoad& load) {
    SimulationLayout& layout = load.layout;
    if (layout.idsT_seen) {
        report_bad_data(load.place, "IDS_TEMP", "the file holds a second IDS_TEMP table.");
        return false;
    }
    layout.idsT_seen = true;
    load.set.config.has_idsT = true;
    std::int64_t line_count = 0, nt = 1, nvgs = 1, nvds = 1;
    // Columns T, Vgs, Vds; each converted only when its text changes.
    RememberedValue vds0, last_t, last_vgs;
    long first_line = 0, last_line = 0;
    walk_table_lines<3>(lines, [&](const TokenSpan* column) {
        last_line = lines.line_number();
        if (line_count++ == 0) {
            first_line = last_line;
            last_t.set(column[0]);
            last_vgs.set(column[1]);
            vds0.set(column[2]);
            return;
        }
        if (nvgs == 1 && !vds0.equals(column[2])) ++nvds;
        if (!last_t.equals(column[0])) {
            ++nt;
            last_t.set(column[0]);
        }
        if (nt == 1 && !last_vgs.equals(column[1])) {
            ++nvgs;
            last_vgs.set(column[1]);
        }
    });
    if (line_count == 0) {
        report_bad_data(load.place, "IDS_TEMP", "the table holds no data lines.");
        return false;
    }
    if (nvds * nvgs * nt != line_count) {
        send_error_message(
            "VELKA IdsT error: Not a valid sim file! %s: %s: IDS_TEMP: lines %ld to %ld: %lld "
            "data lines are not nt x nvgs x nvds = %lld x %lld x %lld (counted from the changes "
            "of temperature and Vgs and the lines of the first Vgs block); every temperature "
            "needs the same Vgs x Vds grid.\n",
            load.place.instance, load.place.file, first_line, last_line,
            static_cast<long long>(line_count), static_cast<long long>(nt),
            static_cast<long long>(nvgs), static_cast<long long>(nvds));
        return false;
    }
    layout.idsT_nt = static_cast<int>(nt);
    layout.idsT_nvgs = static_cast<int>(nvgs);
    layout.idsT_nvds = static_cast<int>(nvds);
    send_info_message("%s :Ids_temp nvgs=%d, nvds=%d, nt=%d\n", load.place.instance,
                      layout.idsT_nvgs, layout.idsT_nvds, layout.idsT_nt);
    return true;
}

class ScaleRowCounter : public ScaleSectionVisitor {
public:
    explicit ScaleRowCounter(SimulationLoad& load) : load_(load) {}
    bool key_line(const KeyLine&, long) override { return true; }
    bool table_start(ScaleTable table) override {
        int& rows = counter(table);
        if (rows != 0 || started_[index(table)]) {
            report_bad_data(load_.place, "SCALE", "the section holds a second %s block.",
                            scale_table_name(table));
            return false;
        }
        started_[index(table)] = true;
        return true;
    }
    bool row(ScaleTable table, const char*, long) override {
        ++counter(table);
        return true;
    }
    // Each present block needs two rows for its curves.
    bool blocks_usable() const {
        for (ScaleTable t : {ScaleTable::kN, ScaleTable::kW}) {
            const int rows = t == ScaleTable::kN ? load_.layout.table_n_rows
                                                 : load_.layout.table_w_rows;
            if (started_[index(t)] && rows < 2) {
                report_bad_data(load_.place, "SCALE",
                                "the %s block has %d rows; it needs at least two.",
                                scale_table_name(t), rows);
                return false;
            }
        }
        return true;
    }

private:
    static int index(ScaleTable t) { return t == ScaleTable::kN ? 0 : 1; }
    int& counter(ScaleTable t) {
        return t == ScaleTable::kN ? load_.layout.table_n_rows : load_.layout.table_w_rows;
    }
    SimulationLoad& load_;
    bool started_[2] = {false, false};
};

bool count_scale_rows(DataFileLines& lines, SimulationLoad& load) {
    if (load.layout.scale_seen) {
        report_bad_data(load.place, "SCALE", "the file holds a second SCALE section.");
        return false;
    }
    load.layout.scale_seen = true;
    ScaleRowCounter counter(load);
    if (!walk_scale_section(lines, counter)) return false;
    if (!counter.blocks_usable()) return false;
    load.set.params.table_n = load.layout.table_n_rows > 0 ? 1 : 0;
    load.set.params.table_w = load.layout.table_w_rows > 0 ? 1 : 0;
    return true;
}

}  // namespace

// A table met before the format line means the file is no simulation file:
// a function-coefficient file has an INTRINSIC heading too.
LoadStatus scan_simulation_file(DataFileLines& lines, SimulationLoad& load) {
    SimulationLayout& layout = load.layout;
    bool have_line = advance_to_content(lines);
    while (have_line) {
        const char* line = lines.text();
        bool line_is_current = false;  // a section walk left its end as the current line
        switch (section_header_of(line)) {
            case SectionHeader::kFileFormat:
                layout.format_seen = true;
                send_info_message("%s: File format 1.2 detected.", load.place.instance);
                break;
            case SectionHeader::kExtrinsic:
                if (!layout.format_seen) return LoadStatus::kNotThisFormat;
                if (!scan_extrinsic(lines, load)) return LoadStatus::kFailed;
                line_is_current = true;
                break;
            case SectionHeader::kIntrinsic:
                if (!layout.format_seen) return LoadStatus::kNotThisFormat;
                if (!count_intrinsic_table(lines, load)) return LoadStatus::kFailed;
                line_is_current = true;
                break;
            case SectionHeader::kIdsTemp:
                if (!layout.format_seen) return LoadStatus::kNotThisFormat;
                if (!count_idsT_table(lines, load)) return LoadStatus::kFailed;
                line_is_current = true;
                break;
            case SectionHeader::kScale:
                if (!layout.format_seen) return LoadStatus::kNotThisFormat;
                if (!count_scale_rows(lines, load)) return LoadStatus::kFailed;
                line_is_current = true;
                break;
            default:
                break;
        }
        if (line_is_current && !lines.at_end() && !is_top_level_comment(lines.text()))
            continue;
        have_line = advance_to_content(lines);
    }
    return layout.format_seen ? LoadStatus::kLoaded : LoadStatus::kNotThisFormat;
}

}  // namespace velka
