#include "bench/two_port.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim::bench {

namespace {

// Relative rounding allowed in a noise correlation that should be positive
// semidefinite: the device stamps it in double, the bench reduces it in
// long double.
constexpr long double kSemidefiniteTolerance = 1e-12L;

void check_node(int node, Eigen::Index size, const char* what) {
    if (node < 0 || node >= size) {
        throw std::invalid_argument(std::string("two-port reduction: ") + what + " node " +
                                    std::to_string(node) + " is outside the network's " +
                                    std::to_string(size) + " nodes");
    }
}

void check_network_shape(const NodalNetwork& network) {
    const auto n = network.y.rows();
    if (network.y.cols() != n || network.noise.rows() != n || network.noise.cols() != n) {
        throw std::invalid_argument(
            "two-port reduction: the admittance and noise matrices must be square and of the "
            "same size");
    }
}

// Nodes kept as ports, nodes eliminated; the grounded ones are simply dropped.
struct NodePartition {
    std::vector<Eigen::Index> ports;
    std::vector<Eigen::Index> eliminated;
};

NodePartition partition_nodes(Eigen::Index size, int port1, int port2,
                              const std::vector<int>& grounded) {
    check_node(port1, size, "port 1");
    check_node(port2, size, "port 2");
    if (port1 == port2) {
        throw std::invalid_argument("two-port reduction: the two ports are the same node " +
                                    std::to_string(port1));
    }
    std::vector<bool> is_grounded(static_cast<std::size_t>(size), false);
    for (const int g : grounded) {
        check_node(g, size, "grounded");
        if (g == port1 || g == port2) {
            throw std::invalid_argument("two-port reduction: port node " + std::to_string(g) +
                                        " is also listed as grounded");
        }
        is_grounded[static_cast<std::size_t>(g)] = true;
    }
    NodePartition parts;
    parts.ports = {port1, port2};
    for (Eigen::Index k = 0; k < size; ++k) {
        if (k != port1 && k != port2 && !is_grounded[static_cast<std::size_t>(k)]) {
            parts.eliminated.push_back(k);
        }
    }
    return parts;
}

// Complex arithmetic written out on the parts, in long double (the general
// reduction) or double (after the unit capacitors are folded out): the
// library's complex product also handles infinities and NaN through a slow
// call, which the elimination never needs (every entry is checked finite
// before it).
template <typename R>
struct Part {
    R re, im;
};

template <typename R>
inline Part<R> mul(Part<R> a, Part<R> b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <typename R>
inline Part<R> mul_conj(Part<R> a, Part<R> b) {
    return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im};
}
template <typename R>
inline Part<R> add(Part<R> a, Part<R> b) {
    return {a.re + b.re, a.im + b.im};
}
template <typename R>
inline R norm2(Part<R> a) {
    return a.re * a.re + a.im * a.im;
}
// a / b as a·conj(b) / |b|^2, each part divided once.
template <typename R>
inline Part<R> divide(Part<R> a, Part<R> b) {
    const R n = norm2(b);
    const Part<R> t = mul_conj(a, b);
    return {t.re / n, t.im / n};
}
template <typename R>
inline Part<R> part_of(const Complex& c) {
    return {static_cast<R>(c.real()), static_cast<R>(c.imag())};
}
template <typename R>
inline Complex complex_of(Part<R> a) {
    return {static_cast<Real>(a.re), static_cast<Real>(a.im)};
}
template <typename R>
inline bool finite(Part<R> a) {
    return std::isfinite(a.re) && std::isfinite(a.im);
}

// A dense square matrix of parts, row-major, in the reduction's node order:
// the eliminated nodes first, then the two ports.
template <typename R>
class PartMatrix {
public:
    PartMatrix() = default;
    explicit PartMatrix(std::size_t n) : n_(n), v_(n * n) {}
    Part<R>& operator()(std::size_t r, std::size_t c) { return v_[r * n_ + c]; }
    Part<R> operator()(std::size_t r, std::size_t c) const { return v_[r * n_ + c]; }
    Part<R>* row(std::size_t r) { return v_.data() + r * n_; }
    std::size_t size() const { return n_; }

private:
    std::size_t n_ = 0;
    std::vector<Part<R>> v_;
};

// The solved variables' rows and columns in terms of the nodes': each is
// its node's plus those of the unit-capacitor nodes whose parent it is
// (members first[k] .. first[k + 1] - 1 for node k).
struct NodeGroups {
    std::vector<std::size_t> first;
    std::vector<Eigen::Index> members;
};

NodeGroups single_nodes(Eigen::Index size) {
    NodeGroups g;
    for (Eigen::Index k = 0; k < size; ++k) {
        g.first.push_back(g.members.size());
        g.members.push_back(k);
    }
    g.first.push_back(g.members.size());
    return g;
}

// Where each entry of the matrix in the reduction's order comes from: the
// entries of the nodal matrix (column-major, as Eigen keeps it) summed over
// its row's and column's groups (T^T·M·T), in the order row member by column
// member. Worked out once per network shape and reused at every frequency.
struct GatherPlan {
    std::size_t size = 0;                 // side of the reordered matrix
    std::vector<Eigen::Index> direct;     // source of each entry with one member
    std::vector<std::size_t> first;       // members of entry k: sources[first[k] .. first[k+1])
    std::vector<Eigen::Index> sources;    // (empty range: the entry uses `direct`)
};

GatherPlan gather_plan(Eigen::Index nodes, const std::vector<Eigen::Index>& order,
                       const NodeGroups& groups) {
    GatherPlan plan;
    plan.size = order.size();
    plan.direct.resize(plan.size * plan.size);
    plan.first.reserve(plan.size * plan.size + 1);
    const auto group = [&groups](Eigen::Index node) {
        const auto k = static_cast<std::size_t>(node);
        return std::pair(groups.members.data() + groups.first[k],
                         groups.members.data() + groups.first[k + 1]);
    };
    for (std::size_t r = 0; r < plan.size; ++r) {
        const auto [row_begin, row_end] = group(order[r]);
        for (std::size_t c = 0; c < plan.size; ++c) {
            const auto [col_begin, col_end] = group(order[c]);
            plan.first.push_back(plan.sources.size());
            plan.direct[r * plan.size + c] = *row_begin + *col_begin * nodes;
            if (row_end - row_begin == 1 && col_end - col_begin == 1) continue;
            for (const Eigen::Index* a = row_begin; a != row_end; ++a)
                for (const Eigen::Index* b = col_begin; b != col_end; ++b)
                    plan.sources.push_back(*a + *b * nodes);
        }
    }
    plan.first.push_back(plan.sources.size());
    return plan;
}

// The matrix in the reduction's order, each entry the long-double sum over
// its row's and column's groups, rounded once to R.
template <typename R>
void reorder(const ComplexMatrix& m, const GatherPlan& plan, PartMatrix<R>& out) {
    const Complex* data = m.data();
    const std::size_t entries = plan.size * plan.size;
    Part<R>* to = out.row(0);
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t begin = plan.first[k], end = plan.first[k + 1];
        if (begin == end) {
            to[k] = part_of<R>(data[plan.direct[k]]);  // nothing to gather
            continue;
        }
        Complex sum = data[plan.sources[begin]];
        for (std::size_t i = begin + 1; i < end; ++i) sum += data[plan.sources[i]];
        to[k] = part_of<R>(sum);
    }
}

