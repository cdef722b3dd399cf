#include "bench/harmonic_jacobian.h"

#include <algorithm>
#include <cmath>

namespace sim::bench {

namespace {

// Place of the real and imaginary part of harmonic h in a node's block.
int real_slot(int h) { return h == 0 ? 0 : 2 * h - 1; }
int imag_slot(int h) { return 2 * h; }

// GMRES on a factorization of an earlier Jacobian: the steps it may take
// before the present Jacobian is factored instead (each step costs a pair
// of triangular solves, a factorization about free/3 of them), and the
// residual to reach relative to the right-hand side. The step then errs by
// a millionth of itself, which near convergence is far below the update
// tolerance; whether a point has converged is still judged by its own
// residual. Newton iterations match those of exact steps.
constexpr int kKrylovSteps = 30;
constexpr double kKrylovTolerance = 1e-6;
// A solve that needed more GMRES steps than this marks the factorization as
// stale: the next solve factors its own Jacobian. Over a power sweep the
// Jacobian drifts from the one factored, and the steps with it; a step
// costs about 1/40 of a factorization at K = 7, and a fresh factorization
// brings the next solves down to a few steps.
constexpr int kStaleFactorizationSteps = 10;

// Panel width of the tiled LU (the depth of its products) and the tile of
// the trailing update: 64 x 240 doubles of packed panel stay within the
// linear-algebra library's 128 KiB of stack buffers.
constexpr int kLuPanel = 64;
constexpr int kLuRowTile = 240;
constexpr int kLuColTile = 128;

}  // namespace

// ---------------------------------------------------------------------------
// Tiled dense LU
// ---------------------------------------------------------------------------

void TiledLu::resize(int n) {
    lu_.resize(n, n);
    pivot_.assign(static_cast<std::size_t>(n), 0);
}

bool TiledLu::compute(const Eigen::MatrixXd& a) {
    lu_ = a;
    const int n = static_cast<int>(lu_.rows());
    for (int k0 = 0; k0 < n; k0 += kLuPanel) {
        const int width = std::min(kLuPanel, n - k0);
        const int panel_end = k0 + width;
        // The panel, column by column, pivoting over every row below.
        for (int k = k0; k < panel_end; ++k) {
            Eigen::Index at = 0;
            const double largest = lu_.col(k).tail(n - k).cwiseAbs().maxCoeff(&at);
            if (!(largest > 0.0) || !std::isfinite(largest)) return false;
            const int p = k + static_cast<int>(at);
            pivot_[static_cast<std::size_t>(k)] = p;
            if (p != k) lu_.row(k).swap(lu_.row(p));
            const int below = n - k - 1;
            if (below == 0) continue;
            lu_.col(k).tail(below) /= lu_(k, k);
            for (int j = k + 1; j < panel_end; ++j) {
                const double f = lu_(k, j);
                if (f != 0.0) lu_.col(j).tail(below) -= f * lu_.col(k).tail(below);
            }
        }
        const int rest = n - panel_end;
        if (rest == 0) continue;
        const auto l11 = lu_.block(k0, k0, width, width);
        for (int c = panel_end; c < n; c += kLuColTile) {
            const int cols = std::min(kLuColTile, n - c);
            auto u12 = lu_.block(k0, c, width, cols);
            l11.triangularView<Eigen::UnitLower>().solveInPlace(u12);
            for (int r = panel_end; r < n; r += kLuRowTile) {
                const int rows = std::min(kLuRowTile, n - r);
                lu_.block(r, c, rows, cols).noalias() -= lu_.block(r, k0, rows, width) * u12;
            }
        }
    }
    return true;
}

void TiledLu::solve(const Eigen::Ref<const Eigen::VectorXd>& b, Eigen::Ref<Eigen::VectorXd> x) const {
    if (x.data() != b.data()) x = b;
    for (std::size_t k = 0; k < pivot_.size(); ++k)
        if (pivot_[k] != static_cast<int>(k)) std::swap(x(static_cast<Eigen::Index>(k)), x(pivot_[k]));
    lu_.triangularView<Eigen::UnitLower>().solveInPlace(x);
    lu_.triangularView<Eigen::Upper>().solveInPlace(x);
}

void HarmonicJacobian::configure(int nodes, int harmonics, const std::vector<int>& position,
                                 int free_count, Solver solver) {
    nodes_ = nodes;
    k_ = harmonics;
    block_ = 2 * harmonics + 1;
    free_count_ = free_count;
    solver_ = solver;
    position_ = position;
    free_start_.assign(static_cast<std::size_t>(nodes), -1);
    for (int node = 0; node < nodes; ++node) {
        const int* p = position_.data() + node * block_;
        bool contiguous = p[0] < free_count_;
        for (int i = 1; i < block_ && contiguous; ++i) contiguous = p[i] == p[0] + i;
        if (contiguous && p[block_ - 1] < free_count_) free_start_[static_cast<std::size_t>(node)] = p[0];
    }
    pair_index_.assign(static_cast<std::size_t>(nodes * nodes), -1);
    blocks_.clear();
    blocks_.reserve(static_cast<std::size_t>(nodes * nodes));
    structure_changed_ = true;
    rhs_.resize(free_count);
    if (solver == Solver::kDenseLu) {
        dense_.resize(free_count, free_count);
        lu_.resize(free_count);
    }
    if (solver == Solver::kKrylov) configure_krylov();
}

// Sizes every working array of the Krylov solver, the dense LU included.
void HarmonicJacobian::configure_krylov() {
    dense_.resize(free_count_, free_count_);
    lu_.resize(free_count_);
    lu_ready_ = false;
    basis_.resize(free_count_, kKrylovSteps + 1);
    hessenberg_.resize(kKrylovSteps + 1, kKrylovSteps);
    givens_c_.resize(kKrylovSteps);
    givens_s_.resize(kKrylovSteps);
    krylov_rhs_.resize(kKrylovSteps + 1);
    krylov_y_.resize(kKrylovSteps);
    work_.resize(free_count_);
    work2_.resize(free_count_);
}

void HarmonicJacobian::include(int row, int col) {
    int& index = pair_index_[static_cast<std::size_t>(pair(row, col))];
    if (index >= 0) return;
    index = static_cast<int>(blocks_.size());
    blocks_.push_back(Block{row, col, Eigen::MatrixXd::Zero(block_, block_), {}});
    structure_changed_ = true;
}

void HarmonicJacobian::clear() {
    for (Block& b : blocks_) b.values.setZero();
}

void HarmonicJacobian::add_convolution(int row, int col, const std::complex<double>* s,
                                       const std::complex<double>* c, double omega, double theta,
                                       double sign) {
    include(row, col);
    Eigen::MatrixXd& b = blocks_[static_cast<std::size_t>(pair_index_[pair(row, col)])].values;
    const std::complex<double> j(0.0, 1.0);
    for (int l = 0; l <= k_; ++l) {
        // Without a delay the rotation is 1 (its sine the signed zero of
        // the angle), which saves the sine and cosine of every pair.
        const double angle = -l * theta;
        const std::complex<double> rot =
            sign * (theta == 0.0 ? std::complex<double>(1.0, angle) : std::polar(1.0, angle));
        const int cr = real_slot(l);
        const int ci = imag_slot(l);
        for (int kr = 0; kr <= k_; ++kr) {
            std::complex<double> plus = s[kr - l] * rot;
            std::complex<double> minus = s[kr + l] * std::conj(rot);
            if (c) {
                const std::complex<double> jkw = j * (sign * kr * omega);
                plus += jkw * c[kr - l];
                minus += jkw * c[kr + l];
            }
            const int rr = real_slot(kr);
            const int ri = imag_slot(kr);
            if (l == 0) {
                b(rr, cr) += plus.real();
                if (kr > 0) b(ri, cr) += plus.imag();
            } else {
                const std::complex<double> d_re = plus + minus;
                const std::complex<double> d_im = j * (plus - minus);
                b(rr, cr) += d_re.real();
                b(rr, ci) += d_im.real();
                if (kr > 0) {
                    b(ri, cr) += d_re.imag();
                    b(ri, ci) += d_im.imag();
                }
            }
        }
    }
}

void HarmonicJacobian::add_admittance(int row, int col, int h, std::complex<double> y) {
    include(row, col);
    Eigen::MatrixXd& b = blocks_[static_cast<std::size_t>(pair_index_[pair(row, col)])].values;
    if (h == 0) {
        b(0, 0) += y.real();
        return;
    }
    const int re = real_slot(h);
    const int im = imag_slot(h);
    b(re, re) += y.real();
    b(im, re) += y.imag();
    b(re, im) -= y.imag();
    b(im, im) += y.real();
}

// ---------------------------------------------------------------------------
// Solution for the free unknowns
// ---------------------------------------------------------------------------

void HarmonicJacobian::scatter_dense() {
    dense_.setZero();
    for (const Block& b : blocks_)
        for (int cc = 0; cc < block_; ++cc) {
            const int pc = position_[static_cast<std::size_t>(b.col * block_ + cc)];
            if (pc >= free_count_) continue;
            for (int rr = 0; rr < block_; ++rr) {
                const int pr = position_[static_cast<std::size_t>(b.row * block_ + rr)];
                if (pr < free_count_) dense_(pr, pc) = b.values(rr, cc);
            }
        }
}

const Eigen::MatrixXd& HarmonicJacobian::dense_free() {
    dense_.resize(free_count_, free_count_);
    scatter_dense();
    return dense_;
}

// The sparse matrix holds every free entry of every block, zeros included,
// so that its pattern (and the LU's ordering) stays while the structure does.
void HarmonicJacobian::build_sparse_structure() {
    std::vector<Eigen::Triplet<double>> entries;
    for (const Block& b : blocks_)
        for (int cc = 0; cc < block_; ++cc)
            for (int rr = 0; rr < block_; ++rr) {
                const int pr = position_[static_cast<std::size_t>(b.row * block_ + rr)];
                const int pc = position_[static_cast<std::size_t>(b.col * block_ + cc)];
                if (pr < free_count_ && pc < free_count_) entries.emplace_back(pr, pc, 1.0);
            }
    sparse_.resize(free_count_, free_count_);
    sparse_.setFromTriplets(entries.begin(), entries.end());
    sparse_.makeCompressed();
    const int* outer = sparse_.outerIndexPtr();
    const int* inner = sparse_.innerIndexPtr();
    for (Block& b : blocks_) {
        b.sparse_slot.assign(static_cast<std::size_t>(block_ * block_), -1);
        for (int cc = 0; cc < block_; ++cc)
            for (int rr = 0; rr < block_; ++rr) {
                const int pr = position_[static_cast<std::size_t>(b.row * block_ + rr)];
                const int pc = position_[static_cast<std::size_t>(b.col * block_ + cc)];
                if (pr >= free_count_ || pc >= free_count_) continue;
                const int* at = std::lower_bound(inner + outer[pc], inner + outer[pc + 1], pr);
                b.sparse_slot[static_cast<std::size_t>(cc * block_ + rr)] =
                    static_cast<int>(at - inner);
            }
    }
    sparse_lu_.analyzePattern(sparse_);
}

void HarmonicJacobian::scatter_sparse() {
    double* values = sparse_.valuePtr();
    for (const Block& b : blocks_) {
        const double* v = b.values.data();  // column order, as the slots
        for (std::size_t e = 0; e < b.sparse_slot.size(); ++e)
            if (b.sparse_slot[e] >= 0) values[b.sparse_slot[e]] = v[e];
    }
}

bool HarmonicJacobian::solve(const Eigen::Ref<const Eigen::VectorXd>& rhs_free,
                             const Eigen::Ref<const Eigen::VectorXd>& dx_held,
                             Eigen::Ref<Eigen::VectorXd> dx_free) {
    // The held unknowns' steps enter through the free rows of their columns.
    rhs_ = rhs_free;
    for (const Block& b : blocks_)
        for (int cc = 0; cc < block_; ++cc) {
            const int pc = position_[static_cast<std::size_t>(b.col * block_ + cc)];
            if (pc < free_count_) continue;
            const double step = dx_held(pc - free_count_);
            if (step == 0.0) continue;
            for (int rr = 0; rr < block_; ++rr) {
                const int pr = position_[static_cast<std::size_t>(b.row * block_ + rr)];
                if (pr < free_count_) rhs_(pr) -= b.values(rr, cc) * step;
            }
        }
    krylov_steps_ = 0;
    if (solver_ == Solver::kKrylov) {
        // The last factorization serves while GMRES on it converges within
        // its few steps; otherwise the present Jacobian is factored.
        if (!(lu_ready_ && gmres(dx_free))) {
            scatter_dense();
            lu_ready_ = lu_.compute(dense_);
            if (!lu_ready_) return false;
            lu_.solve(rhs_, dx_free);
        } else if (krylov_steps_ > kStaleFactorizationSteps) {
            lu_ready_ = false;
        }
    } else if (solver_ == Solver::kSparseLu) {
        if (structure_changed_) build_sparse_structure();
        structure_changed_ = false;
        scatter_sparse();
        sparse_lu_.factorize(sparse_);
        if (sparse_lu_.info() != Eigen::Success) return false;
        dx_free = sparse_lu_.solve(rhs_);
    } else {
        scatter_dense();
        if (!lu_.compute(dense_)) return false;
        lu_.solve(rhs_, dx_free);
    }
    return dx_free.allFinite();
}

// ---------------------------------------------------------------------------
// Krylov solution
// ---------------------------------------------------------------------------

void HarmonicJacobian::multiply_free(const Eigen::VectorXd& in, Eigen::VectorXd& out) const {
    out.setZero();
    for (const Block& b : blocks_) {
        const int row_start = free_start_[static_cast<std::size_t>(b.row)];
        const int col_start = free_start_[static_cast<std::size_t>(b.col)];
        if (row_start >= 0 && col_start >= 0) {
            out.segment(row_start, block_).noalias() += b.values * in.segment(col_start, block_);
            continue;
        }
        for (int cc = 0; cc < block_; ++cc) {
            const int pc = position_[static_cast<std::size_t>(b.col * block_ + cc)];
            if (pc >= free_count_) continue;
            const double v = in(pc);
            if (v == 0.0) continue;
            const int* rows = position_.data() + b.row * block_;
            const double* column = b.values.data() + static_cast<std::ptrdiff_t>(cc) * block_;
            for (int rr = 0; rr < block_; ++rr)
                if (rows[rr] < free_count_) out(rows[rr]) += column[rr] * v;
        }
    }
}

// GMRES with right preconditioning by the last factorization on
// J_ff x = rhs_, from x = 0, one cycle of at most kKrylovSteps steps. False
// when the residual does not reach the tolerance.
bool HarmonicJacobian::gmres(Eigen::Ref<Eigen::VectorXd> x) {
    const double beta = rhs_.norm();
    const double target = kKrylovTolerance * beta;
    if (!(beta > 0.0) || !std::isfinite(beta)) return false;
    basis_.col(0) = rhs_ / beta;
    krylov_rhs_.setZero();
    krylov_rhs_(0) = beta;
    int steps = 0;
    bool reached = false;
    for (int j = 0; j < kKrylovSteps && !reached; ++j) {
        work2_ = basis_.col(j);
        lu_.solve(work2_, work_);
        multiply_free(work_, work2_);
        ++krylov_steps_;
        // Modified Gram-Schmidt, twice for a basis orthogonal to rounding.
        for (int i = 0; i <= j; ++i) hessenberg_(i, j) = 0.0;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i <= j; ++i) {
                const double h = basis_.col(i).dot(work2_);
                hessenberg_(i, j) += h;
                work2_ -= h * basis_.col(i);
            }
        const double next = work2_.norm();
        hessenberg_(j + 1, j) = next;
        if (next > 0.0) basis_.col(j + 1) = work2_ / next;
        for (int i = 0; i < j; ++i) {
            const double a = hessenberg_(i, j);
            const double b = hessenberg_(i + 1, j);
            hessenberg_(i, j) = givens_c_(i) * a + givens_s_(i) * b;
            hessenberg_(i + 1, j) = -givens_s_(i) * a + givens_c_(i) * b;
        }
        const double a = hessenberg_(j, j);
        const double b = hessenberg_(j + 1, j);
        const double r = std::hypot(a, b);
        if (!(r > 0.0) || !std::isfinite(r)) return false;
        givens_c_(j) = a / r;
        givens_s_(j) = b / r;
        hessenberg_(j, j) = r;
        hessenberg_(j + 1, j) = 0.0;
        krylov_rhs_(j + 1) = -givens_s_(j) * krylov_rhs_(j);
        krylov_rhs_(j) = givens_c_(j) * krylov_rhs_(j);
        steps = j + 1;
        reached = std::abs(krylov_rhs_(j + 1)) <= target || next == 0.0;
    }
    if (!reached) return false;
    // y from the triangular system, x = M^-1 (V y).
    for (int i = steps - 1; i >= 0; --i) {
        double sum = krylov_rhs_(i);
        for (int l = i + 1; l < steps; ++l) sum -= hessenberg_(i, l) * krylov_y_(l);
        krylov_y_(i) = sum / hessenberg_(i, i);
    }
    work2_.noalias() = basis_.leftCols(steps) * krylov_y_.head(steps);
    lu_.solve(work2_, x);
    // The true residual, against the drift of the recurrence.
    work_ = x;
    multiply_free(work_, work2_);
    work2_ -= rhs_;
    return work2_.allFinite() && work2_.norm() <= target;
}

}  // namespace sim::bench
