// The populations of the kinetic models after the flash, as the detector sees them.
#include "kinetics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <string>

#include "fit_kinetics.h"
#include "model.h"

namespace engine {
namespace {

// Turns populating ratios, decay rates, detector rise time and relaxation rate into level
// populations over time, and those into field by time maps. The zero-field path computes three
// spectra once and weights them with closed-form traces. The high-field path builds a rate matrix
// for each resonance from its eigenvectors, steps it through the times with a matrix exponential,
// and hands the population differences to the powder sum through a callback. Both paths rest on
// the spectrum being linear in the populating ratios. Rates enter per second and times in ns, so
// each rate is converted before it meets a time.
constexpr double kPerSecondToPerNs = 1e-9;

void check_non_negative(double x, const char* option, const char* what) {
    if (!std::isfinite(x) || x < 0.0)
        throw InputError(std::string(option) + ": the " + what + " must be finite and not negative, not " +
                         format_number(x));
}

using Mat6 = std::array<std::array<double, 6>, 6>;

// The result is a new matrix, so a caller may pass the same matrix twice and assign back to it, as
// the squaring loop does.
Mat6 product(const Mat6& a, const Mat6& b) {
    Mat6 c{};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 6; ++j)
                c[i][j] += a[i][k] * b[k][j];
    return c;
}

// exp(M): scaled until its norm is below 1/2, a Taylor series of 16 terms
// (error below 1e-20 of the norm), squared back.
Mat6 exponential(Mat6 m) {
    // The norm is the largest absolute row sum, which bounds how fast the Taylor terms can grow.
    double norm = 0.0;
    for (const auto& row : m) {
        double sum = 0.0;
        for (const double x : row)
            sum += std::fabs(x);
        norm = std::max(norm, sum);
    }
    int squarings = 0;
    // A norm of 3 goes to 1.5, 0.75, 0.375, giving 3 squarings and a scale of 1/8. The cap of 60
    // ends the loop even for an infinite norm, which halving never reduces.
    while (norm > 0.5 && squarings < 60) {
        norm /= 2.0;
        ++squarings;
    }
    const double scale = std::ldexp(1.0, -squarings);
    for (auto& row : m)
        for (double& x : row)
            x *= scale;
    // Both start as the identity; after pass n, term holds M^n / n! of the scaled matrix, built
    // from the previous term without a separate factorial.
    Mat6 sum{}, term{};
    for (int i = 0; i < 6; ++i)
        sum[i][i] = term[i][i] = 1.0;
    for (int n = 1; n <= 16; ++n) {
        term = product(term, m);
        for (auto& row : term)
            for (double& x : row)
                x /= n;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                sum[i][j] += term[i][j];
    }
    // Undoes the scaling: exp(M) is exp(M / 2^s) raised to the power 2^s, which takes s squarings.
    for (int s = 0; s < squarings; ++s)
        sum = product(sum, sum);
    return sum;
}

}  // namespace

void Kinetics::check() const {
    for (const double p : populating)
        check_non_negative(p, "--populating", "populating ratios");
    // With every ratio already known to be non-negative, the sum is zero only if all are. The
    // population functions divide by this sum.
    if (populating[0] + populating[1] + populating[2] <= 0.0)
        throw InputError("--populating: the ratios must not all be zero");
    for (const double k : decay)
        check_non_negative(k, "--decay", "decay rates");
    check_non_negative(rise, "--rise", "rise time");
    check_non_negative(slr, "--slr", "spin-lattice relaxation rate");
    if (model == Model::zero_field && slr != 0.0)
        throw InputError("--slr: spin-lattice relaxation is a rate between the high-field levels; the zero-field "
                         "model has none");
}

double rise_and_decay(double k_per_s, double tau_ns, double t_ns) {
    if (t_ns < 0.0)
        return 0.0;
    const double k = k_per_s * kPerSecondToPerNs;
    // The exact comparison picks the ideal detector and keeps a zero tau out of the divisions
    // below.
    if (tau_ns == 0.0)
        return std::exp(-k * t_ns);
    // (e^{-kt} - e^{-t/tau}) / (1 - k tau), and its limit t/tau e^{-t/tau} at k tau = 1.
    const double x = 1.0 - k * tau_ns;
    // Near k tau = 1 the general formula divides a difference of nearly equal exponentials by a
    // tiny x and loses its digits. Writing k = (1 - x) / tau and expanding in x gives this form,
    // correct to first order. A rate of 1e6 per second with a rise of 1000 ns lands here.
    if (std::fabs(x) < 1e-6)
        return t_ns / tau_ns * std::exp(-t_ns / tau_ns) * (1.0 + 0.5 * x * t_ns / tau_ns);
    return (std::exp(-k * t_ns) - std::exp(-t_ns / tau_ns)) / x;
}

