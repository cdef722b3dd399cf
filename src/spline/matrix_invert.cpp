// Dense matrix routines of the tricubic fit: Gauss-Jordan inversion in place
// with complete pivoting, and the plain matrix product.
#include <cmath>

#include "spline/spline3d.h"
#include "support/tracked_alloc.h"

namespace velka {
namespace {

inline double& at(double* m, int row_length, int r, int c) { return m[r * row_length + c]; }

// Exchanges rows r1 and r2; the values moved into row r2 change sign.
void swap_rows_negating_second(double* a, int ar, int n, int r1, int r2) {
    for (int j = 0; j < n; ++j) {
        const double hold = -at(a, ar, r1, j);
        at(a, ar, r1, j) = at(a, ar, r2, j);
        at(a, ar, r2, j) = hold;
    }
}

// Exchanges columns c1 and c2; the values moved into column c2 change sign.
void swap_columns_negating_second(double* a, int ar, int n, int c1, int c2) {
    for (int i = 0; i < n; ++i) {
        const double hold = -at(a, ar, i, c1);
        at(a, ar, i, c1) = at(a, ar, i, c2);
        at(a, ar, i, c2) = hold;
    }
}

}  // namespace

bool matrix_invert(const double* src, int src_row, double* a, int ar, int n, double* det) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) at(a, ar, i, j) = src[i * src_row + j];
    double d = 1.0;
    const int bytes = n > 0 ? n * static_cast<int>(sizeof(int)) : 0;
    int* pivot_row = bytes ? static_cast<int*>(g_malloc(bytes)) : nullptr;
    int* pivot_col = bytes ? static_cast<int*>(g_malloc(bytes)) : nullptr;
    auto release = [&] {
        if (pivot_row) g_free(pivot_row);
        if (pivot_col) g_free(pivot_col);
    };
    if (n > 0 && (!pivot_row || !pivot_col)) {
        release();
        if (det) *det = 0.0;
        return false;
    }

    for (int k = 0; k < n; ++k) {
        // Largest magnitude of the remaining block; the first one met wins ties.
        int lk = k, ck = k;
        double pivot = at(a, ar, k, k);
        for (int i = k; i < n; ++i)
            for (int j = k; j < n; ++j)
                if (std::fabs(at(a, ar, i, j)) > std::fabs(pivot)) {
                    pivot = at(a, ar, i, j);
                    lk = i;
                    ck = j;
                }
        pivot_row[k] = lk;
        pivot_col[k] = ck;
        if (pivot == 0.0) {
            d = 0.0;
            if (det) *det = d;
            release();
            return false;
        }
        if (lk > k) swap_rows_negating_second(a, ar, n, k, lk);
        if (ck > k) swap_columns_negating_second(a, ar, n, k, ck);

        for (int i = 0; i < n; ++i)
            if (i != k) at(a, ar, i, k) /= -pivot;
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            const double aik = at(a, ar, i, k);
            for (int j = 0; j < n; ++j)
                if (j != k) at(a, ar, i, j) += aik * at(a, ar, k, j);
        }
        for (int j = 0; j < n; ++j)
            if (j != k) at(a, ar, k, j) /= pivot;
        d *= pivot;
        at(a, ar, k, k) = 1.0 / pivot;
    }

    // Undo the interchanges in reverse order: a row exchange of the
    // elimination becomes a column exchange of the inverse and vice versa.
    for (int k = n - 2; k >= 0; --k) {
        const int lk = pivot_row[k], ck = pivot_col[k];
        if (lk > k) {
            for (int i = 0; i < n; ++i) {
                const double hold = at(a, ar, i, k);
                at(a, ar, i, k) = -at(a, ar, i, lk);
                at(a, ar, i, lk) = hold;
            }
        }
        if (ck > k) {
            for (int j = 0; j < n; ++j) {
                const double hold = at(a, ar, k, j);
                at(a, ar, k, j) = -at(a, ar, ck, j);
                at(a, ar, ck, j) = hold;
            }
        }
    }
    if (det) *det = d;
    release();
    return true;
}

void matrix_multiply(const double* a, int a_row, const double* b, int b_row, double* c, int c_row,
                     int rows_a, int cols_a, int cols_b) {
    for (int r = 0; r < rows_a; ++r) {
        for (int col = 0; col < cols_b; ++col) {
            double sum = 0.0;
            for (int t = 0; t < cols_a; ++t) sum += a[r * a_row + t] * b[t * b_row + col];
            c[r * c_row + col] = sum;
        }
    }
}

}  // namespace velka