template <typename R>
void check_finite(Part<R> a) {
    if (!finite(a)) {
        throw std::domain_error("two-port reduction: the internal-node solution is not finite");
    }
}

// Index lists of a square pattern, one per row or column, each with room
// for every index (no allocation once sized), indices ascending.
struct FactorPattern {
    std::size_t stride = 0;
    std::vector<std::size_t> count, items;

    void clear(std::size_t lists, std::size_t most) {
        if (count.size() != lists || stride != most) {
            stride = most;
            count.assign(lists, 0);
            items.assign(lists * most, 0);
        }
        std::fill(count.begin(), count.end(), 0);
    }
    void push(std::size_t k, std::size_t index) { items[k * stride + count[k]++] = index; }
    const std::size_t* begin(std::size_t k) const { return items.data() + k * stride; }
    const std::size_t* end(std::size_t k) const { return begin(k) + count[k]; }
};

template <typename R>
bool nonzero(Part<R> a) {
    return a.re != 0 || a.im != 0;
}

// The nonzero pattern of the factors of the eliminated block, listed once
// per frequency so that the triangular solves visit only the entries that
// are there (a node meets a few others). Skipping an exact zero changes no
// sum: the solves give the dense loops' results digit for digit. Lists: U's
// rows right of the diagonal, U's columns above it, L's columns below it.
// U's rows are final once their pivot step is done, so the elimination
// lists them as it goes (add_u_row); L's columns move with the later row
// swaps and are listed from the finished factors (list_l_columns).
struct LuPattern {
    FactorPattern u_rows, u_columns, l_columns;

