// fit_parameters.h: the one table of a fit's nonlinear parameters.
//
// Every step of the fit reads this table: the problem sets the model from
// it, the stages search the unit cube it spans, the uncertainties scale
// their differences by its ranges and the result takes its names, units,
// starts and bounds from it. A parameter is added once, as a row of the
// kinds in fit_parameters.cpp with its getter and setter.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fit.h"

namespace engine {

struct FitParameter {
    std::string name;              // as the result names it
    std::string unit;              // "cm^-1", "G", "" ...
    double start = 0.0;
    std::array<double, 2> bounds{0.0, 0.0};

    // Unit coordinate u in [0, 1] over the bounds, and back.
    double value(double u) const { return bounds[0] + u * (bounds[1] - bounds[0]); }
    double unit_of(double x) const { return (x - bounds[0]) / (bounds[1] - bounds[0]); }
    // Within 1e-6 of the range from a bound.
    bool at_bound(double x) const;
};

struct ParameterTable {
    std::vector<FitParameter> rows;  // in the order --vary names them
    std::string normalisation;       // how populations varied as parameters are pinned, or ""

    std::size_t size() const { return rows.size(); }
    std::vector<std::string> names() const;
    std::vector<double> starts() const;
    // Values at unit coordinates u (clamped to the cube), and unit coordinates of values.
    std::vector<double> values(const double* u) const;
    std::vector<double> unit_coordinates(const std::vector<double>& x) const;
    // The model with the parameters set to x (one value per row).
    PowderInput model_at(const PowderInput& base, const std::vector<double>& x) const;
};

// The varied parameters of `in` with their bounds, checked: names known and
// not repeated, bounds that hold their start and stay where the model is
// defined. Messages name --vary and --bounds.
ParameterTable parameter_table(const FitInput& in);

// A parameter's value in a model, and the model with it set.
double get_parameter(const PowderInput& in, const std::string& name);
void set_parameter(PowderInput& in, const std::string& name, double value);

}  // namespace engine
