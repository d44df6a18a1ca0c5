// inputs.cpp: the options' table and their readers.
#include "inputs.h"

#include <algorithm>
#include <array>
#include <thread>

#include "physics_text.h"
#include "text.h"

namespace io {
namespace {

// Turns the text a user gave for named options into the engine's input structs. Static tables hold
// each option's default and help. Small readers look a value up through text_of, which falls back
// to the table's default, then parse it, and those that fill an engine struct mostly end with its
// check(). The readers for a whole calculation, powder, fields and rotation, call the small ones
// on the same Values, so a shared option such as --constants or --unit means the same in each
// part. Contradictory or unknown options are refused with engine::InputError.
constexpr double kFieldsResolution = 0.1;    // gauss
constexpr double kRotationResolution = 0.5;  // gauss

// Stands apart from the tables because two places need it: window_options lists it, and
// read_field_unit looks its default up in a one-entry table, so the default is written once.
const Option kUnitOption{"unit", "G", "G|mT",
                         "unit of the fields written (columns, keys, axes, reports) and of bare field values given: "
                         "G or mT"};

// Shared in the same way by the powder and rotation tables and by read_threads.
const Option kThreadsOption{"threads", "0", "N", "threads; 0: all cores (output is the same for any number)"};

}  // namespace

// A value that is present wins even when it is empty. A name found in neither place gives the same
// empty text as an option without a default, so a misspelt name in a caller shows up only as empty
// text.
std::string text_of(const Values& values, const char* name, const std::vector<Option>& options) {
    const auto given = values.find(name);
    if (given != values.end())
        return given->second;
    // The name is wrapped in a string_view because == on two const char* would compare addresses,
    // not letters. The first entry with the name decides.
    for (const Option& o : options)
        if (std::string_view(o.name) == name)
            return o.default_text;
    return {};
}

// The parts come as pointers because an initializer_list cannot hold references. The options are
// copied and repeated names are kept; since text_of takes the first match, an earlier part's
// default would win over a later one's.
std::vector<Option> joined(std::initializer_list<const std::vector<Option>*> parts,
                           std::initializer_list<Option> own) {
    std::vector<Option> all;
    for (const auto* p : parts)
        all.insert(all.end(), p->begin(), p->end());
    all.insert(all.end(), own);
    return all;
}

// The outer loop runs over the names, which gives the result their order. A name the table lacks
// is skipped without an error.
std::vector<Option> picked(const std::vector<Option>& options, std::initializer_list<const char*> names) {
    std::vector<Option> chosen;
    for (const char* name : names)
        for (const Option& o : options)
            if (std::string_view(o.name) == name)
                chosen.push_back(o);
    return chosen;
}

// The table is built on the first call and lives until the program ends. The joined tables call
// this function from their own initialisers, so they get a finished table whatever the order of
// first use, and references to it stay valid.
const std::vector<Option>& triplet_options() {
    static const std::vector<Option> options{
        {"g", "2.003", "G", "g: one value (isotropic) or three principal values gx gy gz"},
        {"D", "0.1003", "D", "zero-field parameter D, cm^-1 (or with suffix: 3007MHz, 3.007GHz)"},
        {"E", "0.0137", "E", "zero-field parameter E, cm^-1 (or with suffix: 411MHz)"},
        {"zfs-unit", "cm-1", "cm-1|MHz|GHz", "zero-field parameters in reports and titles: the unit written first (the other follows)"},
    };
    return options;
}

const std::vector<Option>& window_options() {
    static const std::vector<Option> options{
        {"freq", "9.5GHz", "F", "microwave frequency, MHz (or with suffix: 9.5GHz)"},
        {"bmin", "0", "B", "lower end of the field window, G (or with suffix: 0mT)"},
        {"bmax", "5000", "B", "upper end of the field window, G (or with suffix: 500mT)"},
        kUnitOption,
    };
    return options;
}

// All three defaults are empty text, which is how read_direction tells that nothing was given; a
// default of "z" for dir would clash there with every --theta.
const std::vector<Option>& direction_options() {
    static const std::vector<Option> options{
        {"dir", "", "DIR", "field direction: x, y, z or direction cosines a,b,c in the zero-field frame (normalised); default z"},
        {"theta", "", "DEG", "field direction: polar angle from z, degrees"},
        {"phi", "", "DEG", "field direction: azimuth from x towards y, degrees (default 0)"},
    };
    return options;
}

const std::vector<Option>& signal_options() {
    static const std::vector<Option> options{
        {"field-factor", "on", "on|off", "field-swept intensity factor 1/|d(E_hi - E_lo)/dB| (normalised to 1 for an allowed line of isotropic g): on or off"},
        {"populations", "", "POP", "populations: xyz:PX,PY,PZ (zero-field Tx, Ty, Tz), high:P1,P2,P3 (high-field levels by energy, lowest first) or T0 (= high:0,1,0); default: all transitions weight 1"},
        {"temperature", "", "K", "Boltzmann populations at this temperature, K (or with suffix: 4K)"},
        {"tdm", "", "DIR", "photoselection: optical transition dipole in the zero-field frame, x, y, z or a,b,c"},
        {"light", "unpolarized", "perpendicular|parallel|unpolarized", "photoselection: light polarised perpendicular or parallel to B0, or unpolarized (travelling perpendicular to B0)"},
        {"light-scatter", "0", "S", "photoselection: isotropic share of the excitation, 0 to 1"},
        {"constants", "codata", "codata|library", "constants: codata (CODATA 2018) or library (the libraries' own, to compare with quorlane's fields)"},
    };
    return options;
}

const std::vector<Option>& strain_options() {
    static const std::vector<Option> options{
        {"D-strain", "0", "W", "D strain: FWHM of a Gaussian distribution of D, cm^-1 (or with suffix: 30MHz)"},
        {"E-strain", "0", "W", "E strain: FWHM of a Gaussian distribution of E, cm^-1 (or with suffix: 30MHz)"},
        {"DE-correlation", "0", "R", "correlation of the D and E distributions, -1 to 1"},
    };
    return options;
}

// Options without a fixed default have empty text here: read_powder computes the resolution from
// the window, and width-pp must stay empty so that read_line_shape can let the default width
// stand.
const std::vector<Option>& powder_options() {
    static const std::vector<Option> options = joined(
        {&triplet_options(), &window_options(), &signal_options(), &strain_options()},
        {{"resolution", "", "B", "field resolution of the resonance search, G (default: window/341, one quorlane call per level pair)"},
         {"orientations", "10000", "N", "field directions of the grid (about; its vertices), or auto: grown until the spectrum settles"},
         {"tolerance", "0.005", "F", "with --orientations auto: the change of the spectrum, as a fraction of its peak, at which the grid stops growing"},
         {"mode", "perpendicular", "perpendicular|parallel", "microwave field perpendicular or parallel to the static field"},
         {"shape", "gaussian", "gaussian|lorentzian|voigt", "line shape: gaussian, lorentzian or voigt"},
         {"width", "20", "B", "line width, full width at half maximum, G (or with suffix: 2mT); for voigt G,L: the Gaussian and the Lorentzian FWHM"},
         {"width-pp", "", "B", "instead of --width: the peak-to-peak width of the first derivative, G (for voigt G,L)"},
         {"harmonic", "0", "0|1|2", "0: absorption, 1: first derivative, 2: second derivative"},
         {"mod-amp", "0", "B", "field modulation, peak-to-peak amplitude, G (or with suffix: 0.5mT); 0: none"},
         {"points", "2001", "N", "points of the field axis, over the window"},
         {"add", "", "KIND:KEY=V,...",
          "another species: radical:g=G[,shape=..,width=W,weight=W] (S = 1/2) or triplet:D=..,E=..[,g,width,"
          "populations,...,weight]; what it omits it takes from the main triplet (a radical only its line); "
          "given again for more (or separated by ';')"},
         kThreadsOption});
    return options;
}

// The table is joined in two steps, which puts the direction options after resolution and mode,
// with pairs last. The first step needs a named vector because joined takes the address of each
// part.
const std::vector<Option>& fields_options() {
    static const std::vector<Option> options = joined(
        {&triplet_options(), &window_options(), &signal_options()},
        {{"resolution", "", "B", "field resolution, G: resonances this far apart are reported apart (default 0.1, or the finest the window allows)"},
         {"mode", "perpendicular", "perpendicular|parallel", "intensity of the signal column: perpendicular or parallel"}});
    static const std::vector<Option> all = joined(
        {&options, &direction_options()}, {{"pairs", "1-2,2-3,1-3", "PAIRS", "level pairs to report, e.g. 1-2,2-3"}});
    return all;
}

// No default is given for from and to, so read_rotation can tell a named plane from an arbitrary
// one. The empty resolution is never parsed: read_sweep uses its caller's fallback when the option
// is absent.
const std::vector<Option>& rotation_options() {
    static const std::vector<Option> options = joined(
        {&triplet_options(), &window_options(), &signal_options()},
        {{"resolution", "", "B", "field resolution, G (default 0.5)"},
         {"plane", "zx", "xy|yz|zx", "rotation plane: xy (x towards y), yz or zx"},
         {"from", "", "DIR", "arbitrary plane: direction at angle 0 (x, y, z or a,b,c)"},
         {"to", "", "DIR", "arbitrary plane: direction towards which the field turns"},
         {"start", "0", "DEG", "first angle, degrees"},
         {"stop", "180", "DEG", "last angle, degrees"},
         {"steps", "91", "N", "number of angles from start to stop"},
         {"mode", "perpendicular", "perpendicular|parallel", "intensity shown as marker size: perpendicular or parallel"},
         kThreadsOption});
    return options;
}

// The style carries the conversion factor of the calculation's own constants, so a reported D
// converts between cm^-1 and MHz as it did when it was read.
ZfsStyle read_zfs_style(const Values& v, const engine::Constants& constants) {
    return {parse_zfs_unit(text_of(v, "zfs-unit", triplet_options()), "--zfs-unit"), constants.cm1_per_mhz};
}

FieldUnit read_field_unit(const Values& v) {
    return parse_field_unit(text_of(v, "unit", {kUnitOption}), "--unit");
}

// Only a value the user typed is read in --unit's unit. With --unit mT, a given bmax of 500 means
// 500 mT, which is 5000 G, while an absent bmax takes the table's 5000 as gauss; read in mT, that
// default would become 50000 G.
double read_field(const Values& v, const char* name, const std::vector<Option>& options, const char* what) {
    const std::string option = std::string("--") + name;
    const auto given = v.find(name);
    if (given != v.end())
        return parse_field(given->second, option, what, read_field_unit(v));
    return parse_field(text_of(v, name, options), option, what);  // the tables' defaults are in gauss
}

// The suffix protects a default from --unit when the text is parsed later: 20 becomes 20G and
// stays 20 gauss under --unit mT. Empty text stays empty, since a lone G would look like a value
// that was given.
std::string field_text(const Values& v, const char* name, const std::vector<Option>& options) {
    const std::string text = text_of(v, name, options);
    return v.count(name) || text.empty() ? text : text + "G";
}

// Values is a sorted map, so with several unknown names the first in sort order is the one
// reported.
void check_names(const Values& values, const std::vector<Option>& options) {
    for (const auto& [name, text] : values) {
        // Here == compares letters, because name is a std::string.
        const bool known = std::any_of(options.begin(), options.end(),
                                       [&](const Option& o) { return name == o.name; });
        if (!known)
            throw engine::InputError("unknown option '" + name + "'");
    }
}

// The triplet, the signal model and the strain each get their constants through this function, so
// one --constants governs all of them.
engine::Constants read_constants(const Values& v) {
    return parse_choice<engine::Constants>(text_of(v, "constants", signal_options()), "--constants",
                                           "a set of constants",
                                           {{"codata", engine::kCodataConstants},
                                            {"library", engine::kLibraryConstants}});
}

// For callers that have no constants at hand; the other overload lets a caller choose the set
// itself.
engine::Triplet read_triplet(const Values& v) { return read_triplet(v, read_constants(v)); }

engine::Triplet read_triplet(const Values& v, const engine::Constants& constants) {
    const auto& o = triplet_options();
    const double cm1_per_mhz = constants.cm1_per_mhz;
    engine::Triplet t{};
    t.g = parse_g({text_of(v, "g", o)}, "--g");
    t.D = parse_zfs(text_of(v, "D", o), "--D", cm1_per_mhz);
    t.E = parse_zfs(text_of(v, "E", o), "--E", cm1_per_mhz);
    // The check comes last because it needs g, D and E all filled in.
    t.check();
    return t;
}

// The fallback resolution is used as it stands, in gauss, whatever --unit says; each calculation
// passes its own.
engine::Sweep read_sweep(const Values& v, double default_resolution) {
    const auto& o = window_options();
    engine::Sweep s{};
    s.freq = parse_frequency(text_of(v, "freq", o), "--freq");
    s.bmin = read_field(v, "bmin", o);
    s.bmax = read_field(v, "bmax", o);
    // The window table has no resolution entry, so presence is tested here. The empty table passed
    // to read_field is never searched, because the value is known to be there.
    s.resolution = v.count("resolution") ? read_field(v, "resolution", {}, "resolution") : default_resolution;
    s.check();
    return s;
}

// Empty text counts as not given, so an empty --dir or --theta behaves like an absent one.
// Contradictions are refused before anything is parsed.
engine::Direction read_direction(const Values& v) {
    const auto& o = direction_options();
    const std::string dir = text_of(v, "dir", o), theta = text_of(v, "theta", o), phi = text_of(v, "phi", o);
    if (!dir.empty() && (!theta.empty() || !phi.empty()))
        throw engine::InputError("--dir: give the direction as --dir or as --theta and --phi, not both");
    if (!phi.empty() && theta.empty())
        throw engine::InputError("--phi: give --theta with it");
    // An angle pair needs only theta: --theta 90 alone is taken with phi 0, which by the options'
    // convention points along x.
    if (!theta.empty())
        return engine::polar_direction(parse_angle(theta, "--theta"), phi.empty() ? 0.0 : parse_angle(phi, "--phi"));
    if (!dir.empty())
        return parse_direction(dir, "--dir");
    return {0.0, 0.0, 1.0};
}

// Populations and temperature go to choose_populations together, since they are two ways of
// setting the same thing.
engine::SignalModel read_signal_model(const Values& v) {
    const auto& o = signal_options();
    engine::SignalModel m;
    m.constants = read_constants(v);
    m.field_factor = parse_choice<bool>(text_of(v, "field-factor", o), "--field-factor", "on or off",
                                        {{"on", true}, {"off", false}});
    m.populations = choose_populations(text_of(v, "populations", o), text_of(v, "temperature", o));
    const std::string tdm = text_of(v, "tdm", o);
    // The transition dipole alone switches photoselection on; the light options only refine it and
    // are read only in this branch.
    if (!tdm.empty()) {
        m.photoselection.on = true;
        m.photoselection.tdm = parse_tdm(tdm);
        m.photoselection.light = parse_light(text_of(v, "light", o));
        m.photoselection.scatter = parse_light_scatter(text_of(v, "light-scatter", o));
    } else if (v.count("light") || v.count("light-scatter")) {
        // The branch tests for presence, not text, because light and light-scatter have defaults
        // that would otherwise always trigger the error. When both are given, the message names
        // --light.
        throw engine::InputError(std::string(v.count("light") ? "--light" : "--light-scatter") +
                                 ": photoselection needs the transition dipole; give --tdm with it");
    }
    m.check();
    return m;
}

engine::LineShape read_line_shape(const Values& v) {
    const auto& o = powder_options();
    // The pieces are collected as text and parsed together, because their meaning depends on each
    // other: for voigt a width holds two numbers, G,L. With --width-pp alone the width is left
    // empty; with both given, both are passed on.
    LineShapeText text;
    text.shape = text_of(v, "shape", o);
    // The default width stands only where no peak-to-peak width is given.
    text.width = v.count("width-pp") && !v.count("width") ? "" : field_text(v, "width", o);
    text.width_pp = field_text(v, "width-pp", o);
    text.harmonic = text_of(v, "harmonic", o);
    text.mod_amp = field_text(v, "mod-amp", o);
    // Needed for bare numbers the user typed; the defaults already carry their G.
    text.unit = read_field_unit(v);
    return parse_line_shape(text);
}

// The widths convert with the same factor as D and E in read_triplet, so a strain given in MHz
// keeps its ratio to a D given in MHz.
engine::Strain read_strain(const Values& v) {
    const auto& o = strain_options();
    engine::Strain s;
    const double cm1_per_mhz = read_constants(v).cm1_per_mhz;
    s.D = parse_zfs(text_of(v, "D-strain", o), "--D-strain", cm1_per_mhz);
    s.E = parse_zfs(text_of(v, "E-strain", o), "--E-strain", cm1_per_mhz);
    s.correlation = parse_number(text_of(v, "DE-correlation", o), "--DE-correlation");
    s.check();
    return s;
}

int read_threads(const Values& v) {
    const long n = parse_count(text_of(v, "threads", {kThreadsOption}), "--threads", 0, 4096);
    if (n == 0) {
        // hardware_concurrency may return 0 when the number of cores cannot be told; one thread is
        // used then.
        const unsigned cores = std::thread::hardware_concurrency();
        return cores == 0 ? 1 : static_cast<int>(cores);
    }
    return static_cast<int>(n);
}

// Each part is read by its own reader, which also checks it; the final check sees the whole input
// once all fields are set.
engine::PowderInput read_powder(const Values& v) {
    const auto& o = powder_options();
    engine::PowderInput in{};
    in.triplet = read_triplet(v);
    // The window is read ahead of the sweep because the default resolution depends on it. The 1.0
    // only fills the argument when bmax is not above bmin, so that default_powder_resolution is
    // never called with an empty or reversed window.
    const double bmin = read_field(v, "bmin", o);
    const double bmax = read_field(v, "bmax", o);
    in.sweep = read_sweep(v, bmax > bmin ? engine::default_powder_resolution(bmin, bmax) : 1.0);
    in.model = read_signal_model(v);
    in.strain = read_strain(v);
    const std::string orientations = text_of(v, "orientations", o);
    // The word auto has to be caught before parse_count, which reads a number; it becomes the
    // marker value kAutoOrientations instead of a count.
    in.orientations = orientations == "auto" ? engine::kAutoOrientations
                                             : parse_count(orientations, "--orientations", 3, 1000000);
    // Read for a fixed grid too, although only the auto grid uses it.
    in.tolerance = parse_number(text_of(v, "tolerance", o), "--tolerance");
    in.mode = parse_choice<engine::Mode>(text_of(v, "mode", o), "--mode", "a mode",
                                         {{"perpendicular", engine::Mode::perpendicular},
                                          {"parallel", engine::Mode::parallel}});
    in.line = read_line_shape(v);
    // An axis over a window needs at least its two ends, hence the minimum of 2.
    in.points = parse_count(text_of(v, "points", o), "--points", 2, 100001);
    in.threads = read_threads(v);
    in.check();
    return in;
}

// A pair may be written either way round and repeated: 1-2,2-1 yields a single index. One unknown
// word refuses the whole list.
std::vector<int> read_pairs(const Values& v) {
    std::vector<int> chosen;
    for (const std::string& word : split(text_of(v, "pairs", fields_options()), ',')) {
        int found = -1;
        for (int p = 0; p < 3; ++p)
            if (word == engine::pair_name(engine::kPairs[p][0], engine::kPairs[p][1]) ||
                word == engine::pair_name(engine::kPairs[p][1], engine::kPairs[p][0]))
                found = p;
        if (found < 0)
            throw engine::InputError("--pairs: '" + word + "' is not a level pair; use 1-2, 2-3 or 1-3");
        if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
            chosen.push_back(found);
    }
    // Sorting puts the pairs in the order of engine::kPairs, so the order in which the user typed
    // them has no effect on the result.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// Keeps the 0.1 G fallback in one place for read_fields and for callers that need only the sweep.
engine::Sweep read_fields_sweep(const Values& v) { return read_sweep(v, kFieldsResolution); }

engine::FieldsInput read_fields(const Values& v) {
    engine::FieldsInput in{};
    in.triplet = read_triplet(v);
    in.sweep = read_fields_sweep(v);
    in.n = read_direction(v);
    in.pairs = read_pairs(v);
    in.model = read_signal_model(v);
    // Goes through read_parallel_mode, so the accepted words and the default are those other
    // callers of that function get.
    in.mode = read_parallel_mode(v) ? engine::Mode::parallel : engine::Mode::perpendicular;
    in.check();
    return in;
}

// The one-entry table supplies the default without tying the function to one calculation, since
// each calculation's table has a mode entry of its own.
bool read_parallel_mode(const Values& v) {
    return parse_choice<bool>(text_of(v, "mode", {{"mode", "perpendicular", "", ""}}), "--mode", "a mode",
                              {{"perpendicular", false}, {"parallel", true}});
}

// The plane comes either from a name or from two directions. Both ways fill the same two members,
// so the code after the branch does not depend on which was used.
engine::RotationInput read_rotation(const Values& v) {
    const auto& o = rotation_options();
    engine::RotationInput in{};
    in.triplet = read_triplet(v);
    in.sweep = read_sweep(v, kRotationResolution);
    const std::string from = text_of(v, "from", o), to = text_of(v, "to", o);
    if (from.empty() != to.empty())
        throw engine::InputError("--from and --to: give both directions of an arbitrary plane, or --plane");
    if (!from.empty()) {
        // Presence is tested, not text: plane defaults to zx, so its text is never empty unless
        // the user made it so.
        if (v.count("plane"))
            throw engine::InputError("--plane: give the plane as --plane or as --from and --to, not both");
        engine::rotation_plane(parse_direction(from, "--from"), parse_direction(to, "--to"), in.u, in.v);
    } else {
        using Axes = std::array<engine::Direction, 2>;
        // The order of the axes matters: zx lists z first and x second, while xz is not an
        // accepted name. The extra braces are for std::array, which wraps a plain array.
        const Axes axes = parse_choice<Axes>(text_of(v, "plane", o), "--plane", "a plane",
                                             {{"xy", {{{1, 0, 0}, {0, 1, 0}}}},
                                              {"yz", {{{0, 1, 0}, {0, 0, 1}}}},
                                              {"zx", {{{0, 0, 1}, {1, 0, 0}}}}},
                                             ", or --from and --to");
        in.u = axes[0];
        in.v = axes[1];
    }
    in.start = parse_angle(text_of(v, "start", o), "--start");
    in.stop = parse_angle(text_of(v, "stop", o), "--stop");
    // Both ends count as angles: the defaults, 91 angles from 0 to 180 degrees, make 90 intervals
    // of 2 degrees. A single angle is allowed.
    in.steps = parse_count(text_of(v, "steps", o), "--steps", 1, 1000000);
    in.model = read_signal_model(v);
    in.threads = read_threads(v);
    in.check();
    return in;
}

}  // namespace io
