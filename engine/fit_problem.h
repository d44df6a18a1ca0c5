// fit_problem.h: what a fit minimises, as the stages and the uncertainties
// see it: the model at a point of the parameter table, resampled onto each
// dataset's points, with the linear unknowns solved at every evaluation.
//
// The linear part is a list of columns per dataset (fit_linear.h): first the
// model's (model_columns: the triplet's scale, or its population
// differences), then the dataset's baseline. Another component that enters
// linearly (a second species' weight, its populations) adds its columns in
// model_columns; the stages, the uncertainties and the result read every
// column by name and need no change. Datasets that share the nonlinear
// parameters each hold their own points, baseline and linear unknowns; the
// objective sums their relative sums of squares.
#pragma once

#include <string>
#include <vector>

#include "fit_linear.h"
#include "fit_parameters.h"

namespace engine {

// The data points a fit uses: those inside the window, less the masked.
struct Window {
    long first = 0, count = 0;    // data points in the window
    std::vector<bool> masked;     // per window point
    long used = 0;                // unmasked points
    bool equally_spaced = true;
};

// The window bmin..bmax and the mask over the fields; refuses a window that
// holds fewer than two points (--bmin, --bmax; `name` names the spectrum when
// there are several, "" otherwise).
Window window_of(const std::vector<double>& field, double bmin, double bmax, const std::vector<FieldRange>& mask,
                 const std::string& name = "");
// The first spectrum's window.
Window window_of(const FitInput& in);

// Every spectrum of a fit as FitSpectrum: the first from the input's model and data, then the others.
std::vector<FitSpectrum> fit_spectra(const FitInput& in);

// At least one degree of freedom beyond the parameters and the linear
// unknowns; the message names --mask when a mask is given, DATA otherwise.
void check_enough_points(const Window& w, std::size_t parameters, std::size_t linear, bool masked);

// The model's linear unknowns (model_unknowns) plus the baseline's terms.
std::size_t linear_unknowns(const FitInput& in, const ParameterTable& table);

// The simulation `sim` over bmin..bmax (equally spaced) onto the window's
// data fields `field` (w.count of them): dlltesmaro when the data are
// equally spaced, linear interpolation otherwise.
std::vector<double> onto_data(const Exports& lib, const std::vector<double>& sim, double bmin, double bmax,
                              const std::vector<double>& field, const Window& w);

// One spectrum a fit compares with the model.
struct FitDataset {
    std::string name;
    SpectrumSettings settings;           // its frequency, detection and simulation points
    Window window;
    double bmin = 0.0, bmax = 0.0;       // the window's first and last data fields, G
    std::vector<double> field;           // the window's fields, masked ones too
    std::vector<double> data;            // the window's data, masked ones too
    std::vector<double> sim_field;       // the simulation's own axis over the window
    std::vector<double> y, t;            // used points: data, and fields mapped to [-1, 1]
    std::vector<LinearColumn> baseline;  // at the used points
    double y_norm = 1.0;                 // sum of y^2 (1 when that is 0)
    // While smoothing: the kernel (half of it, from the centre), the data
    // smoothed at the used points and its sum of squares.
    std::vector<double> kernel, y_smooth;
    double y_smooth_norm = 1.0;

    // Values at the window's points to those at the used points.
    std::vector<double> used(const std::vector<double>& window_values) const;
    // The kernel's weighted mean at every window point.
    std::vector<double> smooth(const std::vector<double>& window_values) const;
};

// The triplet's part of the linear columns: the spectrum with the model's
// own populations, fitted by a scale >= 0 (sets then holds the start's, and
// each evaluation uses the point's); or two spectra of single populations
// whose signed coefficients are differences from the reference population.
// The pair model's sets are pair_sets instead. Fitted populations name
// their kind, the populations and the one each coefficient belongs to (the
// reference has none).
struct TripletBasis {
    std::vector<Populations> sets;
    std::vector<PairPopulations> pair_sets;
    std::vector<std::string> names;  // of the coefficients: "scale", or "Px-Pz", "Py-Pz" ...
    bool non_negative = true;
    std::string kind;                              // "zero-field", "high-field", "quintet", "levels"
    std::vector<std::string> population_names;     // Px, Py, Pz ...
    std::vector<int> column_population;            // per coefficient, into population_names
};

// The linear unknowns the model brings: 1 (the scale), or the number of
// population differences (a triplet's 2, a pair's quintet 4 or levels 8).
std::size_t model_unknowns(const FitInput& in, const ParameterTable& table);

// One dataset at one point: its columns at the used points (the model's
// first, model_columns of them, then the baseline's) and their solution.
struct Evaluation {
    std::vector<LinearColumn> columns;
    std::size_t model_columns = 0;
    LinearSolution linear;
};

class Problem {
public:
    // Checks the parameters, window and points; throws InputError.
    Problem(const Exports& lib, const FitInput& in, const Progress& progress);

    const ParameterTable& parameters() const { return table_; }
    const TripletBasis& basis() const { return basis_; }
    std::size_t size() const { return table_.size(); }
    const std::vector<FitDataset>& datasets() const { return datasets_; }
    long evaluations = 0, coarse_evaluations = 0, budget = 1;

    // The model at parameters x (and at any point, for the mirror).
    ModelPoint point_at(const std::vector<double>& x) const { return table_.point_at(start_, x); }
    // The model's columns over dataset d's window points (masked ones too):
    // on the requested grid, or the coarse one (the rough one while smoothing).
    std::vector<LinearColumn> model_columns(const ModelPoint& point, bool coarse, std::size_t d);
    // Every dataset evaluated and solved at a point.
    std::vector<Evaluation> evaluate(const ModelPoint& point, bool coarse);
    // The fitted curves at the used points of every dataset, one after
    // another, with the linear coefficients held at c (one list per dataset).
    std::vector<double> fitted(const ModelPoint& point, const std::vector<std::vector<double>>& c, bool coarse);
    // Relative sum of squares at unit coordinates u: each dataset's SSR over
    // its sum of y^2, summed; while smoothing, of the smoothed model against
    // the smoothed data.
    double objective(const double* u, bool coarse);

    // Both model and data convolved with a Gaussian of standard deviation
    // sigma (gauss) from now on; 0 ends it.
    void set_smoothing(double sigma);
    // Width of the first dataset's window, G.
    double window_width() const { return datasets_[0].bmax - datasets_[0].bmin; }
    long used_count() const;

private:
    // Counts one spectrum computed, tells progress, stops when cancelled.
    void count_evaluation(bool coarse);
    // Every dataset's model columns, side by side.
    std::vector<std::vector<LinearColumn>> all_model_columns(const ModelPoint& point, bool coarse);
    std::vector<LinearColumn> columns_of(const ModelPoint& point, bool coarse, std::size_t di, int threads);

    const Exports& lib_;
    const FitInput& in_;
    const Progress& progress_;
    ParameterTable table_;
    TripletBasis basis_;
    ModelPoint start_;
    std::vector<FitDataset> datasets_;
    OctantGrid rough_grid_, coarse_grid_, fine_grid_;
    long rough_count_ = 0, coarse_count_ = 0, fine_count_ = 0;  // their orientations, for the pair's own grid
};

}  // namespace engine
