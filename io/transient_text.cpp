// parse_transient_text: a field x time data set as transient spectrometers'
// control programs write it as text.
//
// A header of '%' lines "% Key = value unit", then one number per line, time
// running fastest within each field. The keys read (case and spacing of the
// key ignored, others kept as parameters):
//   Start field, End field, Field step width   G, mT or T; the fields from
//                                              start to end in steps of the width
//   Number of points                           points of each time trace
//   Trigger position                           points before the trigger: time
//                                              zero lies at point Trigger position + 1
//   Slice length                               the time of Number of points
//                                              points (ns, us, ms or s)
//   MW frequency                               GHz or MHz (optional)
// The data set's x axis is time (t_k = (k - trigger) * length / points, k from
// 0), its y axis the field, as the values are stored.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/measured.h"
#include "io/read_support.h"

namespace io {
namespace {

using detail::fail;
using detail::in_quotes;

// One "% Key = value unit" line.
struct HeaderLine {
    std::string key;      // lower case, single blanks
    std::string value;    // as written, blanks trimmed
};

std::string normal_key(std::string_view key) {
    std::string out;
    for (char c : detail::lower(detail::trim(key)))
        if (c != ' ' && c != '\t')
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    return out;
}

// A number and the unit after it: "2900.00000 G".
struct Quantity {
    double value;
    std::string unit;
};

const HeaderLine* find(const std::vector<HeaderLine>& header, std::string_view key) {
    for (const HeaderLine& h : header)
        if (h.key == key)
            return &h;
    return nullptr;
}

const HeaderLine& required(const std::vector<HeaderLine>& header, std::string_view key, const std::string& source) {
    const HeaderLine* h = find(header, key);
    if (!h)
        fail(source, "", "the header has no '% " + std::string(key) + " = ...' line");
    return *h;
}

Quantity quantity(const HeaderLine& h, const std::string& source) {
    const std::string_view v = h.value;
    const std::size_t cut = v.find_first_of(" \t");
    const std::optional<double> x = detail::to_number(v.substr(0, cut));
    if (!x)
        fail(source, h.key, in_quotes(h.value) + " is not a finite number with an optional unit");
    return {*x, cut == std::string_view::npos ? std::string() : std::string(detail::trim(v.substr(cut)))};
}

std::uint64_t count(const HeaderLine& h, const std::string& source) {
    const std::optional<std::uint64_t> n = detail::to_count(h.value);
    if (!n)
        fail(source, h.key, in_quotes(h.value) + " is not a whole number");
    return *n;
}

// Gauss for a field quantity.
double field_gauss(const HeaderLine& h, const std::string& source) {
    const Quantity q = quantity(h, source);
    if (q.unit.empty() || q.unit == "G")
        return q.value;
    if (q.unit == "mT")
        return q.value * 10.0;
    if (q.unit == "T")
        return q.value * 10000.0;
    fail(source, h.key, "unit " + in_quotes(q.unit) + " is not G, mT or T");
}

// The fields start, start + step, ..., end; the count is checked by the caller.
std::uint64_t field_count(double start, double end, double step, const std::string& source) {
    if (!(step > 0.0))
        fail(source, "field step width", "must be positive, not " + detail::show(step));
    const double steps = std::fabs(end - start) / step;
    const double whole = std::round(steps);
    if (!(steps < 1e12) || std::fabs(steps - whole) > 1e-6 * std::max(1.0, whole))
        fail(source, "field step width", detail::show(step) + " G does not divide the range from " +
                                             detail::show(start) + " G to " + detail::show(end) + " G");
    return static_cast<std::uint64_t>(whole) + 1;
}

}  // namespace

Dataset parse_transient_text(std::string_view text, const std::string& source) {
    detail::check_text_size(text, detail::kMaxTextBytes, source, "text file");
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    // The header: every '%' line before the first number.
    std::vector<HeaderLine> header;
    detail::Lines lines(text);
    std::string_view raw;
    std::size_t line_number = 0;
    std::size_t data_start = text.size();
    while (lines.next(raw, line_number)) {
        const std::string_view line = detail::trim(raw);
        if (line.empty())
            continue;
        if (line.front() != '%') {
            data_start = static_cast<std::size_t>(raw.data() - text.data());
            break;
        }
        const std::string_view body = line.substr(1);
        const std::size_t equals = body.find('=');
        if (equals == std::string_view::npos)
            continue;  // a title or a remark
        header.push_back({normal_key(body.substr(0, equals)), std::string(detail::trim(body.substr(equals + 1)))});
    }
    if (header.empty())
        fail(source, "", "no '% Key = value' header lines: not a transient text file");

    // The axes, from the header; their sizes are checked against the bytes
    // before anything is allocated.
    const double start = field_gauss(required(header, "start field", source), source);
    const double end = field_gauss(required(header, "end field", source), source);
    const double step = field_gauss(required(header, "field step width", source), source);
    const std::uint64_t n_fields = field_count(start, end, step, source);
    const std::uint64_t n_times = count(required(header, "number of points", source), source);
    if (n_times == 0)
        fail(source, "number of points", "must be 1 or more");
    const std::uint64_t trigger = count(required(header, "trigger position", source), source);
    if (trigger > n_times)
        fail(source, "trigger position", std::to_string(trigger) + " lies beyond the " + std::to_string(n_times) +
                                             " points of a trace");
    const HeaderLine& length_line = required(header, "slice length", source);
    const Quantity length = quantity(length_line, source);
    if (!(length.value > 0.0))
        fail(source, "slice length", "must be positive, not " + in_quotes(length_line.value));
    const std::string time_unit = length.unit.empty() ? "us" : length.unit;
    if (time_unit != "ns" && time_unit != "us" && time_unit != "ms" && time_unit != "s")
        fail(source, "slice length", "unit " + in_quotes(time_unit) + " is not ns, us, ms or s");
    // Each value takes at least two bytes ("0" and a line end), the last one.
    const std::optional<std::uint64_t> n_values = detail::times(n_fields, n_times);
    const std::uint64_t data_bytes = text.size() - data_start;
    if (!n_values || *n_values > (data_bytes + 1) / 2)
        fail(source, "number of points",
             std::to_string(n_fields) + " fields x " + std::to_string(n_times) +
                 " points call for more values than the " + std::to_string(data_bytes) + " bytes of data can hold");

    Dataset data;
    data.format = "transient text";
    data.source = source;
    data.frequency_mhz = std::nan("");
    if (const HeaderLine* mw = find(header, "mw frequency")) {
        const Quantity q = quantity(*mw, source);
        if (q.unit.empty() || q.unit == "GHz")
            data.frequency_mhz = q.value * 1000.0;
        else if (q.unit == "MHz")
            data.frequency_mhz = q.value;
        else
            fail(source, "mw frequency", "unit " + in_quotes(q.unit) + " is not GHz or MHz");
        if (!(data.frequency_mhz > 0.0))
            fail(source, "mw frequency", "must be positive, not " + in_quotes(mw->value));
    }
    data.x.name = "time";
    data.x.unit = time_unit;
    data.x.values.resize(static_cast<std::size_t>(n_times));
    const double dt = length.value / static_cast<double>(n_times);
    for (std::uint64_t k = 0; k < n_times; ++k)
        data.x.values[k] = (static_cast<double>(k) - static_cast<double>(trigger)) * dt;
    data.y.name = "field";
    data.y.unit = "G";
    data.y.values.resize(static_cast<std::size_t>(n_fields));
    const double signed_step = end >= start ? step : -step;
    for (std::uint64_t k = 0; k < n_fields; ++k)
        data.y.values[k] = start + signed_step * static_cast<double>(k);

    // The values, one per line; '%' lines among them are remarks.
    data.real.reserve(static_cast<std::size_t>(*n_values));
    detail::Lines values(text.substr(data_start));
    std::size_t value_line = 0;
    while (values.next(raw, value_line)) {
        const std::string_view line = detail::trim(raw);
        if (line.empty() || line.front() == '%')
            continue;
        const std::string where = "line " + std::to_string(line_number + value_line - 1);
        if (data.real.size() == *n_values)
            fail(source, where, "more values than the " + std::to_string(n_fields) + " fields x " +
                                    std::to_string(n_times) + " points the header gives");
        const std::optional<double> x = detail::to_number(line);
        if (!x)
            fail(source, where, in_quotes(line) + " is not a finite number");
        data.real.push_back(*x);
    }
    if (data.real.size() != *n_values)
        fail(source, "", "truncated: " + std::to_string(data.real.size()) + " values of the " +
                             std::to_string(*n_values) + " (" + std::to_string(n_fields) + " fields x " +
                             std::to_string(n_times) + " points) the header gives");
    for (const HeaderLine& h : header)
        data.parameters.emplace_back(detail::label(h.key), detail::label(h.value));
    return data;
}

}  // namespace io
