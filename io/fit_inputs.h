// fit_inputs.h: the options of a fit, by name, turned into engine::FitInput.
// The command line, the Python module and the page's server share them: they
// read the data with read_fit_data and the rest with read_fit.
#pragma once

#include <string>
#include <vector>

#include "fit.h"
#include "fit_kinetics.h"
#include "fit_over_time.h"
#include "inputs.h"
#include "measured.h"

namespace io {

// The model's options: the powder command's, with the fit's defaults (the
// data's frequency and field range, orientations 2000, points from the
// data), and the direction of a single crystal (dir, theta, phi).
const std::vector<Option>& fit_model_options();
// vary, bounds, baseline, mask, coarse-orientations.
const std::vector<Option>& fit_own_options();
// Which spectrum of the file: at, average, part (real or imag), field-unit.
const std::vector<Option>& fit_data_options();
// The fit over the times of a field x time map: over (time), slices, from,
// to, pretrigger.
const std::vector<Option>& fit_time_options();
// --model (triplet or triplet-pair) and the pair's own options (gb, Db, Eb,
// frame-b, J, r, distance, r-theta, r-phi, pair-populations), as the
// triplet-pair command takes them.
const std::vector<Option>& fit_pair_options();
// All five, as check_names takes them.
const std::vector<Option>& fit_options();

// The spectrum of the file at `path` chosen by the data options. A file that
// cannot be read, or has no field axis, throws engine::InputError naming
// DATA and the file's fault.
Spectrum read_fit_data(const std::string& path, const Values& values);

// The fit of `data` the options describe. A value absent takes the fit's
// default: --freq the data's frequency (an error if the file has none),
// --bmin and --bmax the data's field range, --points max(1024, data points
// in the window) up to 8192. Throws engine::InputError naming the option.
engine::FitInput read_fit(const Values& values, const Spectrum& data);

// The joint fit of several spectra, named in messages and the report by
// `names` (the files): the varied parameters are shared but those
// --per-spectrum names; --freq, --harmonic, --mod-amp, --bmin, --bmax and
// --points take one value for all or one per spectrum in order
// ("9.5GHz,34GHz"); a spectrum without a frequency of its own needs --freq
// ("--freq: B.txt gives no microwave frequency; give --freq once per file,
// in order"). --add's species are in every spectrum.
engine::FitInput read_fit(const Values& values, const std::vector<Spectrum>& data,
                          const std::vector<std::string>& names);
// The options that take one value per spectrum: freq, harmonic, mod-amp, bmin, bmax, points.
const std::vector<std::string>& per_file_options();

// Whether the options ask for the fit over time (--over time); refuses
// another --over.
bool fits_over_time(const Values& values);

// The fit over the times of `map` (already corrected by --pretrigger) the
// options describe: the model's and the fit's options as read_fit reads
// them (the window, frequency and points from the map), and the slices:
// --slices N equal bins between --from and --to (default the first time
// after zero and the last time), or every time in that range (N = 0).
engine::OverTimeInput read_fit_over_time(const Values& values, const engine::TransientMap& map,
                                         const std::string& description);

// The kinetic fit the options ask for: --kinetics zero-field, --kinetics-fit
// trajectories (the default) or map, --slr W (the high-field model, map
// only; fitted with --vary slr), and the kinetic names of --bounds (kx, ky,
// kz, rise, slr; read_fit_over_time leaves them out of the fit over time's
// --vary and --bounds). Without --kinetics, wanted is false and the kinetic
// options are refused.
struct KineticRequest {
    bool wanted = false;
    bool to_map = false;
    engine::KineticFitInput input;
};
KineticRequest read_kinetic_fit(const Values& values);

// The pieces, for front ends that show them.
std::vector<std::string> read_vary(const std::string& text);                   // "D,E,width"
// Bare widths and mask fields are in `unit` (--unit).
std::vector<engine::ParameterBounds> read_bounds(const std::string& text, FieldUnit unit);  // "D=0.05:0.09,width=10G:30G"
std::vector<engine::FieldRange> read_mask(const std::string& text, FieldUnit unit);  // "3380:3420,338mT:342mT"
int read_baseline(const std::string& text);                                    // "none" -1, or 0..3

}  // namespace io