    void clear(std::size_t m) {
        u_rows.clear(m, m);
        u_columns.clear(m, m);
        l_columns.clear(m, m);
    }
    // Row k of U: the pivot row's nonzero columns right of the diagonal,
    // ascending (those of the eliminated block).
    void add_u_row(std::size_t k, const std::vector<std::size_t>& columns, std::size_t m) {
        for (const std::size_t j : columns) {
            if (j >= m) break;
            u_rows.push(k, j);
            u_columns.push(j, k);
        }
    }
    template <typename R>
    void list_l_columns(const PartMatrix<R>& lu, std::size_t m) {
        for (std::size_t i = 1; i < m; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (nonzero(lu(i, j))) l_columns.push(j, i);
    }
};

// Gaussian elimination of the first `m` rows of `a` (the eliminated block
// Yee with its port columns Yep), pivoting by rows within the block.
// Afterwards the block holds its LU factors P·Yee = L·U (unit L below the
// diagonal, U on and above), `pivot[k]` the row swapped into place k, and the
// port columns L^-1·P·Yep. The port rows are left as they were.
// The nodal matrices are sparse (each node meets a few others) and stay
// so through the elimination: each pivot row's nonzero columns are listed
// once and only they are updated in the rows below; they are U's row
// pattern as well (`pattern`, whose L columns are listed at the end).
template <typename R>
void eliminate(PartMatrix<R>& a, std::size_t m, std::vector<std::size_t>& pivot,
               std::vector<std::size_t>& used_columns, LuPattern& pattern) {
    const std::size_t n = a.size();
    pivot.resize(m);
    used_columns.reserve(n);
    pattern.clear(m);
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t best = k;
        R best_norm = norm2(a(k, k));
        for (std::size_t r = k + 1; r < m; ++r) {
            const R candidate = norm2(a(r, k));
            if (candidate > best_norm) best = r, best_norm = candidate;
        }
        pivot[k] = best;
        if (best != k) std::swap_ranges(a.row(k), a.row(k) + n, a.row(best));
        if (a(k, k).re == 0 && a(k, k).im == 0) {
            throw std::domain_error(
                "two-port reduction: the internal nodes form a singular block (a node without "
                "any connection to the ports or ground)");
        }
        const Part<R>* pivot_row = a.row(k);
        used_columns.clear();
        for (std::size_t c = k + 1; c < n; ++c)
            if (pivot_row[c].re != 0 || pivot_row[c].im != 0) used_columns.push_back(c);
        pattern.add_u_row(k, used_columns, m);
        for (std::size_t r = k + 1; r < m; ++r) {
            Part<R>* row = a.row(r);
            if (row[k].re == 0 && row[k].im == 0) continue;  // nothing to eliminate
            const Part<R> f = divide(row[k], pivot_row[k]);
            row[k] = f;
            if (f.re == 0 && f.im == 0) continue;
            for (const std::size_t c : used_columns) {
                const Part<R> t = mul(f, pivot_row[c]);
                row[c].re -= t.re;
                row[c].im -= t.im;
            }
        }
    }
    pattern.list_l_columns(a, m);
}

// Ypp - Ype·X with X = Yee^-1·Yep from U·X = L^-1·P·Yep: the Schur
// complement in the association Ype·(Yee^-1·Yep), which keeps the digits the
// unit-capacitor entries of Yee would otherwise cost.
template <typename R>
Matrix2 reduced_admittance(const PartMatrix<R>& lu, std::size_t m, const LuPattern& pattern,
                           const PartMatrix<R>& y, std::vector<Part<R>>& x) {
    x.resize(m);
    Matrix2 out;
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::size_t i = m; i-- > 0;) {
            Part<R> sum = lu(i, m + b);
            for (const std::size_t* j = pattern.u_rows.begin(i); j != pattern.u_rows.end(i); ++j) {
                const Part<R> t = mul(lu(i, *j), x[*j]);
                sum.re -= t.re, sum.im -= t.im;
            }
            x[i] = divide(sum, lu(i, i));
            check_finite(x[i]);
        }
        for (std::size_t a = 0; a < 2; ++a) {
            Part<R> sum = y(m + a, m + b);
            for (std::size_t i = 0; i < m; ++i) {
                if (!nonzero(y(m + a, i))) continue;
                const Part<R> t = mul(y(m + a, i), x[i]);
                sum.re -= t.re, sum.im -= t.im;
            }
            out(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = complex_of(sum);
        }
    }
    return out;
}

// K = -Ype·Yee^-1 (2 x m) from the factors P·Yee = L·U: K^T solves
// Yee^T·K^T = -Ype^T, that is U^T·w = -Ype^T, L^T·v = w, K^T = P^T·v.
template <typename R>
void port_transfer(const PartMatrix<R>& lu, std::size_t m, const LuPattern& pattern,
                   const std::vector<std::size_t>& pivot, const PartMatrix<R>& y,
                   std::vector<Part<R>>& k) {
    k.resize(2 * m);
    for (std::size_t p = 0; p < 2; ++p) {
        Part<R>* v = k.data() + p * m;
        for (std::size_t i = 0; i < m; ++i) {
            Part<R> sum = y(m + p, i);
            sum.re = -sum.re, sum.im = -sum.im;
            for (const std::size_t* j = pattern.u_columns.begin(i);
                 j != pattern.u_columns.end(i); ++j) {
                const Part<R> t = mul(lu(*j, i), v[*j]);
                sum.re -= t.re, sum.im -= t.im;
            }
            v[i] = divide(sum, lu(i, i));
        }
        for (std::size_t i = m; i-- > 0;) {
            Part<R> sum = v[i];
            for (const std::size_t* j = pattern.l_columns.begin(i);
                 j != pattern.l_columns.end(i); ++j) {
                const Part<R> t = mul(lu(*j, i), v[*j]);
                sum.re -= t.re, sum.im -= t.im;
            }
            v[i] = sum;
        }
        for (std::size_t i = m; i-- > 0;)
            if (pivot[i] != i) std::swap(v[i], v[pivot[i]]);
        for (std::size_t i = 0; i < m; ++i) check_finite(v[i]);
    }
}

