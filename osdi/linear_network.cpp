#include "osdi/linear_network.h"

#include <cmath>
#include <complex>

namespace velka_osdi {
namespace {

using Complex = std::complex<double>;

// Relative agreement of two samples of one element law.
bool agrees(Complex a, Complex b) {
    constexpr double kRelative = 1e-9;
    return std::abs(a - b) <= kRelative * std::max(std::abs(a), std::abs(b)) + 1e-300;
}

// A two-terminal element as the callback stamps it: (a,a) Y, (b,b) Y,
// (a,b) -Y, (b,a) -Y; one diagonal entry alone is an element to ground.
struct Stamped {
    int a, b;   // b = -1: to ground
    int first;  // index of its first entry
};

bool is_two_terminal_at(const LinearStamps& s, int i) {
    if (i + 3 >= s.count) return false;
    const LinearStamp &aa = s.stamp[i], &bb = s.stamp[i + 1], &ab = s.stamp[i + 2],
                      &ba = s.stamp[i + 3];
    const int a = aa.row, b = bb.row;
    return aa.col == a && bb.col == b && a != b && ab.row == a && ab.col == b && ba.row == b &&
           ba.col == a && bb.value == aa.value && ab.value == -aa.value && ba.value == -aa.value;
}

// The weight of a branch's own row. A branch of a very large capacitance or
// inductance (the 1 F and 1 H elements that act as DC block and RF choke,
// a dispersion capacitance of farads) has entries j omega c or j omega l, or
// in a time step 2 c / h, far above the device's. The simulator's sparse
// solver, free to pivot on such a row for the branch current, would then
// take the current from c du/dt, where the rounding of u is amplified by
// c / h, or sum the entries with femtofarads. Dividing the row by
// omega_ref c (or omega_ref l) makes its own current entry too small to be
// a pivot, so the current comes from the node's current balance; rows of
// ordinary elements keep weight 1. The equation is the same either way.
constexpr double kReferenceOmega = 1e10;  // rad/s
constexpr double kLargeReactance = 1e3;   // ohm (or S): weight from here on

}  // namespace

double branch_row_weight(const LinearElement& e) {
    const double size = e.law == ElementLaw::kCapacitive ? kReferenceOmega * e.c : kReferenceOmega * e.l;
    return size > kLargeReactance ? kLargeReactance / size : 1.0;
}

namespace {

bool same_sequence(const LinearStamps& x, const LinearStamps& y) {
    if (x.count != y.count) return false;
    for (int i = 0; i < x.count; ++i)
        if (x.stamp[i].row != y.stamp[i].row || x.stamp[i].col != y.stamp[i].col) return false;
    return true;
}

// Classifies one element from its admittance at 0 and the probe frequencies.
bool classify(Complex y0, Complex y1, Complex y2, LinearElement& e) {
    // Shunt: y = g + j omega c.
    const double g = y1.real(), c = y1.imag() / kProbeOmega1;
    if (agrees(y0, Complex(g, 0.0)) && agrees(y2, Complex(g, kProbeOmega2 * c))) {
        e.law = c != 0.0 ? ElementLaw::kCapacitive : ElementLaw::kConductance;
        e.g = g;
        e.c = c;
        return true;
    }
    // Series: 1 / y = r + j omega l.
    if (std::abs(y1) == 0.0 || std::abs(y2) == 0.0) return false;
    const Complex z1 = 1.0 / y1;
    const double r = z1.real(), l = z1.imag() / kProbeOmega1;
    if (r > 0.0 && agrees(y0, Complex(1.0 / r, 0.0)) &&
        agrees(y2, 1.0 / Complex(r, kProbeOmega2 * l))) {
        e.law = ElementLaw::kSeries;
        e.r = r;
        e.l = l;
        return true;
    }
    return false;
}

std::string where(const LinearStamp& s) {
    return "entry (" + std::to_string(s.row) + ", " + std::to_string(s.col) + ")";
}

}  // namespace

std::string network_from_linear_stamps(const LinearStamps& at_dc, const LinearStamps& at_w1,
                                       const LinearStamps& at_w2, LinearNetwork& out) {
    out = LinearNetwork{};
    if (at_dc.overflow || at_w1.overflow || at_w2.overflow)
        return "the linear network has more entries than this library holds";
    if (!same_sequence(at_dc, at_w1) || !same_sequence(at_dc, at_w2))
        return "the linear network's entries differ between frequencies";
    for (int i = 0; i < at_w1.count;) {
        const LinearStamp& s = at_w1.stamp[i];
        if (s.row < 0 || s.row >= kPluginNodes || s.col < 0 || s.col >= kPluginNodes)
            return "the linear network names a node outside the device at " + where(s);
        Stamped st{};
        if (is_two_terminal_at(at_w1, i) && is_two_terminal_at(at_w2, i) && is_two_terminal_at(at_dc, i)) {
            st = {s.row, at_w1.stamp[i + 1].row, i};
        } else if (s.row == s.col) {
            st = {s.row, -1, i};
        } else {
            return "the linear network has a lone off-diagonal " + where(s);
        }
        if (out.count == kMaxElements) return "the linear network has more elements than this library holds";
        LinearElement e;
        e.a = st.a;
        e.b = st.b;
        if (!classify(at_dc.stamp[i].value, s.value, at_w2.stamp[i].value, e))
            return "the linear element at " + where(s) + " is neither g + j omega c nor 1 / (r + j omega l)";
        if (e.law != ElementLaw::kConductance) {
            if (out.branches == kBranches)
                return "the linear network has more branches than the " +
                       std::to_string(kBranches) + " this library holds";
            e.branch = kFirstBranch + out.branches++;
        }
        out.element[out.count++] = e;
        i += st.b < 0 ? 1 : 4;
    }
    return {};
}

std::string network_from_transient_elements(const TransientElements& elements,
                                            const LinearNetwork& linear, LinearNetwork& out) {
    out = LinearNetwork{};
    out.branches = linear.branches;
    if (elements.overflow) return "the transient network has more elements than this library holds";
    bool branch_used[kBranches] = {};
    for (int i = 0; i < elements.count; ++i) {
        const TransientElement& t = elements.element[i];
        if (out.count == kMaxElements) return "the transient network has more elements than this library holds";
        LinearElement e;
        e.a = t.a;
        e.b = t.b;
        switch (t.kind) {
        case ElementKind::kResistor:
            e.g = t.value != 0.0 ? 1.0 / t.value : 0.0;
            break;
        case ElementKind::kCapacitor:
        case ElementKind::kInductor: {
            const bool inductor = t.kind == ElementKind::kInductor;
            e.law = inductor ? ElementLaw::kSeries : ElementLaw::kCapacitive;
            (inductor ? e.l : e.c) = t.value;
            for (int k = 0; k < linear.count && e.branch < 0; ++k) {
                const LinearElement& s = linear.element[k];
                if (s.law != e.law) continue;
                if (s.a == t.a && s.b == t.b) e.branch = s.branch;
                if (s.a == t.b && s.b == t.a) {
                    // The same branch, its current counted the other way.
                    e.a = s.a;
                    e.b = s.b;
                    e.branch = s.branch;
                }
            }
            // A capacitor of 0 F where the linear network has none (the
            // delay capacitance with the delay branch off) is no element.
            if (e.branch < 0 && !inductor && t.value == 0.0) continue;
            if (e.branch < 0)
                return std::string("the transient ") + (inductor ? "inductor" : "capacitor") +
                       " between nodes " + std::to_string(t.a) + " and " + std::to_string(t.b) +
                       " has no branch in the linear network";
            bool& used = branch_used[e.branch - kFirstBranch];
            if (used) return "two transient elements share one branch";
            used = true;
            break;
        }
        }
        out.element[out.count++] = e;
    }
    // A branch the transient callback leaves out carries no element: a
    // series branch is a plain short, a capacitive one an open.
    for (int k = 0; k < linear.count; ++k) {
        const LinearElement& s = linear.element[k];
        if (s.law == ElementLaw::kConductance || branch_used[s.branch - kFirstBranch]) continue;
        if (out.count == kMaxElements) return "the transient network has more elements than this library holds";
        LinearElement e = s;
        e.r = e.l = e.g = e.c = 0.0;
        out.element[out.count++] = e;
    }
    return {};
}

bool uses_branch(const LinearElement& e, const NetworkForm& form) {
    if (e.law == ElementLaw::kConductance) return false;
    return !(e.law == ElementLaw::kCapacitive && form.small_capacitors_as_shunts &&
             branch_row_weight(e) == 1.0);
}

void stamp_network(const LinearNetwork& network, const NetworkForm& form, const double* x,
                   double* f, double* q, double* jr, double* jc) {
    auto v = [x](int n) { return n < 0 ? 0.0 : x[n]; };
    for (int k = 0; k < network.count; ++k) {
        const LinearElement& e = network.element[k];
        if (e.law == ElementLaw::kCapacitive && uses_branch(e, form)) {
            // Branch current i from a to b: i - g u - c du/dt = 0 in row
            // `branch`, u = v(a) - v(b), weighted (see branch_row_weight).
            const int br = e.branch;
            const double w = form.weighted ? branch_row_weight(e) : 1.0;
            const double i = x[br], u = v(e.a) - v(e.b);
            if (e.a >= 0) {
                f[e.a] += i;
                jr[at(e.a, br)] += 1.0;
                jr[at(br, e.a)] -= w * e.g;
                jc[at(br, e.a)] -= w * e.c;
            }
            if (e.b >= 0) {
                f[e.b] -= i;
                jr[at(e.b, br)] -= 1.0;
                jr[at(br, e.b)] += w * e.g;
                jc[at(br, e.b)] += w * e.c;
            }
            f[br] += w * (i - e.g * u);
            q[br] -= w * e.c * u;
            jr[at(br, br)] += w;
            continue;
        }
        if (e.law == ElementLaw::kSeries) {
            // Branch current i from a to b: KCL terms at a and b, and the
            // branch law v(a) - v(b) - r i - l di/dt = 0 in row `branch`,
            // weighted.
            const int br = e.branch;
            const double w = form.weighted ? branch_row_weight(e) : 1.0;
            const double i = x[br];
            if (e.a >= 0) {
                f[e.a] += i;
                jr[at(e.a, br)] += 1.0;
                jr[at(br, e.a)] += w;
            }
            if (e.b >= 0) {
                f[e.b] -= i;
                jr[at(e.b, br)] -= 1.0;
                jr[at(br, e.b)] -= w;
            }
            f[br] += w * (v(e.a) - v(e.b) - e.r * i);
            q[br] -= w * e.l * i;
            jr[at(br, br)] -= w * e.r;
            jc[at(br, br)] -= w * e.l;
            continue;
        }
        // A conductance, or a small capacitor on its nodes.
        const double u = v(e.a) - v(e.b);
        if (e.a >= 0) {
            f[e.a] += e.g * u;
            q[e.a] += e.c * u;
            jr[at(e.a, e.a)] += e.g;
            jc[at(e.a, e.a)] += e.c;
        }
        if (e.b >= 0) {
            f[e.b] -= e.g * u;
            q[e.b] -= e.c * u;
            jr[at(e.b, e.b)] += e.g;
            jc[at(e.b, e.b)] += e.c;
        }
        if (e.a >= 0 && e.b >= 0) {
            jr[at(e.a, e.b)] -= e.g;
            jr[at(e.b, e.a)] -= e.g;
            jc[at(e.a, e.b)] -= e.c;
            jc[at(e.b, e.a)] -= e.c;
        }
    }
}

}  // namespace velka_osdi
