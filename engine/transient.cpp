// The looks at a field x time map: checks, pre-trigger baseline, traces and
// windowed spectra.
#include "transient.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "model.h"

namespace engine {
namespace {

bool strictly_ascending(const std::vector<double>& v) {
    // An empty or one-element axis passes; equal neighbours and NaN fail.
    for (std::size_t k = 1; k < v.size(); ++k)
        if (!(v[k] > v[k - 1]))
            return false;
    return true;
}

bool all_finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

std::string ns_text(double ns) { return format_number(ns) + " ns"; }

}  // namespace

void TransientMap::check(const char* what) const {
    const std::string name(what);
    // The empty tests come first to keep the divisions from zero. Dividing avoids a product of
    // sizes that could overflow, and the remainder catches what integer division hides: 7 values
    // for 2 x 3 give 7 / 2 = 3, but leave 1.
    if (field.empty() || time.empty() || values.size() / field.size() != time.size() ||
        values.size() % field.size() != 0)
        throw InputError(name + ": inconsistent map: " + std::to_string(values.size()) + " values for " +
                         std::to_string(field.size()) + " fields x " + std::to_string(time.size()) + " times");
    if (!all_finite(field) || !all_finite(time) || !all_finite(values))
        throw InputError(name + ": the map holds a value that is not finite");
    if (!strictly_ascending(field) || !strictly_ascending(time))
        throw InputError(name + ": the field and time axes must each hold distinct values");
}

std::vector<std::size_t> slices_in(const TransientMap& map, TimeRange range) {
    // The ends may come in either order.
    const double lo = std::min(range.from, range.to), hi = std::max(range.from, range.to);
    // The mean spacing stands for the step, so an uneven axis works too; a single time gives zero
    // slack and needs an exact match.
    const double step = map.time.size() > 1 ? (map.time.back() - map.time.front()) /
                                                  static_cast<double>(map.time.size() - 1)
                                            : 0.0;
    const double slack = step * 1e-9;
    std::vector<std::size_t> index;
    for (std::size_t k = 0; k < map.time.size(); ++k)
        if (map.time[k] >= lo - slack && map.time[k] <= hi + slack)
            index.push_back(k);
    return index;
}

std::size_t subtract_pretrigger(TransientMap& map, TimeRange range) {
    // The mean is complete before the map is changed, and when no slice lies in range the
    // exception leaves the map untouched.
    const std::vector<double> baseline = mean_spectrum(map, range, "--pretrigger");
    for (std::size_t k = 0; k < map.time.size(); ++k)
        for (std::size_t i = 0; i < map.field.size(); ++i)
            map.at(i, k) -= baseline[i];
    // Counting after the subtraction is sound because slices_in reads only the time axis.
    return slices_in(map, range).size();
}

std::size_t nearest_field(const TransientMap& map, double field_gauss, const char* option) {
    // Half the mean spacing, or zero for a single field, which then accepts only its exact value.
    // The axis must not be empty.
    const double half_step = map.field.size() > 1 ? (map.field.back() - map.field.front()) /
                                                        static_cast<double>(map.field.size() - 1) / 2.0
                                                  : 0.0;
    // With 51 fields from 3400 to 3500 G the half step is 1 G, so 3399 G is accepted and 3398.9 G
    // refused.
    if (field_gauss < map.field.front() - half_step || field_gauss > map.field.back() + half_step)
        throw InputError(std::string(option) + ": " + format_number(field_gauss) + " G lies outside the data's " +
                         format_number(map.field.front()) + " to " + format_number(map.field.back()) + " G");
    // On a tie min_element keeps the first, thus the lower field: 3401 G between 3400 and 3402 G
    // picks 3400.
    const auto nearest = std::min_element(map.field.begin(), map.field.end(), [&](double a, double b) {
        return std::fabs(a - field_gauss) < std::fabs(b - field_gauss);
    });
    return static_cast<std::size_t>(nearest - map.field.begin());
}

std::vector<double> mean_spectrum(const TransientMap& map, TimeRange range, const char* option) {
    const std::vector<std::size_t> slices = slices_in(map, range);
    // This also guards the division by the slice count below.
    if (slices.empty())
        throw InputError(std::string(option) + ": no time lies in " + ns_text(range.from) + " to " +
                         ns_text(range.to) + "; the data run from " + ns_text(map.time.front()) + " to " +
                         ns_text(map.time.back()));
    std::vector<double> mean(map.field.size(), 0.0);
    // Slices outside and fields inside follow the storage order, so values are read contiguously.
    for (const std::size_t k : slices)
        for (std::size_t i = 0; i < map.field.size(); ++i)
            mean[i] += map.at(i, k);
    for (double& m : mean)
        m /= static_cast<double>(slices.size());
    return mean;
}

std::vector<TimeRange> time_bins(const TransientMap& map, double from, double to, long n) {
    std::vector<TimeRange> bins;
    // Each slice becomes a range of zero width at its own time, which slices_in finds again since
    // both ends are included.
    if (n == 0) {
        for (const std::size_t k : slices_in(map, {from, to}))
            bins.push_back({map.time[k], map.time[k]});
        return bins;
    }
    // Half-open bins, the last closed, so that no time falls in two.
    const double step = map.time.size() > 1 ? (map.time.back() - map.time.front()) /
                                                  static_cast<double>(map.time.size() - 1)
                                            : 1.0;
    for (long j = 0; j < n; ++j) {
        // Edges are computed from j rather than accumulated, so rounding does not build up and
        // each bin starts where the previous one nominally ends.
        const double lo = from + (to - from) * static_cast<double>(j) / static_cast<double>(n);
        const double hi = from + (to - from) * static_cast<double>(j + 1) / static_cast<double>(n);
        // The cut of 1e-6 of a step exceeds the 1e-9 slack of slices_in, so a time on an inner
        // edge goes to the upper bin only. For 0 to 100 ns in 4 bins with a 10 ns step, the second
        // bin ends at 49.99999 and 50 falls in the third.
        bins.push_back({lo, j + 1 < n ? hi - 1e-6 * step : hi});
    }
    return bins;
}

}  // namespace engine