std::array<double, 3> zero_field_populations(const Kinetics& kinetics, double t_ns) {
    // Only the proportions matter: ratios 1:1:2 become 0.25, 0.25 and 0.5. The sum must be above
    // zero.
    const double total = kinetics.populating[0] + kinetics.populating[1] + kinetics.populating[2];
    std::array<double, 3> n{};
    for (int i = 0; i < 3; ++i)
        n[i] = kinetics.populating[i] / total * rise_and_decay(kinetics.decay[i], kinetics.rise, t_ns);
    return n;
}

std::vector<std::array<double, 3>> high_field_populations(const Kinetics& kinetics,
                                                          const std::array<std::array<double, 3>, 3>& w,
                                                          const std::vector<double>& times_ns) {
    // The state [P_1..P_3, y_1..y_3]: populations and what the detector shows.
    const double total = kinetics.populating[0] + kinetics.populating[1] + kinetics.populating[2];
    // The detector half, entries 3 to 5, stays zero here because the response starts from nothing
    // at the flash.
    std::array<double, 6> state{};
    double k[3];
    for (int m = 0; m < 3; ++m) {
        k[m] = 0.0;
        for (int i = 0; i < 3; ++i) {
            state[m] += w[m][i] * kinetics.populating[i] / total;
            k[m] += w[m][i] * kinetics.decay[i] * kPerSecondToPerNs;
        }
    }
    const double W = kinetics.slr * kPerSecondToPerNs;
    // With no rise time the detector rows of the matrix are left zero, avoiding 1/0, and the
    // populations themselves are returned at the end.
    const bool direct = kinetics.rise == 0.0;
    Mat6 rate{};
    // The middle level exchanges with two neighbours and so loses at 2W, the outer ones at W.
    // Together with the off-diagonal W each column's relaxation terms sum to zero, so relaxation
    // moves population without creating or losing any.
    for (int m = 0; m < 3; ++m)
        rate[m][m] = -k[m] - W * (m == 1 ? 2.0 : 1.0);
    rate[0][1] = rate[1][0] = rate[1][2] = rate[2][1] = W;
    for (int m = 0; m < 3; ++m) {
        rate[3 + m][m] = direct ? 0.0 : 1.0 / kinetics.rise;
        rate[3 + m][3 + m] = direct ? 0.0 : -1.0 / kinetics.rise;
    }

    std::vector<std::array<double, 3>> out;
    out.reserve(times_ns.size());
    double now = 0.0;
    // No accepted step is negative, so this start value forces the first propagator to be
    // computed.
    double last_step = -1.0;
    Mat6 propagator{};
    for (const double t : times_ns) {
        // Times before the flash give zeros and leave the state and clock alone, so the first time
        // at or after zero is stepped from t = 0.
        if (t < 0.0) {
            out.push_back({0.0, 0.0, 0.0});
            continue;
        }
        const double step = t - now;
        if (step < 0.0)
            throw InputError("times: the times must ascend, not go from " + format_number(now) + " to " +
                             format_number(t) + " ns");
        // Times 0, 10, 20, 30 need two exponentials, for steps 0 and 10. Steps that differ only by
        // rounding are still correct; they just cost another exponential.
        if (step != last_step) {  // equally spaced times share one propagator
            Mat6 scaled = rate;
            for (auto& row : scaled)
                for (double& x : row)
                    x *= step;
            propagator = exponential(scaled);
            last_step = step;
        }
        // A separate array is needed because every row reads the whole old state.
        std::array<double, 6> next{};
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                next[i] += propagator[i][j] * state[j];
        state = next;
        now = t;
        out.push_back(direct ? std::array<double, 3>{state[0], state[1], state[2]}
                             : std::array<double, 3>{state[3], state[4], state[5]});
    }
    return out;
}

