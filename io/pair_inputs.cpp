// pair_inputs.cpp: the pair options' table and reader.
#include "pair_inputs.h"

#include <cmath>
#include <string>

#include "text.h"

namespace io {
namespace {

using engine::InputError;

// Ties every lookup in this file to pair_options(), so the readers below pass only an option's
// name.
std::string text_of(const Values& values, const char* name) { return io::text_of(values, name, pair_options()); }

// Spin B's g: one value, three principal values along spin A's axes, or a
// full tensor written row by row (gxx gxy gxz gyx ...); stored column-major.
void read_gb(const std::string& text, double* GB) {
    // At most nine fields are converted, which keeps v in bounds. The count itself is tested
    // further down, so ten fields are still refused.
    const std::vector<std::string> parts = split(text, ',');
    double v[9] = {};
    for (std::size_t i = 0; i < parts.size() && i < 9; ++i)
        v[i] = parse_number(parts[i], "--gb");
    for (int k = 0; k < 9; ++k)
        GB[k] = 0.0;
    // One value fills the whole diagonal: "2.0023" sets GB[0], GB[4] and GB[8], because at stays
    // 0. Three values go to those places in turn, and the off-diagonal elements keep the zeros set
    // above.
    if (parts.size() == 1 || parts.size() == 3) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = parts.size() == 1 ? 0 : static_cast<std::size_t>(k);
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // values.
            if (!(v[at] > 0.0))
                throw InputError("--gb: principal g-values must be positive, not '" + parts[at] + "'");
            GB[k * 3 + k] = v[at];
        }
        return;
    }
    if (parts.size() != 9)
        throw InputError("--gb: give one g-value, three principal values or nine tensor elements "
                         "row by row, not " + std::to_string(parts.size()));
    // The text runs along rows and GB along columns, so the indices swap: the second number, gxy,
    // is v[1] and lands in GB[3].
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            GB[col * 3 + row] = v[row * 3 + col];
}

}  // namespace

// Each route derives one result from the other, --r the length from the vector and --distance the
// vector from the length, so RVEC and RDIST agree whenever this returns true. On false neither is
// touched, and the caller decides whether a missing separation is an error.
bool read_separation(const Values& values, double* RVEC, double& RDIST) {
    const std::string r = text_of(values, "r"), distance = text_of(values, "distance");
    if (!r.empty() && !distance.empty())
        throw InputError("--r: give the separation as --r X,Y,Z or as --distance R, not both");
    // Asks whether the angles are present in values, not what their text is: both have "0" as
    // default in the table, so an explicit 0 could not be told from one left out.
    if (!r.empty() && (values.count("r-theta") || values.count("r-phi")))
        throw InputError("--r: give the separation as --r X,Y,Z or as --distance with --r-theta and --r-phi, not both");
    if (!r.empty()) {
        const std::vector<std::string> parts = split(r, ',');
        if (parts.size() != 3)
            throw InputError("--r: '" + r + "' is not a vector; write three components in angstrom, like 0,0,10");
        for (int k = 0; k < 3; ++k)
            RVEC[k] = parse_number(parts[static_cast<std::size_t>(k)], "--r");
        // For example 3,0,4 gives 5. Squares that overflow make the length infinite, which the
        // next test refuses together with zero and NaN.
        RDIST = std::sqrt(RVEC[0] * RVEC[0] + RVEC[1] * RVEC[1] + RVEC[2] * RVEC[2]);
        if (!(RDIST > 0.0) || !std::isfinite(RDIST))
            throw InputError("--r: the spins must be apart; '" + r + "' has no length");
        return true;
    }
    if (distance.empty())
        return false;
    RDIST = parse_number(distance, "--distance");
    if (!(RDIST > 0.0))
        throw InputError("--distance: the distance must be positive, not '" + distance + "'");
    // With both angles at their default 0 the vector lies along z, so --distance 10 means the same
    // as --r 0,0,10.
    const engine::Direction u = engine::polar_direction(parse_angle(text_of(values, "r-theta"), "--r-theta"),
                                                        parse_angle(text_of(values, "r-phi"), "--r-phi"));
    RVEC[0] = RDIST * u.x;
    RVEC[1] = RDIST * u.y;
    RVEC[2] = RDIST * u.z;
    return true;
}

const std::vector<Option>& pair_options() {
    // Both tables are built once, on the first call, and live until the program ends, so the
    // returned reference stays valid. spins must come first because the second table is joined
    // from it.
    static const std::vector<Option> spins = joined(
        {&triplet_options()},
        {{"gb", "2.0023", "G", "spin B's g: one value, three principal values along spin A's axes, or nine tensor elements in spin A's frame, row by row"},
         {"r", "", "R", "vector from spin A to spin B in spin A's frame, angstrom: X,Y,Z"},
         {"distance", "", "R", "distance between the spins, angstrom"},
         {"r-theta", "0", "DEG", "with --distance: polar angle of the vector from z, degrees"},
         {"r-phi", "0", "DEG", "with --distance: azimuth of the vector from x towards y, degrees"}});
    static const std::vector<Option> all = joined(
        {&spins, &window_options(), &direction_options()},
        {{"step", "1", "B", "largest spacing of the sweep points, G; two resonances of one level pair closer than this can be missed"},
         {"tolerance", "0.001", "B", "resonance fields are refined to this bracket, G"},
         {"min-intensity", "0.001", "X", "drop transitions weaker in both modes than this fraction of the strongest intensity; 0 keeps all"}});
    return all;
}

// Fills and checks the pair first, then the sweep, then the threshold, so a bad pair is reported
// before a bad window. Spin A contributes three principal values to GA, while spin B contributes a
// full nine-element tensor to GB.
PairInput read_pair(const Values& values) {
    PairInput in{};
    engine::PairSystem& pair = in.pair;
    const engine::Triplet spin_a = read_triplet(values, engine::kLibraryConstants);  // the nine-level chain's
    pair.GA[0] = spin_a.g.x;
    pair.GA[1] = spin_a.g.y;
    pair.GA[2] = spin_a.g.z;
    pair.D = spin_a.D;
    pair.E = spin_a.E;
    read_gb(text_of(values, "gb"), pair.GB);
    if (!read_separation(values, pair.RVEC, pair.RDIST))
        throw InputError("give the separation of the spins: --r X,Y,Z or --distance R (angstrom)");
    const engine::Direction n = read_direction(values);
    pair.DIRCOS[0] = n.x;
    pair.DIRCOS[1] = n.y;
    pair.DIRCOS[2] = n.z;
    // Has to follow the last assignment to pair, since it judges the g-values, D, E, separation
    // and direction as a whole.
    pair.check();

    const engine::Sweep window = read_sweep(values, 1.0);
    in.sweep.freq_mhz = window.freq;
    in.sweep.bmin = window.bmin;
    in.sweep.bmax = window.bmax;
    in.sweep.step = read_field(values, "step", pair_options(), "sweep step");
    in.sweep.tolerance = read_field(values, "tolerance", pair_options(), "tolerance");
    in.sweep.check();
    const std::string fraction = text_of(values, "min-intensity");
    in.min_intensity = parse_number(fraction, "--min-intensity");
    // Both ends are allowed, and the negated form also refuses NaN.
    if (!(in.min_intensity >= 0.0 && in.min_intensity <= 1.0))
        throw InputError("--min-intensity: give a fraction from 0 to 1, not '" + fraction + "'");
    return in;
}

}  // namespace io
