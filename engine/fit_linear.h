// fit_linear.h: the linear unknowns of a fit, solved at every evaluation.
//
// For fixed nonlinear parameters the fitted curve of one dataset is
//   fit = sum_j c_j column_j,
// the columns being what the model gives at that point (the spectrum whose
// scale is fitted, or the spectra of single populations whose signed
// differences are fitted, or any other component added linearly) followed by
// the dataset's baseline columns. The coefficients c minimise the sum of
// squares over the dataset's used points; a column marked non_negative keeps
// c_j >= 0. Every column carries its own name, so a caller adds unknowns by
// adding columns and reads them back by position.
#pragma once

#include <string>
#include <vector>

namespace engine {

struct LinearColumn {
    std::string name;            // as the result names the coefficient: "scale", "Px-Pz", "baseline t^1"
    std::vector<double> values;  // at the dataset's used points
    bool non_negative = false;
};

struct LinearSolution {
    std::vector<double> coefficients;  // one per column; 0 for a column the data do not fix
    std::vector<bool> held_at_zero;    // non-negative columns whose best value is 0
    double ssr = 0.0;                  // sum of squared residuals at the solution
    long rank = 0;                     // numerical rank of the free columns
};

// Least squares of y over the columns by column-pivoting Householder QR on
// unit-norm columns (never the normal equations). With non-negative columns
// whose free optimum is negative, every choice of them held at 0 is solved
// and the best feasible one kept (exact; at most 8 such columns). A column
// that is zero, or a combination of the others, gets coefficient 0.
LinearSolution solve_linear(const std::vector<LinearColumn>& columns, const std::vector<double>& y);

// The baseline's columns t^0 .. t^order at mapped fields t in [-1, 1];
// none for order -1.
std::vector<LinearColumn> baseline_columns(const std::vector<double>& t, int order);

// sum_j c_j column_j over `points` points.
std::vector<double> combine(const std::vector<LinearColumn>& columns, const std::vector<double>& c,
                            std::size_t points);

// (C^T C)^-1 for the columns C (each over the same points), by Cholesky;
// empty when C^T C is not positive definite.
std::vector<std::vector<double>> inverse_normal(const std::vector<std::vector<double>>& C);

}  // namespace engine
