#include "bench/harmonic_jacobian.h"

#include <algorithm>

namespace sim::bench {

namespace {

// Place of the real and imaginary part of harmonic h in a node's block.
int real_slot(int h) { return h == 0 ? 0 : 2 * h - 1; }
int imag_slot(int h) { return 2 * h; }

}  // namespace

void HarmonicJacobian::configure(int nodes, int harmonics, const std::vector<int>& position,
                                 int free_count, Solver solver) {
    nodes_ = nodes;
    k_ = harmonics;
    block_ = 2 * harmonics + 1;
    free_count_ = free_count;
    solver_ = solver;
    position_ = position;
    pair_index_.assign(static_cast<std::size_t>(nodes * nodes), -1);
    blocks_.clear();
    blocks_.reserve(static_cast<std::size_t>(nodes * nodes));
    structure_changed_ = true;
    rhs_.resize(free_count);
    if (solver == Solver::kDenseLu) {
        dense_.resize(free_count, free_count);
        lu_ = Eigen::PartialPivLU<Eigen::MatrixXd>(free_count);
    }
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
        const std::complex<double> rot = sign * std::polar(1.0, -l * theta);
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
    if (solver_ == Solver::kSparseLu) {
        if (structure_changed_) build_sparse_structure();
        structure_changed_ = false;
        scatter_sparse();
        sparse_lu_.factorize(sparse_);
        if (sparse_lu_.info() != Eigen::Success) return false;
        dx_free = sparse_lu_.solve(rhs_);
    } else {
        scatter_dense();
        lu_.compute(dense_);
        dx_free.noalias() = lu_.solve(rhs_);
    }
    return dx_free.allFinite();
}

}  // namespace sim::bench
