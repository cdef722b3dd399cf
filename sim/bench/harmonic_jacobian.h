// The Newton system of harmonic balance, kept as blocks: one dense real
// (2K+1) x (2K+1) block for every pair of nodes that the device or the
// network couples (rows: the equations of a node, columns: the Fourier
// coefficients of a node's unknown), and its solution for the free
// coefficients. The pairs form the structure; it only grows (a pair the
// device starts to couple mid-sweep joins it), so after the first iterations
// assembling and solving allocate nothing.
//
// Coefficients of a node are ordered DC, Re 1, Im 1, Re 2, Im 2, ...; a
// position table maps (node, coefficient) to the unknown's place in the
// system, the free unknowns first.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <complex>
#include <vector>

namespace sim::bench {

// Dense LU with partial pivoting, blocked in panels and tiles small enough
// that the matrix products inside keep their packing buffers on the stack:
// with storage sized once, a factorization allocates nothing at any size
// (a plain blocked LU packs into the heap from a few hundred unknowns).
class TiledLu {
public:
    void resize(int n);
    // False when a pivot is zero or not finite.
    bool compute(const Eigen::MatrixXd& a);
    // x = A^-1 b; x may be b.
    void solve(const Eigen::Ref<const Eigen::VectorXd>& b, Eigen::Ref<Eigen::VectorXd> x) const;

private:
    Eigen::MatrixXd lu_;
    std::vector<int> pivot_;  // row exchanged with row k at step k
};

class HarmonicJacobian {
public:
    // kKrylov: GMRES on the free block, right-preconditioned by the dense LU
    // of an earlier Jacobian, which is refreshed when GMRES would take more
    // than a few steps; all storage sized by configure, so no solve
    // allocates at any K.
    enum class Solver { kDenseLu, kSparseLu, kKrylov };

    // Sets the shape: `nodes` nodes, `harmonics` K, the position of every
    // (node, coefficient) pair (node-major, 2K+1 per node), the number of
    // free unknowns, and the factorization to use. Drops the structure.
    void configure(int nodes, int harmonics, const std::vector<int>& position, int free_count,
                   Solver solver);

    // Adds the pair (row node, column node) to the structure; a no-op when
    // it is in already.
    void include(int row, int col);
    bool contains(int row, int col) const { return pair_index_[pair(row, col)] >= 0; }

    // Zeroes every block of the structure (at the start of an assembly).
    void clear();

    // Adds the real form of the harmonic-domain convolution block
    //   dF_k/dX_l = sign · (S_{k-l} e^{-j l theta} + j k omega C_{k-l})
    // for the pair (row, col); `s` and `c` point at the two-sided
    // coefficient 0 of a spectrum valid from -2K to 2K (`c` may be null).
    // The unknown's negative harmonics are the conjugates of the positive
    // ones, hence the pairs (l, -l).
    void add_convolution(int row, int col, const std::complex<double>* s,
                         const std::complex<double>* c, double omega, double theta, double sign);

    // Adds a linear admittance y between the pair at harmonic h alone.
    void add_admittance(int row, int col, int harmonic, std::complex<double> y);

    // Solves J_ff dx_f = rhs_f - J_fh dx_h for the free unknowns, where
    // dx_h are the held unknowns' steps. False when the matrix is singular.
    bool solve(const Eigen::Ref<const Eigen::VectorXd>& rhs_free,
               const Eigen::Ref<const Eigen::VectorXd>& dx_held, Eigen::Ref<Eigen::VectorXd> dx_free);

    // The free block as a dense matrix (benchmarks compare factorizations).
    const Eigen::MatrixXd& dense_free();
    int free_count() const { return free_count_; }

    // GMRES steps taken by the last solve (0 for the LU solvers).
    int krylov_steps() const { return krylov_steps_; }

private:
    int pair(int row, int col) const { return row * nodes_ + col; }
    void configure_krylov();
    void multiply_free(const Eigen::VectorXd& in, Eigen::VectorXd& out) const;
    bool gmres(Eigen::Ref<Eigen::VectorXd> x);
    void scatter_dense();
    void build_sparse_structure();
    void scatter_sparse();

    int nodes_ = 0;
    int k_ = 0;
    int block_ = 0;
    int free_count_ = 0;
    Solver solver_ = Solver::kDenseLu;
    std::vector<int> position_;
    // Per node: the position of its first coefficient when all of them are
    // free and consecutive (the block then multiplies as one piece), else -1.
    std::vector<int> free_start_;
    std::vector<int> pair_index_;  // pair -> index into blocks_, or -1
    struct Block {
        int row = 0, col = 0;
        Eigen::MatrixXd values;
        std::vector<int> sparse_slot;  // value index of every entry in the sparse matrix, -1: not free
    };
    std::vector<Block> blocks_;
    bool structure_changed_ = true;

    Eigen::VectorXd rhs_;
    Eigen::MatrixXd dense_;
    TiledLu lu_;
    Eigen::SparseMatrix<double> sparse_;
    Eigen::SparseLU<Eigen::SparseMatrix<double>> sparse_lu_;

    // Krylov solver: whether lu_ holds a factorization, the Krylov basis,
    // the Hessenberg matrix and its Givens rotations.
    bool lu_ready_ = false;
    Eigen::MatrixXd basis_;
    Eigen::MatrixXd hessenberg_;
    Eigen::VectorXd givens_c_, givens_s_, krylov_rhs_, krylov_y_;
    Eigen::VectorXd work_, work2_;
    int krylov_steps_ = 0;
};

}  // namespace sim::bench
