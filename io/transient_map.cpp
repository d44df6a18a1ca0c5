// transient_map and the options of the looks at a map.
#include "transient_map.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "read_support.h"
#include "text.h"

namespace io {
namespace {

using detail::fail;
using detail::gauss_per;
using detail::in_quotes;
using detail::ns_per;

// The axis values times factor, ascending; reversed tells whether they were descending.
std::vector<double> ascending(const Axis& axis, double factor, bool& reversed, const std::string& source) {
    std::vector<double> v(axis.values.size());
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = axis.values[k] * factor;
    // Only the two ends decide the direction, so 3, 1, 2 counts as descending, becomes 2, 1, 3 and
    // is then refused by the loop below. An axis of one point is never reversed.
    reversed = v.size() > 1 && v.back() < v.front();
    if (reversed)
        std::reverse(v.begin(), v.end());
    // Written as a negated comparison so that a NaN fails too. Strict order is what lets
    // apply_pretrigger search the times by bisection.
    for (std::size_t k = 1; k < v.size(); ++k)
        if (!(v[k] > v[k - 1]))
            fail(source, axis.name.empty() ? std::string("axis") : axis.name,
                 v[k] == v[k - 1] ? "points " + std::to_string(k) + " and " + std::to_string(k + 1) +
                                        " have the same value: each must appear once"
                                  : "the values are not strictly ascending or descending (at point " +
                                        std::to_string(k + 1) + ")");
    return v;
}

}  // namespace

engine::TransientMap transient_map(const Dataset& data, const std::string& part) {
    const std::string& source = data.source;
    // Tested first, so ny is at least 1 from here on; together with the nx test below, neither
    // axis of the finished map can be empty.
    if (data.y.values.empty())
        fail(source, "", "1-D data: a map needs a field axis and a time axis");
    const std::string which = part.empty() ? "real" : part;
    if (which != "real" && which != "imag")
        fail(source, "part", in_quotes(which) + " is not real or imag");
    if (which == "imag" && data.imag.empty())
        fail(source, "part", "imag, but the data are real");
    const std::vector<double>& values = which == "imag" ? data.imag : data.real;
    const std::size_t nx = data.x.values.size(), ny = data.y.values.size();
    // The product must exist and match the stored count before any indexing. nx == 0 needs its own
    // test, since 0 points would agree with an empty value list.
    const std::optional<std::uint64_t> points = detail::times(nx, ny);
    if (nx == 0 || !points || values.size() != *points)
        fail(source, "", "inconsistent data set: " + std::to_string(values.size()) + " values for " +
                             std::to_string(nx) + " x " + std::to_string(ny) + " points");

    // Which axis is the field and which the time.
    const bool field_on_x = gauss_per(data.x.unit) && ns_per(data.y.unit);
    const bool field_on_y = gauss_per(data.y.unit) && ns_per(data.x.unit);
    if (!field_on_x && !field_on_y)
        fail(source, "", "the axes are in " + in_quotes(data.x.unit) + " and " + in_quotes(data.y.unit) +
                             "; a map needs one in G, mT or T and one in ns, us, ms or s");
    // One of the two flags holds here, so when the field is not on x it is on y. The same test
    // shows that both units have a factor, which makes the dereferences below valid.
    const Axis& field_axis = field_on_x ? data.x : data.y;
    const Axis& time_axis = field_on_x ? data.y : data.x;

    engine::TransientMap map;
    bool field_reversed = false, time_reversed = false;
    map.field = ascending(field_axis, *gauss_per(field_axis.unit), field_reversed, source);
    map.time = ascending(time_axis, *ns_per(time_axis.unit), time_reversed, source);
    map.frequency_mhz = data.frequency_mhz;
    const std::size_t nf = map.field.size(), nt = map.time.size();
    map.values.resize(nf * nt);
    for (std::size_t k = 0; k < nt; ++k)
        for (std::size_t i = 0; i < nf; ++i) {
            // i and k count in ascending order, fi and tk in stored order: with 3 descending
            // fields, i = 0 reads stored field 2. The values must be mirrored along with the axes,
            // or they would belong to the wrong points.
            const std::size_t fi = field_reversed ? nf - 1 - i : i;
            const std::size_t tk = time_reversed ? nt - 1 - k : k;
            // The data are stored with x running fastest. With time on x and 4 times, field 2 at
            // time 1 is values[1 + 4 * 2], element 9.
            map.at(i, k) = field_on_x ? values[fi + nx * tk] : values[tk + nx * fi];
        }
    return map;
}

engine::TransientMap read_transient_map(const std::string& path, const std::string& part) {
    return transient_map(read_dataset(path), part);
}

// Changes the map in place and returns the header text. The map must have at least one time, as
// those from transient_map do.
std::string apply_pretrigger(engine::TransientMap& map, const std::string& text) {
    if (text == "none")
        return "none";
    // The times ascend, so the first one alone tells whether any lies before zero.
    const bool before_zero = map.time.front() < 0.0;
    if (text.empty() && !before_zero)
        return "none (no times before zero)";
    engine::TimeRange range{};
    if (text.empty() || text == "auto") {
        if (!before_zero)
            throw engine::InputError("--pretrigger: auto takes the times before zero, but the data start at " +
                                     format_short(map.time.front()) + " ns; give the range, e.g. 0:1.4us, or none");
        // before_zero holds here, so the search cannot stop at the first element and stepping back
        // one is valid. Times -2, -1, 0, 1 give the range -2 to -1; the slice at zero stays out.
        const auto first_not_before = std::lower_bound(map.time.begin(), map.time.end(), 0.0);
        range = {map.time.front(), *(first_not_before - 1)};
    } else {
        range = parse_time_range(text, "--pretrigger");
    }
    const std::size_t n = engine::subtract_pretrigger(map, range);
    return "mean of " + std::to_string(n) + " slices from " + format_short(range.from) + " to " +
           format_short(range.to) + " ns subtracted" + (text.empty() ? " (auto)" : "");
}

// The unit applies to bare numbers only: with millitesla, "340" and "3400G" both give 3400 gauss.
// One unreadable word throws, so no partial list is returned.
std::vector<double> parse_field_list(const std::string& text, const char* option, FieldUnit unit) {
    std::vector<double> fields;
    for (const std::string& word : split(text, ','))
        fields.push_back(parse_field(word, option, "field", unit));
    return fields;
}

std::vector<double> parse_time_list(const std::string& text, const char* option) {
    std::vector<double> times;
    for (const std::string& word : split(text, ','))
        times.push_back(parse_time(word, option));
    return times;
}

engine::TimeRange parse_time_range(const std::string& text, const char* option) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw engine::InputError(std::string(option) + ": " + in_quotes(text) +
                                 " is not a range; write it as FROM:TO, e.g. 500ns:1.5us");
    const double from = parse_time(text.substr(0, colon), option);
    const double to = parse_time(text.substr(colon + 1), option);
    // Equal ends are refused as well, so a single slice cannot be asked for as a range here.
    if (!(to > from))
        throw engine::InputError(std::string(option) + ": " + in_quotes(text) + " must end after it starts");
    return {from, to};
}