ZeroFieldSpectra zero_field_spectra(const Exports& lib, const PowderInput& in, const Progress& progress) {
    ZeroFieldSpectra spectra;
    for (int i = 0; i < 3; ++i) {
        // Works on a copy, so the caller's populations stay as they were; only the populated
        // sublevel differs between the three runs.
        PowderInput one = in;
        one.model.populations.kind = Populations::Kind::zero_field;
        one.model.populations.p[0] = one.model.populations.p[1] = one.model.populations.p[2] = 0.0;
        one.model.populations.p[i] = 1.0;
        PowderResult r = powder_spectrum(lib, one, progress);
        spectra.S[static_cast<std::size_t>(i)] = std::move(r.spectrum);
        // Overwritten on each pass, since the three runs share the same sweep and thus the same
        // axis.
        spectra.field = std::move(r.field);
    }
    return spectra;
}

std::vector<double> high_field_differences(const Kinetics& kinetics, const ResonanceDetail& detail,
                                           const std::vector<double>& times_ns) {
    // std::norm is the squared modulus, so w[m][i] is the share of zero-field state i in level m,
    // not its amplitude.
    std::array<std::array<double, 3>, 3> w{};
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 3; ++i)
            w[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)] = std::norm(detail.levels.vector[m][i]);
    const std::vector<std::array<double, 3>> P = high_field_populations(kinetics, w, times_ns);
    std::vector<double> d(P.size());
    // lower and upper are energy ranks counted from 1, hence the shift to array indices.
    for (std::size_t k = 0; k < P.size(); ++k)
        d[k] = P[k][static_cast<std::size_t>(detail.lower - 1)] - P[k][static_cast<std::size_t>(detail.upper - 1)];
    return d;
}

namespace {

// The search's sticks held at once for one group of spectra, at most.
constexpr double kMostSticks = 4e6;

}  // namespace

std::array<std::vector<std::vector<double>>, 3> high_field_spectra(
    const Exports& lib, const PowderInput& in, const OctantGrid& grid, const Kinetics& kinetics,
    const std::vector<std::vector<double>>& slices, const Progress& progress) {
    const double per_slice = 3.0 * 3.0 * static_cast<double>(grid.vertices.size());
    // A grid of 10,000 vertices gives 90,000 sticks per slice and so 44 slices per group. The
    // floor of one keeps the loop advancing when a single slice already exceeds the limit.
    const std::size_t group = static_cast<std::size_t>(std::max(1.0, std::floor(kMostSticks / per_slice)));
    std::array<Kinetics, 3> alone;
    for (std::size_t i = 0; i < 3; ++i) {
        // Decay, rise and relaxation are kept; only the ratios are replaced, and they sum to 1, so
        // no further normalising is needed.
        alone[i] = kinetics;
        alone[i].populating = {0.0, 0.0, 0.0};
        alone[i].populating[i] = 1.0;
    }
    std::array<std::vector<std::vector<double>>, 3> S;
    for (std::size_t first = 0; first < slices.size(); first += group) {
        const std::size_t count = std::min(group, slices.size() - first);
        // The group's slices are joined into one list and propagated in a single pass, so times
        // must ascend across slices as well as within them.
        std::vector<double> times;
        for (std::size_t j = first; j < first + count; ++j)
            times.insert(times.end(), slices[j].begin(), slices[j].end());
        // out[i * count + j]: T_i alone populated, the mean over slice first + j
        // (the spectrum is linear in the differences, so the mean of the
        // spectra is the spectrum of the mean).
        const auto differences = [&](const ResonanceDetail& detail, std::span<double> out) {
            for (std::size_t i = 0; i < 3; ++i) {
                const std::vector<double> d = high_field_differences(alone[i], detail, times);
                // Walks the joined list in the order it was built: for slices {0, 10} and {20},
                // the first averages d[0] and d[1], the second takes d[2]. It restarts for each
                // sublevel.
                std::size_t next = 0;
                for (std::size_t j = 0; j < count; ++j) {
                    const std::size_t n = slices[first + j].size();
                    double sum = 0.0;
                    for (std::size_t q = 0; q < n; ++q)
                        sum += d[next++];
                    // An empty slice would divide zero by zero, so slices must hold at least one
                    // time.
                    out[i * count + j] = sum / static_cast<double>(n);
                }
            }
        };
        std::vector<std::vector<double>> spectra = powder_spectra(lib, in, grid, 3 * count, differences, progress);
        // Groups are handled in order, so appending keeps the second index of S equal to the
        // slice's index in the input.
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < count; ++j)
                S[i].push_back(std::move(spectra[i * count + j]));
    }
    return S;
}