// The nonzero entries of the noise matrix column by column, rows ascending.
struct NoisePattern {
    FactorPattern columns;  // rows of each column's nonzero entries

    // From the flat indices r·n + c of the nonzero entries (no repeats).
    void build(const std::vector<std::size_t>& entries, std::size_t n) {
        columns.clear(n, n);
        for (const std::size_t e : entries) columns.push(e % n, e / n);
        for (std::size_t c = 0; c < n; ++c)
            std::sort(columns.items.begin() + static_cast<std::ptrdiff_t>(c * n),
                      columns.items.begin() + static_cast<std::ptrdiff_t>(c * n + columns.count[c]));
    }
};

// C' = T·C·T^H with T = [K, I] in the reduction's node order, over the
// nonzero entries of C alone (the dense sums in the same order, their zero
// terms left out).
template <typename R>
Matrix2 reduced_noise(const PartMatrix<R>& c, std::size_t m, const NoisePattern& pattern,
                      const std::vector<Part<R>>& k, std::vector<Part<R>>& tc) {
    const std::size_t n = c.size();
    tc.assign(2 * n, Part<R>{0, 0});  // T·C, on the columns that hold entries
    for (std::size_t p = 0; p < 2; ++p) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t* row = pattern.columns.begin(j);
            const std::size_t* end = pattern.columns.end(j);
            if (row == end) continue;
            Part<R> sum = c(m + p, j);
            for (; row != end && *row < m; ++row) sum = add(sum, mul(k[p * m + *row], c(*row, j)));
            tc[p * n + j] = sum;
        }
    }
    Matrix2 out;
    for (std::size_t a = 0; a < 2; ++a) {
        for (std::size_t b = 0; b < 2; ++b) {
            Part<R> sum = tc[a * n + m + b];
            for (std::size_t i = 0; i < m; ++i) {
                if (pattern.columns.begin(i) == pattern.columns.end(i)) continue;
                sum = add(sum, mul_conj(tc[a * n + i], k[b * m + i]));
            }
            out(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = complex_of(sum);
        }
    }
    return out;
}

// Lists of indices packed one after the other, built once.
struct IndexLists {
    std::vector<std::size_t> first;  // list k: items[first[k] .. first[k + 1])
    std::vector<std::size_t> items;

    template <typename Fill>
    void build(std::size_t lists, Fill&& fill) {
        first.clear();
        items.clear();
        for (std::size_t k = 0; k < lists; ++k) {
            first.push_back(items.size());
            fill(k, items);
        }
        first.push_back(items.size());
    }
    const std::size_t* begin(std::size_t k) const { return items.data() + first[k]; }
    const std::size_t* end(std::size_t k) const { return items.data() + first[k + 1]; }
};

// Where the stamps of one frequency go when they are collected straight into
// the reduction's order (TwoPortReducer::add_admittance): each nodal entry
// is summed in long double as the stamps arrive, and each entry of the
// reordered matrix is then summed over its nodal entries in the gather
// plan's order and rounded once, as reorder() does with a long-double nodal
// matrix. Only the entries that received a stamp are visited.
struct StampRoutes {
    IndexLists feeds;    // per nodal entry (row·nodes + col): the reordered entries it adds to
    IndexLists sources;  // per reordered entry: its nodal entries in gather order
};

StampRoutes stamp_routes(Eigen::Index nodes, const std::vector<Eigen::Index>& order,
                         const NodeGroups& groups) {
    const auto count = static_cast<std::size_t>(nodes);
    const std::size_t size = order.size();
    std::vector<std::vector<std::size_t>> sources(size * size), targets(count * count);
    for (std::size_t r = 0; r < size; ++r) {
        const auto row = static_cast<std::size_t>(order[r]);
        for (std::size_t c = 0; c < size; ++c) {
            const auto col = static_cast<std::size_t>(order[c]);
            for (std::size_t a = groups.first[row]; a < groups.first[row + 1]; ++a) {
                for (std::size_t b = groups.first[col]; b < groups.first[col + 1]; ++b) {
                    const std::size_t from = static_cast<std::size_t>(groups.members[a]) * count +
                                             static_cast<std::size_t>(groups.members[b]);
                    sources[r * size + c].push_back(from);
                    targets[from].push_back(r * size + c);
                }
            }
        }
    }
    StampRoutes routes;
    routes.feeds.build(count * count, [&](std::size_t f, std::vector<std::size_t>& out) {
        out.insert(out.end(), targets[f].begin(), targets[f].end());
    });
    routes.sources.build(size * size, [&](std::size_t e, std::vector<std::size_t>& out) {
        out.insert(out.end(), sources[e].begin(), sources[e].end());
    });
    return routes;
}