// The parsed lists are thrown away and look_at parses them again; the point is to throw before the
// map has been altered.
void check_request(const MapRequest& request) {
    if (parse_time(request.window, "--window") < 0.0)
        throw engine::InputError("--window: the window must not be negative, not " + in_quotes(request.window));
    if (!request.traces.empty())
        parse_field_list(request.traces, "--traces", request.unit);
    if (!request.spectra.empty())
        parse_time_list(request.spectra, "--spectra");
    if (request.svd < 0)
        throw engine::InputError("--svd: the components must be 1 or more, not " + std::to_string(request.svd));
}

engine::TimeRange spectrum_range(const engine::TransientMap& map, double time, double window) {
    // A window of 200 at time 500 gives 400 to 600.
    if (window > 0.0)
        return {time - window / 2.0, time + window / 2.0};
    // On a tie the earlier slice wins, since min_element keeps the first: times 0 and 10, asked
    // for 5, give 0. A time outside the data gets the slice at the nearer end.
    const auto nearest = std::min_element(map.time.begin(), map.time.end(), [&](double a, double b) {
        return std::fabs(a - time) < std::fabs(b - time);
    });
    return {*nearest, *nearest};
}

// The map stays corrected after the call, so a second call on it with the same pretrigger request
// would work on already corrected values.
MapLooks look_at(engine::TransientMap& map, const MapRequest& request) {
    check_request(request);
    MapLooks looks;
    // Must come before the traces, spectra and components, which all read the map and so show the
    // corrected values.
    looks.pretrigger = apply_pretrigger(map, request.pretrigger);
    if (!request.traces.empty())
        for (const double field : parse_field_list(request.traces, "--traces", request.unit)) {
            // Two requested fields close to the same data point give two identical traces;
            // trace_fields stays parallel to traces.
            const std::size_t i = engine::nearest_field(map, field, "--traces");
            looks.trace_fields.push_back(map.field[i]);
            std::vector<double> trace(map.time.size());
            for (std::size_t k = 0; k < map.time.size(); ++k)
                trace[k] = map.at(i, k);
            looks.traces.push_back(std::move(trace));
        }
    looks.window = parse_time(request.window, "--window");
    if (!request.spectra.empty())
        for (const double time : parse_time_list(request.spectra, "--spectra")) {
            looks.spectrum_times.push_back(time);
            looks.spectra.push_back(engine::mean_spectrum(map, spectrum_range(map, time, looks.window), "--spectra"));
        }
    // With svd at 0 the components keep their default state.
    if (request.svd > 0)
        looks.components = engine::map_components(map, request.svd);
    return looks;
}

}  // namespace io
