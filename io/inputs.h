// inputs.h: the options of the calculations, by name, turned into the
// engine's model types. The command line, the Python module and the page's
// server all fill a Values table with the text a user gave and call the same
// readers, so they share the options' names, defaults, units and messages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model.h"
#include "powder.h"
#include "rotation.h"
#include "units.h"

namespace io {

// Option values by name, in the command line's spelling without the dashes
// ("D", "bmin"), each as typed: "0.1003", "9.5GHz", "2.003,2.002,2".
// A name that is absent takes its default.
using Values = std::map<std::string, std::string>;

// One option of a calculation: what the command line declares and the help
// shows, and what a request to the page may carry.
struct Option {
    const char* name;          // "D"
    const char* default_text;  // "0.1003"; "" for none
    const char* type_name;     // "D", "B", "N", ...
    const char* help;          // with its unit
};

// The options of each calculation, in the order the help lists them.
const std::vector<Option>& triplet_options();    // g D E
const std::vector<Option>& window_options();     // freq bmin bmax
const std::vector<Option>& direction_options();  // dir theta phi
const std::vector<Option>& signal_options();     // field factor, populations, light, constants
const std::vector<Option>& strain_options();     // D-strain E-strain DE-correlation
const std::vector<Option>& powder_options();     // the triplet's, the window's and the spectrum's
const std::vector<Option>& fields_options();
const std::vector<Option>& rotation_options();

// The value given for `name`, or its default in `options` ("" for none).
std::string text_of(const Values& values, const char* name, const std::vector<Option>& options);

// The options of several tables, then some of one's own, in that order.
std::vector<Option> joined(std::initializer_list<const std::vector<Option>*> parts, std::initializer_list<Option> own);

// The options of a table named in `names`, in the order of `names`.
std::vector<Option> picked(const std::vector<Option>& options, std::initializer_list<const char*> names);

// --unit: the unit fields are written in and bare field values read in
// (gauss unless told).
FieldUnit read_field_unit(const Values& values);
// A field option in gauss: as given, a bare number in --unit's unit; absent,
// the default of `options`, which the tables write in gauss.
double read_field(const Values& values, const char* name, const std::vector<Option>& options,
                  const char* what = "field");
// A field option's text for a parser given --unit: as given, or the default
// with its unit ("20G").
std::string field_text(const Values& values, const char* name, const std::vector<Option>& options);

// --zfs-unit with the calculation's constants, which convert cm^-1 and MHz.
ZfsStyle read_zfs_style(const Values& values, const engine::Constants& constants);

// Refuses a name that is not among the options: "unknown option 'x'".
void check_names(const Values& values, const std::vector<Option>& options);

// The readers: parse each value with its unit, then run the model's check.
// Zero-field parameters given in MHz or GHz convert with the calculation's
// constants (--constants), the factor its microwave frequency converts with.
engine::Constants read_constants(const Values& values);  // codata unless told
engine::Triplet read_triplet(const Values& values);
engine::Triplet read_triplet(const Values& values, const engine::Constants& constants);
engine::Sweep read_sweep(const Values& values, double default_resolution);
engine::Direction read_direction(const Values& values);  // z when none is given
engine::SignalModel read_signal_model(const Values& values);
engine::Strain read_strain(const Values& values);
engine::LineShape read_line_shape(const Values& values);
engine::PowderInput read_powder(const Values& values);
std::vector<int> read_pairs(const Values& values);  // indices into engine::kPairs
engine::Sweep read_fields_sweep(const Values& values);
engine::FieldsInput read_fields(const Values& values);
engine::RotationInput read_rotation(const Values& values);
bool read_parallel_mode(const Values& values);      // --mode parallel

// The threads of "--threads N", 0 meaning all cores.
int read_threads(const Values& values);

}  // namespace io
