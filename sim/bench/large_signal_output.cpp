/*
 * Formats numbers and impedances for CSV cells, parses impedances as the user types them, tags
 * powers for file names and traces static output curves. The curves sweep a DC solve along the
 * drain voltage, and each converged solution seeds the next point.
 */
#include "bench/large_signal_output.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "bench/dc_solver.h"

namespace sim::bench {

std::string fmt(double v) {
    char buf[40];
    // %.10g keeps ten significant digits, so 1/3 prints as 0.3333333333 and 0.1 as 0.1.
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string fmt_impedance(std::complex<double> z) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.10g%+.10gj", z.real(), z.imag());
    return buf;
}

namespace {

bool parse_real(const std::string& text, double& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // Succeeds only when strtod consumed the whole text and the value is finite, so "12abc" and
    // "inf" fail.
    return end == text.c_str() + text.size() && std::isfinite(v);
}

}  // namespace

bool parse_impedance(const std::string& raw, std::complex<double>& z, std::string& error) {
    std::string text;
    for (char c : raw)
        if (c != ' ') text += c;
    // The message is set before any check so that every early false return carries it.
    error = "impedance '" + raw + "': expected R, R+Xj, R-Xj or jX in ohm";
    if (text.empty()) return false;
    // Text with no 'j' that does not end in 'i' is read as a pure resistance: "50" gives 50+0j.
    if (text.back() != 'j' && text.back() != 'i' && text.find('j') == std::string::npos) {
        double r = 0.0;
        if (!parse_real(text, r)) return false;
        z = {r, 0.0};
        return true;
    }
    // Imaginary part: "jX", "+jX", "-jX" or "X j" at the end.
    std::string body = text;
    double sign = 1.0;
    std::size_t split = std::string::npos;
    // Scans from the end for the sign that splits the real part from the imaginary part, skipping
    // a sign after 'e' or 'E'. Index 0 is never a split, so a leading sign stays with the
    // imaginary text: "30+10j" splits into "30" and "+10j", "-j5" keeps "-j5", and "2e-3j" is not
    // split.
    for (std::size_t i = body.size(); i-- > 1;)
        if ((body[i] == '+' || body[i] == '-') && body[i - 1] != 'e' && body[i - 1] != 'E') {
            split = i;
            break;
        }
    std::string re_text = split == std::string::npos ? "" : body.substr(0, split);
    std::string im_text = split == std::string::npos ? body : body.substr(split);
    if (!im_text.empty() && (im_text[0] == '+' || im_text[0] == '-')) {
        sign = im_text[0] == '-' ? -1.0 : 1.0;
        im_text = im_text.substr(1);
    }
    // The 'j' may lead ("j20") or trail ("10j"); text with neither, such as "30+10", is refused.
    if (!im_text.empty() && im_text.front() == 'j') im_text = im_text.substr(1);
    else if (!im_text.empty() && im_text.back() == 'j') im_text.pop_back();
    else return false;
    double re = 0.0, im = 0.0;
    if (!re_text.empty() && !parse_real(re_text, re)) return false;
    if (!parse_real(im_text, im)) return false;
    z = {re, sign * im};
    error.clear();
    return true;
}

bool parse_impedance_list(const std::string& text, std::vector<std::complex<double>>& out,
                          std::string& error) {
    out.clear();
    // Each comma-separated item must parse, so "50," fails on its empty last item.
    if (text.empty()) return true;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::complex<double> z;
        if (!parse_impedance(item, z, error)) return false;
        out.push_back(z);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

std::string power_tag(double dbm) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%gdBm", std::abs(dbm));
    // The sign becomes a leading 'm', which keeps '-' out of the tag: -3.5 gives "m3.5dBm" and 10
    // gives "10dBm".
    return (dbm < 0 ? "m" : "") + std::string(buf);
}

void report_plot(const PlotResult& result) {
    if (!result.ok) std::cerr << "velka-sim: plot not made: " << result.message << "\n";
}

std::vector<PlotSeries> static_output_curves(const Circuit& circuit, const Fixture& fixture,
                                             const NodeVoltages& start) {
    constexpr int kCurves = 5;
    constexpr double kGateStepV = 0.25;
    constexpr int kPoints = 41;
    std::vector<PlotSeries> curves;
    // The drain sweep runs from 0 to twice the bias drain voltage, but at least 1 V; a 0.3 V bias
    // still sweeps to 1 V.
    const double vd_max = std::max(2.0 * fixture.vd, 1.0);
    for (int c = 0; c < kCurves; ++c) {
        // Gate voltages are centred on the bias: with 5 curves the offsets are -0.5, -0.25, 0,
        // 0.25 and 0.5 V.
        const double vg = fixture.vg + (c - kCurves / 2) * kGateStepV;
        Circuit at = circuit;
        at.fixture.vg = vg;
        PlotSeries s;
        s.title = "static, Vg = " + fmt(vg) + " V";
        NodeVoltages guess = start;
        for (int i = 0; i < kPoints; ++i) {
            at.fixture.vd = vd_max * i / (kPoints - 1);
            const DcSolution dc = solve_dc(at, guess);
            // A point whose DC solve fails is skipped, and the guess keeps the last converged
            // solution. A curve with no converged point is left out.
            if (!dc.converged) continue;
            guess = dc.v;
            // x is the solved intrinsic drain-source voltage, not the set Vd, and y is the drain
            // current in mA.
            s.x.push_back(dc.v[kIntDrain] - dc.v[kIntSource]);
            s.y.push_back(1e3 * dc.id);
        }
        if (!s.x.empty()) curves.push_back(s);
    }
    return curves;
}

}  // namespace sim::bench