// One nodal matrix being collected: long-double sums of the entries that
// received a stamp, listed so that only they are gathered and cleared.
// The device stamps the same entries in the same order at every frequency,
// so the reordered entries the stamps feed (`route`) are kept from one
// frequency to the next and worked out again only when the stamped entries
// change.
struct StampSums {
    std::vector<Part<long double>> sum;
    std::vector<char> touched;
    std::vector<std::size_t> touched_list;
    std::vector<std::size_t> routed_touched;  // the touched_list `route` was worked out for
    std::vector<std::size_t> route;           // reordered entries fed, in gathering order
    bool has_route = false;

    void resize(std::size_t entries, std::size_t reordered_entries) {
        sum.assign(entries, Part<long double>{0, 0});
        touched.assign(entries, 0);
        touched_list.reserve(entries);
        routed_touched.reserve(entries);
        route.reserve(reordered_entries);
        has_route = false;
    }
    void add(std::size_t at, double re, double im) {
        sum[at].re += re, sum[at].im += im;
        if (!touched[at]) touched[at] = 1, touched_list.push_back(at);
    }
    // Zero bytes are a long double's +0 (cleared as bytes: the x87 stores
    // of a long-double zero cost more than the sums' own arithmetic).
    void clear_touched() {
        for (const std::size_t at : touched_list) {
            std::memset(&sum[at], 0, sizeof sum[at]);
            touched[at] = 0;
        }
        touched_list.clear();
    }
    void clear_all() {
        std::memset(sum.data(), 0, sum.size() * sizeof sum[0]);
        std::fill(touched.begin(), touched.end(), 0);
        touched_list.clear();
    }
    bool route_is_current() const { return has_route && touched_list == routed_touched; }
};

}  // namespace

// The Schur-complement reduction in the arithmetic R for one network shape:
// the node order and the gather plan worked out once, and the working
// matrices kept from one frequency to the next.
template <typename R>
struct Reduction {
    Eigen::Index nodes = 0;
    std::size_t m = 0;  // eliminated nodes, first in the order; the two ports follow
    GatherPlan plan;
    PartMatrix<R> y, lu, c;
    std::vector<std::size_t> pivot, used_columns;
    std::vector<Part<R>> x, k, tc;
    LuPattern lu_pattern;
    NoisePattern noise_pattern;
    // The noise entries noise_pattern was built from: the same entries at
    // the next frequency keep it.
    std::vector<std::size_t> noise_pattern_entries;
    bool noise_pattern_current = false;
    std::vector<std::size_t> noise_entries;  // nonzero entries of c (flat, reduction's order)

    // The stamps collected for one frequency (see StampRoutes).
    StampRoutes routes;
    StampSums y_sums, noise_sums;
    std::vector<char> entry_dirty;
    bool collected_clean = true;  // no collection left unreduced

    Reduction(Eigen::Index size, int port1, int port2, const std::vector<int>& grounded,
              const NodeGroups& groups)
        : nodes(size) {
        const NodePartition parts = partition_nodes(size, port1, port2, grounded);
        std::vector<Eigen::Index> order = parts.eliminated;
        order.insert(order.end(), parts.ports.begin(), parts.ports.end());
        m = parts.eliminated.size();
        plan = gather_plan(size, order, groups);
        y = PartMatrix<R>(order.size());
        lu = y;
        c = y;
        routes = stamp_routes(size, order, groups);
        const auto nodal = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        y_sums.resize(nodal, order.size() * order.size());
        noise_sums.resize(nodal, order.size() * order.size());
        entry_dirty.assign(order.size() * order.size(), 0);
        noise_entries.reserve(order.size() * order.size());
        noise_pattern_entries.reserve(order.size() * order.size());
    }

    void check_size(const NodalNetwork& network) const {
        check_network_shape(network);
        if (network.y.rows() != nodes) {
            throw std::invalid_argument("two-port reduction: the network has " +
                                        std::to_string(network.y.rows()) +
                                        " nodes, the reduction was set up for " +
                                        std::to_string(nodes));
        }
    }

    TwoPort reduce(const NodalNetwork& network) {
        check_size(network);
        reorder(network.y, plan, y);
        reorder(network.noise, plan, c);
        noise_entries.clear();
        const std::size_t entries = c.size() * c.size();
        for (std::size_t e = 0; e < entries; ++e)
            if (nonzero(c.row(0)[e])) noise_entries.push_back(e);
        return solve();
    }