TransientMap kinetic_map(const Exports& lib, const PowderInput& in, const Kinetics& kinetics,
                         const std::vector<double>& times_ns, const Progress& progress) {
    kinetics.check();
    in.check();
    TransientMap map;
    map.field = field_axis(in.sweep.bmin, in.sweep.bmax, in.points);
    map.time = times_ns;
    map.frequency_mhz = in.sweep.freq;
    map.values.resize(map.field.size() * map.time.size());
    if (kinetics.model == Kinetics::Model::high_field) {
        // The grid is built here directly from the number given, so the automatic setting has no
        // vertex count to offer.
        if (in.orientations == kAutoOrientations)
            throw InputError("--orientations: give a number for a map with spin-lattice relaxation, not auto");
        // Each time becomes a slice of its own, so the slice mean is simply the value at that
        // time.
        std::vector<std::vector<double>> each;
        for (const double t : times_ns)
            each.push_back({t});
        const auto S = high_field_spectra(lib, in, octant_grid(in.orientations), kinetics, each, progress);
        // The unit spectra are combined only now, with the same normalisation by the sum of ratios
        // as in the zero-field model.
        const double total = kinetics.populating[0] + kinetics.populating[1] + kinetics.populating[2];
        for (std::size_t k = 0; k < map.time.size(); ++k)
            for (std::size_t b = 0; b < map.field.size(); ++b)
                map.at(b, k) = (kinetics.populating[0] * S[0][k][b] + kinetics.populating[1] * S[1][k][b] +
                                kinetics.populating[2] * S[2][k][b]) / total;
        return map;
    }
    const ZeroFieldSpectra zf = zero_field_spectra(lib, in, progress);
    const auto& S = zf.S;
    for (std::size_t k = 0; k < map.time.size(); ++k) {
        const std::array<double, 3> n = zero_field_populations(kinetics, map.time[k]);
        for (std::size_t b = 0; b < map.field.size(); ++b)
            map.at(b, k) = n[0] * S[0][b] + n[1] * S[1][b] + n[2] * S[2][b];
    }
    return map;
}

// Here, not beside the fit, so that the readers of its options link where the fit is not built.
void KineticFitInput::check() const {
    // Asking to fit the rate is refused as well as giving it a value, since the zero-field model
    // has no place for either.
    if (model == Kinetics::Model::zero_field && (vary_slr || slr != 0.0))
        throw InputError("--slr: spin-lattice relaxation is a rate between the high-field levels; the zero-field "
                         "model has none");
    if (!std::isfinite(slr) || slr < 0.0)
        throw InputError("--slr: the spin-lattice relaxation rate must be finite and not negative, not " +
                         format_number(slr));
    for (const ParameterBounds& b : bounds) {
        const auto* const end = std::end(kKineticParameters);
        if (std::find(std::begin(kKineticParameters), end, b.name) == end)
            throw InputError("--bounds: '" + b.name + "' is not a kinetic parameter (kx, ky, kz, rise, slr)");
        // A bound on a parameter that is held fixed is reported rather than silently ignored.
        if (b.name == "slr" && !vary_slr)
            throw InputError("--bounds: 'slr' is not fitted here (give --vary slr to fit it)");
        const bool rate = b.name != "rise";  // searched in log space
        // Written as !(hi > lo) so that equal limits and NaN fail too. A range 0:50 passes for
        // rise, but 0:1e5 is refused for kx, because zero has no logarithm.
        if (!(b.hi > b.lo) || !std::isfinite(b.lo) || !std::isfinite(b.hi) || b.lo < 0.0 || (rate && b.lo <= 0.0))
            throw InputError("--bounds: " + b.name + " needs LO < HI" + (rate ? ", both above 0" : ", LO >= 0") +
                             ", not " + format_number(b.lo) + ":" + format_number(b.hi));
    }
}

}  // namespace engine
