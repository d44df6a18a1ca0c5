// fit_problem.h: what a fit minimises, as the stages and the uncertainties
// see it: the model at a point of the parameter table, resampled onto the
// data's points, with the linear unknowns solved at every evaluation.
#pragma once

#include <string>
#include <vector>

#include "fit_parameters.h"

namespace engine {

// The data points a fit uses: those inside the window, less the masked.
struct Window {
    long first = 0, count = 0;    // data points in the window
    std::vector<bool> masked;     // per window point
    long used = 0;                // unmasked points
    bool equally_spaced = true;
};

// The window and mask of `in` over its data; refuses a window that holds
// fewer than two points (--bmin, --bmax).
Window window_of(const FitInput& in);

// At least one degree of freedom beyond the parameters, scale and baseline;
// the message names --mask when a mask is given, DATA otherwise.
void check_enough_points(const Window& w, std::size_t parameters, int baseline, bool masked);

// The simulation `sim` over bmin..bmax (equally spaced) onto the window's
// data fields: dlltesmaro when the data are equally spaced, linear
// interpolation otherwise.
std::vector<double> onto_data(const Exports& lib, const std::vector<double>& sim, double bmin, double bmax,
                              const std::vector<double>& field, const Window& w);

// The linear unknowns at one evaluation: the scale (>= 0) of the model and
// the baseline's coefficients of t^0..t^order, t the field mapped to [-1, 1].
struct LinearFit {
    double scale = 0.0;
    std::vector<double> baseline;
    double ssr = 0.0;
};

// The best scale and baseline for model values m against data y at the used
// points, t their mapped fields.
LinearFit linear_terms(const std::vector<double>& m, const std::vector<double>& y, const std::vector<double>& t,
                       int order);

class Problem {
public:
    // Checks the parameters, window and points; throws InputError.
    Problem(const Exports& lib, const FitInput& in, const Progress& progress);

    const ParameterTable& parameters() const { return table_; }
    std::size_t size() const { return table_.size(); }
    const Window& window() const { return window_; }
    long evaluations = 0, coarse_evaluations = 0, budget = 1;

    // The model on the window's points (masked ones too) at parameters x:
    // on the requested grid, or on the coarse one (the rough one while
    // smoothing).
    std::vector<double> model_at(const std::vector<double>& x, bool coarse);
    // The linear unknowns for a model from model_at.
    LinearFit solve(const std::vector<double>& model_all) const;
    // The residuals y - fit at the used points.
    std::vector<double> residuals(const std::vector<double>& x, bool coarse = false);
    // SSR relative to the data's sum of squares, at unit coordinates u; with
    // smoothing, of the smoothed model against the smoothed data.
    double objective(const double* u, bool coarse);

    // Both model and data convolved with a Gaussian of standard deviation
    // sigma (gauss) from now on; 0 ends it.
    void set_smoothing(double sigma);
    double window_width() const { return bmax_ - bmin_; }
    double t_of(double b) const { return 2.0 * (b - bmin_) / (bmax_ - bmin_) - 1.0; }
    long used_count() const { return static_cast<long>(y_.size()); }

private:
    std::vector<double> used(const std::vector<double>& all) const;
    std::vector<double> smooth(const std::vector<double>& a) const;

    const Exports& lib_;
    const FitInput& in_;
    const Progress& progress_;
    ParameterTable table_;
    Window window_;
    double bmin_ = 0.0, bmax_ = 0.0, y_norm_ = 0.0, y_smooth_norm_ = 1.0;
    std::vector<double> y_, t_, sim_field_, kernel_, y_smooth_;
    PowderInput base_;
    OctantGrid rough_grid_, coarse_grid_, fine_grid_;
};

}  // namespace engine