    // Collection: the sums are left clear by each reduce_collected(); a
    // collection that was never reduced (the plugin refused) is cleared here.
    void start_collecting() {
        if (!collected_clean) {
            y_sums.clear_all();
            noise_sums.clear_all();
        }
        collected_clean = false;
    }

    bool nodal_index(int row, int col, std::size_t& at) const {
        if (row < 0 || row >= nodes || col < 0 || col >= nodes) return false;
        at = static_cast<std::size_t>(row) * static_cast<std::size_t>(nodes) +
             static_cast<std::size_t>(col);
        return true;
    }

    void add_admittance(int row, int col, double re, double im) {
        if (std::size_t at = 0; nodal_index(row, col, at)) y_sums.add(at, re, im);
    }

    void add_noise(int row, int col, double re, double im) {
        if (std::size_t at = 0; nodal_index(row, col, at)) noise_sums.add(at, re, im);
    }

    // The reordered entries the touched nodal entries feed, each once, in
    // the order they are first reached (sums.route).
    void find_route(StampSums& sums) {
        sums.route.clear();
        for (const std::size_t at : sums.touched_list) {
            for (const std::size_t* e = routes.feeds.begin(at); e != routes.feeds.end(at); ++e)
                if (!entry_dirty[*e]) entry_dirty[*e] = 1, sums.route.push_back(*e);
        }
        for (const std::size_t e : sums.route) entry_dirty[e] = 0;
        sums.routed_touched = sums.touched_list;
        sums.has_route = true;
    }

    // The reordered matrix `to` (all zero) from the collected sums: the
    // entries that a touched nodal entry feeds, each summed over its nodal
    // entries in the gather plan's order (untouched ones hold zero, which
    // changes no sum) and rounded once; `written` lists them.
    void gather(StampSums& sums, PartMatrix<R>& to, std::vector<std::size_t>* written) {
        if (!sums.route_is_current()) find_route(sums);
        for (const std::size_t e : sums.route) {
            const std::size_t* s = routes.sources.begin(e);
            Part<long double> sum = sums.sum[*s];
            for (++s; s != routes.sources.end(e); ++s)
                sum.re += sums.sum[*s].re, sum.im += sums.sum[*s].im;
            to.row(0)[e] = {static_cast<R>(sum.re), static_cast<R>(sum.im)};
            if (written) written->push_back(e);
        }
        sums.clear_touched();
    }

    TwoPort reduce_collected() {
        std::fill(y.row(0), y.row(0) + y.size() * y.size(), Part<R>{0, 0});
        gather(y_sums, y, nullptr);
        for (const std::size_t e : noise_entries) c.row(0)[e] = {0, 0};
        noise_entries.clear();
        gather(noise_sums, c, &noise_entries);
        collected_clean = true;
        return solve();
    }

    // The reduction of the reordered y and c (noise_entries listing c's
    // nonzero entries). Port currents after elimination: i_p - Ype·Yee^-1·i_e,
    // so the noise currents map through T = [I, -Ype·Yee^-1] and C' = T·C·T^H.
    TwoPort solve() {
        lu = y;
        eliminate(lu, m, pivot, used_columns, lu_pattern);
        TwoPort result;
        result.y = reduced_admittance(lu, m, lu_pattern, y, x);
        if (m == 0 || noise_entries.empty()) {
            for (std::size_t a = 0; a < 2; ++a)
                for (std::size_t b = 0; b < 2; ++b)
                    result.cy(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) =
                        complex_of(c(m + a, m + b));
            return result;
        }
        port_transfer(lu, m, lu_pattern, pivot, y, k);
        if (!noise_pattern_current || noise_entries != noise_pattern_entries) {
            noise_pattern.build(noise_entries, c.size());
            noise_pattern_entries = noise_entries;
            noise_pattern_current = true;
        }
        result.cy = reduced_noise(c, m, noise_pattern, k, tc);
        return result;
    }
};

namespace {

void check_unit_capacitor_pairs(Eigen::Index size, int port1, int port2,
                                const std::vector<int>& grounded,
                                const std::vector<UnitCapacitorPair>& pairs) {
    std::vector<bool> taken(static_cast<std::size_t>(size), false);
    for (const UnitCapacitorPair& p : pairs) {
        check_node(p.node, size, "unit-capacitor");
        check_node(p.parent, size, "unit-capacitor parent");
        if (taken[static_cast<std::size_t>(p.node)]) {
            throw std::invalid_argument("two-port reduction: unit-capacitor node " +
                                        std::to_string(p.node) + " is listed twice");
        }
        taken[static_cast<std::size_t>(p.node)] = true;
    }
    for (const UnitCapacitorPair& p : pairs) {
        bool clash = p.node == p.parent || p.node == port1 || p.node == port2 ||
                     taken[static_cast<std::size_t>(p.parent)];
        for (const int g : grounded) clash = clash || p.node == g;
        if (clash) {
            throw std::invalid_argument(
                "two-port reduction: unit-capacitor node " + std::to_string(p.node) +
                " must be an eliminated node other than its parent " +
                std::to_string(p.parent) + ", and the parent no unit-capacitor node itself");
        }
    }
}

// The groups of the change of variables V(node) = x(parent) + u(node): a
// parent's row and column gather its unit-capacitor nodes' (the group's
// current balance, in which the unit capacitors' currents cancel); a
// unit-capacitor node's own row and column stay its own.
NodeGroups unit_capacitor_groups(Eigen::Index size, const std::vector<UnitCapacitorPair>& pairs) {
    NodeGroups g;
    for (Eigen::Index k = 0; k < size; ++k) {
        g.first.push_back(g.members.size());
        g.members.push_back(k);
        for (const UnitCapacitorPair& p : pairs)
            if (p.parent == k) g.members.push_back(p.node);
    }
    g.first.push_back(g.members.size());
    return g;
}

double to_db20(double magnitude) { return 20.0 * std::log10(magnitude); }
double to_db10(double power_ratio) { return 10.0 * std::log10(power_ratio); }

}  // namespace

