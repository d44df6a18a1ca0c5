// fit_report.h: a fit's result as text, CSV or JSON, and its curves as a table.
#pragma once

#include <iosfwd>
#include <string>

#include "fit.h"
#include "fit_kinetics.h"
#include "fit_over_time.h"
#include "table.h"

namespace io {

// The report: each parameter with its standard uncertainty and 95 % interval,
// the correlation matrix, rmsd, evaluations and time.
//   text  for people: aligned, with the header as '#' lines first, each
//         value rounded to show its uncertainty with two significant digits;
//   csv   one row per parameter (parameter, unit, value, uncertainty,
//         ci95_low, ci95_high, start, bound_low, bound_high, at_bound and a
//         correlation column per parameter), the rest as '#' lines;
//   json  {"tripletsim": {...}} and the members of fit_json.
// With several spectra or added species, text and CSV list each spectrum's
// frequency, harmonic, rmsd and linear unknowns too.
// A number that is not finite (an uncertainty where J^T J is singular) is
// "nan" in text and CSV and null in JSON.
void write_fit_report(std::ostream& out, const engine::FitResult& result, Format format, const Header& header);

// The one shape of a fit's result, for the report, the page's API and the
// module: {"status", "status_detail", "undetermined", "parameters": {"D":
// {"value", "unit", "uncertainty", "ci95": [lo, hi], "start", "bounds": [lo,
// hi], "at_bound"}, ...}, "correlation": {"names", "matrix"}, "rmsd",
// "points", "degrees_of_freedom", "t_quantile", "scale", "baseline",
// "spectra": [{"name", "frequency_MHz", "harmonic", "points", "rmsd",
// "linear": {"scale": ..., "baseline t^0": ...}, and its curves}],
// "populations" (null unless fitted), "interpolated",
// "orientations", "evaluations", "coarse_evaluations", "seconds", and the
// curves "field", "data", "fit", "residual", "masked"}.
Json fit_json(const engine::FitResult& result);

// The fit over time: the shared parameters as write_fit_report writes them,
// then the status; JSON adds "status" and "slices", one entry per slice with
// "time_ns", "times" (averaged), "differences" (scale (px - pz), scale (py -
// pz)), their "uncertainties" and the slice's residual "rms".
// With kinetics: text adds its status, parameters and ratios (px, py, pz)
// after the slices' line; CSV puts them in the one parameter table
// ("kinetics.kx", ..., "kinetics.px"); JSON adds "kinetics": "model",
// "fitted_to", "status", "status_detail", "undetermined", "parameters" and
// "correlation" as fit_json writes them, "ratios" ({"px": {value,
// uncertainty, ci95}, ...}), "scale", "chi2", "rmsd", "points",
// "degrees_of_freedom", "t_quantile", "model_differences" (per slice) and
// "note".
void write_over_time_report(std::ostream& out, const engine::OverTimeResult& result, Format format,
                            const Header& header, const engine::KineticFit* kinetics = nullptr);

// The "kinetics" member of write_over_time_report's JSON, for the module too.
Json kinetics_json(const engine::KineticFit& kinetics);

// The population trajectories: time_ns, difference_xz, difference_xz_sigma,
// difference_yz, difference_yz_sigma, times, rms; with kinetics the model's
// model_xz and model_yz.
Table trajectory_table(const engine::OverTimeResult& result, const engine::KineticFit* kinetics = nullptr);

// The result in the units a user asked for, for the writers, which print
// what they are given: the field axis and every parameter in gauss in
// `unit`, and every parameter in cm^-1 in zfs.first (its values, uncertainty,
// interval, start and bounds).
engine::FitResult in_units(engine::FitResult result, FieldUnit unit, ZfsStyle zfs);

// v to the decimal places that show the uncertainty u with two significant
// digits (all digits when u is not a positive finite number), for people.
std::string to_uncertainty(double v, double u);

// The curves over the window: field_G (or field_mT), data, fit, residual,
// masked (0 or 1); with several spectra all of them, one after another, and
// a column spectrum (1, 2, ...).
Table fit_curve_table(const engine::FitResult& result, FieldUnit unit = kGauss);

}  // namespace io
