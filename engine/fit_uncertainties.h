// fit_uncertainties.h: uncertainties of a fit from the Jacobian of its
// residuals at a point: covariance s^2 (J^T J)^-1, s^2 = SSR / dof.
#pragma once

#include <vector>

#include "fit_problem.h"

namespace engine {

// Column i of the Jacobian of the residuals at x: central differences of a
// ten-thousandth of the range, one-sided at a bound.
std::vector<double> jacobian_column(Problem& p, std::vector<double> x, std::size_t i, bool coarse = false);

// (J^T J)^-1 for the columns J (one per parameter); empty when J^T J is not
// positive definite.
std::vector<std::vector<double>> inverse_normal(const std::vector<std::vector<double>>& J);

// Standard uncertainties at x as fractions of each range, from the Jacobian
// on the chosen grid; empty when J^T J is singular.
std::vector<double> unit_uncertainties(Problem& p, const std::vector<double>& x, bool coarse);

// Standard uncertainties and correlations at x, s2 the residuals' variance;
// NaN throughout where J^T J is singular.
struct ParameterErrors {
    std::vector<double> sigma;
    std::vector<std::vector<double>> correlation;
};
ParameterErrors parameter_errors(Problem& p, const std::vector<double>& x, double s2);

}  // namespace engine