TwoPort reduce_to_two_port(const NodalNetwork& network, int port1, int port2,
                           const std::vector<int>& grounded) {
    check_network_shape(network);
    return Reduction<Real>(network.y.rows(), port1, port2, grounded,
                           single_nodes(network.y.rows()))
        .reduce(network);
}

TwoPort reduce_to_two_port(const NodalNetwork& network, int port1, int port2,
                           const std::vector<int>& grounded,
                           const std::vector<UnitCapacitorPair>& unit_capacitors) {
    check_network_shape(network);
    return TwoPortReducer(network.y.rows(), port1, port2, grounded, unit_capacitors)
        .reduce(network);
}

TwoPortReducer::TwoPortReducer(Eigen::Index size, int port1, int port2,
                               const std::vector<int>& grounded,
                               const std::vector<UnitCapacitorPair>& unit_capacitors) {
    check_unit_capacitor_pairs(size, port1, port2, grounded, unit_capacitors);
    // A port or grounded node may be a parent but is never a unit-capacitor
    // node: its variable stays its own voltage, and a port's row, now the
    // group's balance, still carries the port current alone (the unit-
    // capacitor node has no external current), so the reduced two-port is
    // that of the original variables.
    reduction_ = std::make_unique<Reduction<double>>(
        size, port1, port2, grounded, unit_capacitor_groups(size, unit_capacitors));
}

TwoPortReducer::~TwoPortReducer() = default;

TwoPort TwoPortReducer::reduce(const NodalNetwork& network) { return reduction_->reduce(network); }

void TwoPortReducer::start_collecting() { reduction_->start_collecting(); }

void TwoPortReducer::add_admittance(void* reducer, int row, int col, double re, double im) {
    static_cast<TwoPortReducer*>(reducer)->reduction_->add_admittance(row, col, re, im);
}

void TwoPortReducer::add_noise(void* reducer, int row, int col, double re, double im) {
    static_cast<TwoPortReducer*>(reducer)->reduction_->add_noise(row, col, re, im);
}

TwoPort TwoPortReducer::reduce_collected() { return reduction_->reduce_collected(); }

Matrix2 s_from_y(const Matrix2& y, Real z0) {
    if (!(z0 > 0) || !std::isfinite(z0)) {
        throw std::invalid_argument("S-parameters: the reference impedance must be a positive "
                                    "number of ohms, not " + std::to_string(static_cast<double>(z0)));
    }
    const Matrix2 identity = Matrix2::Identity();
    const Matrix2 zy = y * Complex(z0);
    const Matrix2 sum = identity + zy;
    const Complex det = sum.determinant();
    if (det == Complex(0) || !std::isfinite(std::abs(det))) {
        throw std::domain_error("S-parameters: I + z0·Y is singular at this frequency");
    }
    Matrix2 inverse;
    inverse << sum(1, 1), -sum(0, 1), -sum(1, 0), sum(0, 0);
    inverse /= det;
    return (identity - zy) * inverse;
}

