// fit_uncertainties.h: uncertainties of a fit from the Jacobian of its
// fitted curves at a point, in all its unknowns: the nonlinear parameters
// (central differences with the linear coefficients held) and every
// dataset's linear coefficients (their columns).
//
// The Jacobian is scaled to natural units, each parameter by the width of
// its box and each linear coefficient by the size that makes its column as
// large as the data, and decomposed by SVD. A direction whose standard
// uncertainty exceeds its natural unit (the data do not fix it within the
// box), or whose singular value is negligible, is undetermined: the
// parameters that make it up are named (one, or a combination) and left out,
// and the covariance s^2 (J^T J)^-1 of the rest is taken again without them,
// so they keep finite intervals.
#pragma once

#include <string>
#include <vector>

#include "fit_problem.h"

namespace engine {

struct ParameterErrors {
    // The unknowns: the nonlinear parameters, then each dataset's linear
    // coefficients not held at zero (named as their columns).
    std::vector<std::string> names;
    std::vector<double> values;
    std::vector<double> sigma;                     // NaN for the undetermined
    std::vector<std::vector<double>> covariance;   // NaN in the rows and columns of the undetermined
    std::vector<std::vector<double>> correlation;
    std::vector<std::string> undetermined;         // "E-strain", or "combination of D, E"
    std::vector<bool> left_out;                    // per unknown
    double ssr = 0.0;
    long dof = 0;                                  // points less unknowns
};

// The errors at parameters x, on the requested grid or the coarse one.
ParameterErrors parameter_errors(Problem& p, const std::vector<double>& x, bool coarse = false);

}  // namespace engine
