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

// What the parameters set: the model and the shift of its field axis.
struct ModelPoint {
    PowderInput powder;
    double field_offset = 0.0;  // gauss: the model's spectrum S(B - field_offset) is compared at B
    std::vector<Component> added;  // the species beside the triplet
    // The pair model's B, frame, J and separation (pair.a unused: A is
    // powder.triplet) and whether B's D, E and g are A's.
    TripletPair pair;
    std::array<bool, 3> b_follows{false, false, false};
    // The parameters varied per spectrum: spectrum k's (name, value) pairs.
    std::vector<std::vector<std::pair<std::string, double>>> per_spectrum;
    // The model of spectrum k: this one with spectrum k's own values.
    ModelPoint in_spectrum(std::size_t k) const;
    // The pair with A and the B values that follow A's.
    TripletPair pair_of() const;
};

struct FitParameter {
    std::string name;              // as the result names it: "width", "radical.g", per spectrum "width[2]"
    std::string unit;              // "cm^-1", "G", "" ...
    double start = 0.0;
    std::array<double, 2> bounds{0.0, 0.0};
    std::string parameter;         // the model's name ("width"); set by parameter_table
    long spectrum = -1;            // the spectrum (0-based) a per-spectrum value belongs to; -1 shared

    // Unit coordinate u in [0, 1] over the bounds, and back.
    double value(double u) const { return bounds[0] + u * (bounds[1] - bounds[0]); }
    double unit_of(double x) const { return (x - bounds[0]) / (bounds[1] - bounds[0]); }
    // Within 1e-6 of the range from a bound.
    bool at_bound(double x) const;
};

struct ParameterTable {
    std::vector<FitParameter> rows;   // in the order --vary names them
    bool linear_populations = false;  // --vary populations: linear unknowns, no rows

    std::size_t size() const { return rows.size(); }
    std::vector<std::string> names() const;
    std::vector<double> starts() const;
    // Values at unit coordinates u (clamped to the cube), and unit coordinates of values.
    std::vector<double> values(const double* u) const;
    std::vector<double> unit_coordinates(const std::vector<double>& x) const;
    // The model with the parameters set to x (one value per row).
    ModelPoint point_at(const ModelPoint& base, const std::vector<double>& x) const;
};

// The varied parameters of `in` with their bounds, checked: names known and
// not repeated, bounds that hold their start and stay where the model is
// defined. Messages name --vary and --bounds.
ParameterTable parameter_table(const FitInput& in);

// The model the fit starts from: the input's, its populations zero-field
// when they are fitted linearly and the input gives none.
ModelPoint start_point(const FitInput& in);

// A parameter's value in a model, and the model with it set.
double get_parameter(const ModelPoint& point, const std::string& name);
void set_parameter(ModelPoint& point, const std::string& name, double value);

}  // namespace engine