NoiseParameters noise_parameters(const TwoPort& two_port, double z0) {
    if (!(z0 > 0) || !std::isfinite(z0)) {
        throw std::invalid_argument("noise parameters: the reference impedance must be a "
                                    "positive number of ohms, not " + std::to_string(z0));
    }
    const Matrix2& y = two_port.y;
    if (std::abs(y(1, 0)) == 0) {
        throw std::domain_error("noise parameters: the two-port has no forward transmission "
                                "(Y21 = 0), so no input-referred noise exists");
    }
    // Chain (input-referred) noise sources: v_n = -i_2/Y21,
    // i_n = i_1 - (Y11/Y21)·i_2, i.e. C_A = T·Cy·T^H with T = [[0, -1/Y21],
    // [1, -Y11/Y21]]. In units of 4·k·T0 per hertz: C_A(0,0) is Rn in ohm,
    // C_A(1,1) a conductance in siemens.
    Matrix2 t;
    t << Complex(0), -Complex(1) / y(1, 0), Complex(1), -y(0, 0) / y(1, 0);
    const Matrix2 chain = t * two_port.cy * t.adjoint();
    const Real rn = chain(0, 0).real();
    const Real gi = chain(1, 1).real();
    const Complex c_iv = chain(1, 0);  // <i_n v_n*>
    // Positive semidefinite up to rounding, judged on the entries made
    // dimensionless with z0 (Rn/z0, Gi·z0 and the correlation itself).
    const Real r_norm = rn / z0;
    const Real g_norm = gi * z0;
    const Real scale = std::max({std::abs(r_norm), std::abs(g_norm), std::abs(c_iv)});
    const Real tolerance = kSemidefiniteTolerance * scale;
    if (r_norm < -tolerance || g_norm < -tolerance ||
        r_norm * g_norm - std::norm(c_iv) < -tolerance * scale) {
        throw std::domain_error("noise parameters: the noise correlation matrix is not positive "
                                "semidefinite (negative noise power)");
    }
    NoiseParameters out;
    out.rn_ohm = static_cast<double>(std::max(rn, Real(0)));
    if (rn <= 0) {
        // No input noise voltage: a short-circuited source sees no noise at all.
        out.nf_min_db = 0.0;
        out.gamma_opt = std::complex<double>(-1.0, 0.0);
        return out;
    }
    const Complex y_cor = c_iv / rn;
    const Real g_u = std::max(gi - std::norm(c_iv) / rn, Real(0));
    const Real g_cor = y_cor.real();
    const Real g_opt = std::sqrt(g_u / rn + g_cor * g_cor);
    const Complex y_opt(g_opt, -y_cor.imag());
    const Real f_min = 1 + 2 * (rn * g_cor + std::sqrt(rn * g_u + rn * rn * g_cor * g_cor));
    out.nf_min_db = static_cast<double>(10 * std::log10(f_min));
    const Complex zy = Complex(z0) * y_opt;
    const Complex gamma = (Complex(1) - zy) / (Complex(1) + zy);
    out.gamma_opt = std::complex<double>(static_cast<double>(gamma.real()),
                                         static_cast<double>(gamma.imag()));
    return out;
}

GainFigures gain_figures(const Matrix2& s, const Matrix2& y) {
    const Complex s11 = s(0, 0), s12 = s(0, 1), s21 = s(1, 0), s22 = s(1, 1);
    const Complex delta = s11 * s22 - s12 * s21;
    const Real d = 1 - std::norm(s11) - std::norm(s22) + std::norm(delta);
    const Real loop = std::abs(s12 * s21);
    constexpr Real kInf = std::numeric_limits<Real>::infinity();
    GainFigures g;
    g.k = static_cast<double>(loop > 0 ? d / (2 * loop) : (d >= 0 ? kInf : -kInf));
    const Real mu_den = std::abs(s22 - delta * std::conj(s11)) + loop;
    g.mu = static_cast<double>(mu_den > 0 ? (1 - std::norm(s11)) / mu_den : kInf);
    // MAG where the two-port is unconditionally stable, MSG elsewhere. MAG in
    // the form 2|S21|^2 / (D + sqrt(D^2 - 4|S12 S21|^2)), which stays finite
    // for a unilateral two-port (it becomes the unilateral maximum gain).
    const bool stable = g.k >= 1.0 && std::abs(delta) < 1;
    g.is_mag = stable;
    if (stable) {
        const Real root = std::sqrt(std::max(d * d - 4 * loop * loop, Real(0)));
        g.msg_mag_db = to_db10(static_cast<double>(2 * std::norm(s21) / (d + root)));
    } else {
        g.msg_mag_db = std::abs(s12) > 0 ? to_db10(static_cast<double>(std::abs(s21) /
                                                                        std::abs(s12)))
                                         : static_cast<double>(kInf);
    }
    // Short-circuit current gain h21 = Y21/Y11.
    g.h21_db = std::abs(y(0, 0)) > 0
                   ? to_db20(static_cast<double>(std::abs(y(1, 0) / y(0, 0))))
                   : static_cast<double>(kInf);
    // Mason's unilateral gain, invariant under lossless reciprocal embedding.
    const Real u_num = std::norm(y(1, 0) - y(0, 1));
    const Real u_den = 4 * (y(0, 0).real() * y(1, 1).real() - y(0, 1).real() * y(1, 0).real());
    if (u_num == 0) {
        g.mason_u_db = -static_cast<double>(kInf);  // reciprocal: no unilateral gain
    } else if (u_den <= 0) {
        g.mason_u_db = static_cast<double>(kInf);  // negative resistance after unilateralising
    } else {
        g.mason_u_db = to_db10(static_cast<double>(u_num / u_den));
    }
    return g;
}

}  // namespace sim::bench
