// triplet_pair_inputs.cpp: the pair's options and their readers.
#include "triplet_pair_inputs.h"

#include <cmath>

#include "pair_inputs.h"
#include "text.h"

namespace io {
namespace {

using engine::InputError;

// Ties each lookup in this namespace to the pair's own option table. The lambda own() in
// read_triplet_pair passes triplet A's table to the three-argument form instead.
std::string text_of(const Values& values, const char* name) {
    return io::text_of(values, name, triplet_pair_options());
}

// A list of n non-negative numbers after "word:".
void read_list(const std::string& text, std::size_t prefix, int n, double* p) {
    // The prefix counts the characters up to and including the colon, so only the numbers are
    // split at the commas.
    const std::vector<std::string> parts = split(std::string_view(text).substr(prefix), ',');
    // The count must match before the loop below indexes parts: "quintet:0,0,1" gives three parts
    // where five are needed and is refused.
    if (static_cast<int>(parts.size()) != n)
        throw InputError("--pair-populations: '" + text + "' needs " + std::to_string(n) + " populations, not " +
                         std::to_string(parts.size()));
    for (int k = 0; k < n; ++k)
        p[k] = parse_number(parts[static_cast<std::size_t>(k)], "--pair-populations");
}

}  // namespace

// Builds the table from function-local statics, once, on the first call. Each list must be
// declared after the ones it draws from, and the returned reference stays valid for later callers.
const std::vector<Option>& triplet_pair_options() {
    static const std::vector<Option> triplet_a = picked(triplet_options(), {"g", "D", "E"});
    // The empty defaults of gb, Db and Eb matter: own() in read_triplet_pair takes an empty text
    // as "use A's value".
    static const std::vector<Option> spins = joined(
        {&triplet_a},
        {{"gb", "", "G", "triplet B's g: one value or three principal values along B's axes (default: A's)"},
         {"Db", "", "D", "triplet B's zero-field parameter D, cm^-1 or with suffix (default: A's)"},
         {"Eb", "", "E", "triplet B's zero-field parameter E, cm^-1 or with suffix (default: A's)"},
         {"frame-b", "0,0,0", "A,B,G", "B's zero-field and g frame in A's: Euler angles alpha,beta,gamma, degrees (z-y-z, passive: B's tensors are R^T diag R)"},
         {"J", "10", "J", "isotropic exchange +J S_A.S_B, cm^-1 (or with suffix: 300GHz); J > 0 puts the quintet highest. For the -2J' S_A.S_B convention give J = -2J'"},
         {"r", "", "R", "vector from A to B in A's frame, angstrom: X,Y,Z, for the point-dipole coupling (omitted: none)"},
         {"distance", "", "R", "instead of --r: the distance between the triplets, angstrom"},
         {"r-theta", "0", "DEG", "with --distance: polar angle of the vector from z, degrees"},
         {"r-phi", "0", "DEG", "with --distance: azimuth of the vector from x towards y, degrees"},
         {"pair-populations", "quintet:0,0,1,0,0", "POP",
          "populations: singlet (|<S_TT|psi>|^2), quintet:P2,P1,P0,P-1,P-2 (quintet sublevels by m along B0; a projection "
          "convention unless J >> D and the Zeeman term >> D_Q), levels:P1,...,P9 (eigenstates by energy, lowest first) "
          "or none (every transition weight 1)"}});
    // Just the two signal options that read_pair_signal_model copies into the pair's model.
    static const std::vector<Option> signal = picked(signal_options(), {"field-factor", "constants"});
    static const std::vector<Option> spectrum = picked(
        powder_options(), {"mode", "shape", "width", "width-pp", "harmonic", "mod-amp", "points", "threads"});
    // The upper limit is typed into this help text, while read_triplet_pair_powder checks against
    // engine::kMostPairOrientations, so a change of the limit has to reach both.
    static const std::vector<Option> all = joined(
        {&spins, &window_options(), &direction_options(), &signal},
        {{"orientations", "10000", "N", "field directions of the grid per octant (about; its vertices), 3 to 40000"}});
    static const std::vector<Option> with_spectrum = joined({&all, &spectrum}, {});
    return with_spectrum;
}

// Tests presence, not value: a theta of 0 still selects one direction, and so does phi alone.
bool wants_direction(const Values& values) {
    return values.count("dir") || values.count("theta") || values.count("phi");
}

// "none" and "singlet" must match exactly; rfind with position 0 tests whether the text starts
// with the word, so "quintet" without its colon ends in the error.
engine::PairPopulations parse_pair_populations(const std::string& text) {
    engine::PairPopulations p;
    using Kind = engine::PairPopulations::Kind;
    if (text == "none")
        p.kind = Kind::none;
    else if (text == "singlet")
        p.kind = Kind::singlet;
    else if (text.rfind("quintet:", 0) == 0) {
        p.kind = Kind::quintet;
        // 8 is the length of "quintet:". The default "quintet:0,0,1,0,0" fills p[0] to p[4] in the
        // order P2 to P-2, which puts the whole population in p[2], the m = 0 sublevel.
        read_list(text, 8, 5, p.p);
    } else if (text.rfind("levels:", 0) == 0) {
        p.kind = Kind::levels;
        // 7 is the length of "levels:"; the nine values fill p[0] to p[8], lowest energy first.
        read_list(text, 7, 9, p.p);
    } else
        throw InputError("--pair-populations: '" + text +
                         "' is not a population; use singlet, quintet:P2,P1,P0,P-1,P-2, levels:P1,...,P9 or none");
    // Runs for every kind, once the kind and its list are both set.
    p.check();
    return p;
}

engine::TripletPair read_triplet_pair(const Values& v) {
    engine::TripletPair pair;
    const double cm1_per_mhz = read_constants(v).cm1_per_mhz;  // of MHz given for D, E and J
    pair.a = read_triplet(v);
    // Falls back separately for each parameter: with --Db given and --Eb left out, B has its own D
    // and A's E. A's text is parsed again, under the name of B's option.
    const auto own = [&](const char* name, const char* of_a) {
        const std::string text = text_of(v, name);
        return text.empty() ? io::text_of(v, of_a, triplet_options()) : text;
    };
    pair.b.g = parse_g({own("gb", "g")}, "--gb");
    pair.b.D = parse_zfs(own("Db", "D"), "--Db", cm1_per_mhz);
    pair.b.E = parse_zfs(own("Eb", "E"), "--Eb", cm1_per_mhz);
    const std::string frame = text_of(v, "frame-b");
    const std::vector<std::string> angles = split(frame, ',');
    // Checked first because the loop reads exactly three parts.
    if (angles.size() != 3)
        throw InputError("--frame-b: '" + frame + "' is not three Euler angles; write alpha,beta,gamma in degrees");
    for (int k = 0; k < 3; ++k)
        pair.frame_b[k] = parse_angle(angles[static_cast<std::size_t>(k)], "--frame-b");
    // J goes through the same parser as D and E, so it takes the same unit suffixes and conversion
    // factor.
    pair.J = parse_zfs(text_of(v, "J"), "--J", cm1_per_mhz);
    double distance = 0.0;
    // The result decides pair.dipolar; the distance is needed for the call but not read again
    // here.
    pair.dipolar = read_separation(v, pair.r, distance);
    pair.check();
    return pair;
}

engine::PairSignalModel read_pair_signal_model(const Values& v) {
    // Of the triplet's signal options the pair has only these two; the others keep their defaults.
    const engine::SignalModel signal = read_signal_model(v);
    engine::PairSignalModel m;
    m.constants = signal.constants;
    m.field_factor = signal.field_factor;
    // Populations come from the pair's own option, not from the triplet's signal model.
    m.populations = parse_pair_populations(text_of(v, "pair-populations"));
    return m;
}

engine::TripletPairFieldsInput read_triplet_pair_fields(const Values& v) {
    engine::TripletPairFieldsInput in{};
    in.pair = read_triplet_pair(v);
    in.model = read_pair_signal_model(v);
    in.sweep = read_fields_sweep(v);
    in.n = read_direction(v);
    in.mode = read_parallel_mode(v) ? engine::Mode::parallel : engine::Mode::perpendicular;
    // Comes last, when the pair, model, sweep, direction and mode are all filled in.
    in.check();
    return in;
}

engine::TripletPairPowderInput read_triplet_pair_powder(const Values& v) {
    engine::TripletPairPowderInput in{};
    in.pair = read_triplet_pair(v);
    in.model = read_pair_signal_model(v);
    in.sweep = read_fields_sweep(v);
    const std::string orientations = text_of(v, "orientations");
    // Caught before parse_count so that the message can give the accepted range.
    if (orientations == "auto")
        throw InputError("--orientations: triplet-pair takes a number of orientations, from 3 to " +
                         std::to_string(engine::kMostPairOrientations));
    in.orientations = parse_count(orientations, "--orientations", 3, engine::kMostPairOrientations);
    in.mode = read_parallel_mode(v) ? engine::Mode::parallel : engine::Mode::perpendicular;
    in.line = read_line_shape(v);
    in.points = parse_count(text_of(v, "points"), "--points", 2, 100001);
    in.threads = read_threads(v);
    // Must follow the last assignment, so that the input is checked as a whole.
    in.check();
    return in;
}

}  // namespace io
