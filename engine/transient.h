// transient.h: a field x time data set of transient EPR, and the looks at it:
// the pre-trigger baseline, time traces, spectra over a time window, and its
// singular value decomposition.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace engine {

// Signal at each field against the time after the flash.
//   field   gauss, ascending, nf >= 1 values
//   time    ns, ascending, nt >= 1 values (zero at the trigger)
//   values  nf * nt, field fastest: values[i + nf * k] at field[i], time[k],
//           so that each time slice is one spectrum, contiguous
struct TransientMap {
    std::vector<double> field;
    std::vector<double> time;
    std::vector<double> values;
    double frequency_mhz = std::numeric_limits<double>::quiet_NaN();
    double& at(std::size_t i, std::size_t k) { return values[i + field.size() * k]; }
    double at(std::size_t i, std::size_t k) const { return values[i + field.size() * k]; }
    // Sizes consistent, axes finite and strictly ascending, values finite.
    // Messages name `what` (the data's file).
    void check(const char* what) const;
};

// A time range, ns, ends included.
struct TimeRange {
    double from, to;
};

// The slices whose time lies in range (ends included, with a slack of 1e-9
// of a step so that a rounded axis keeps its ends). Empty when none does.
std::vector<std::size_t> slices_in(const TransientMap& map, TimeRange range);

// Subtracts from each field's trace its mean over the slices in range, and
// returns how many slices that mean took; InputError naming --pretrigger
// when none lies in the range.
std::size_t subtract_pretrigger(TransientMap& map, TimeRange range);

// The index of the field nearest field_gauss; InputError naming `option`
// when it lies beyond half a step outside the axis.
std::size_t nearest_field(const TransientMap& map, double field_gauss, const char* option);

// The mean spectrum over the slices in range (nf values); InputError naming
// `option` when no slice lies in it.
std::vector<double> mean_spectrum(const TransientMap& map, TimeRange range, const char* option);

// The leading components of the map: values ~ sum_j s_j u_j(field) v_j(time).
//   singular   every singular value, descending (min(nf, nt) of them)
//   spectral   K columns u_j, each nf values, unit norm
//   temporal   K columns s_j v_j, each nt values: the amplitude in the map's unit
// The sign of each pair is chosen so that u_j's largest element is positive.
struct MapComponents {
    std::vector<double> singular;
    std::vector<std::vector<double>> spectral, temporal;
};

// n equal bins of the map's times from `from` to `to` (ns); every slice of
// the range, one bin each, when n is 0.
std::vector<TimeRange> time_bins(const TransientMap& map, double from, double to, long n);

// K from 1 to min(nf, nt); InputError naming --svd otherwise.
MapComponents map_components(const TransientMap& map, int K);

}  // namespace engine
