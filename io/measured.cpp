// read_dataset, select_spectrum, read_spectrum: finding and reading the files
// of a measured data set, and taking one field-swept spectrum out of it.
#include "io/measured.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>

#include "io/read_support.h"

namespace io {
namespace {

namespace fs = std::filesystem;
using detail::fail;
using detail::in_quotes;
using detail::gauss_per;
using detail::show;

// Measured data sets are megabytes (a 4096 x 4096 complex set of doubles is
// 256 MiB); a larger file is a mistake, and reading it would only exhaust memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;

// The whole of a file. source names it in messages. The size is checked as
// the bytes come, so that a device or a growing file cannot run on unbounded.
std::string read_file(const fs::path& path, const std::string& source) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        fail(source, "", "is a directory, not a data file");
    const std::string too_large = "larger than 256 MiB; not a measured data set";
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > kMaxFileBytes && !ec)
        fail(source, "", too_large);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(source, "", std::string("cannot open: ") + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxFileBytes)
            fail(source, "", too_large);
    }
    if (in.bad())
        fail(source, "", std::string("read failed: ") + std::strerror(errno));
    return bytes;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The file with path's stem and extension ext in upper or lower case, if one exists.
std::optional<fs::path> companion(const fs::path& path, const std::string& ext) {
    for (const std::string& spelling : {upper(ext), detail::lower(ext)}) {
        fs::path candidate = path;
        candidate.replace_extension(spelling);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

// A companion that must exist, read whole.
std::string required_companion(const fs::path& path, const std::string& ext, const std::string& source) {
    const std::optional<fs::path> file = companion(path, ext);
    if (!file) {
        fs::path wanted = path, other = path;
        wanted.replace_extension(upper(ext));
        other.replace_extension(detail::lower(ext));
        fail(source, "", "the companion file " + wanted.string() + " (or " + other.filename().string() +
                             ") is missing");
    }
    return read_file(*file, file->string());
}

std::string optional_companion(const fs::path& path, const std::string& ext) {
    const std::optional<fs::path> file = companion(path, ext);
    return file ? read_file(*file, file->string()) : std::string();
}

Dataset read_bes3t(const fs::path& path, const std::string& dsc, const std::string& dta, const std::string& source) {
    return parse_bes3t(dsc, dta, optional_companion(path, ".XGF"), optional_companion(path, ".YGF"), source);
}

// A BES3T descriptor opens with a section header such as "#DESC 1.2 * ...".
bool looks_like_descriptor(std::string_view text) {
    const std::string_view start = detail::trim(text.substr(0, 64));
    return start.substr(0, 5) == "#DESC";
}

// A transient text file opens with its '%' header (after an optional byte-order mark).
bool looks_like_transient_text(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const std::string_view start = detail::trim(text.substr(0, 64));
    return !start.empty() && start.front() == '%';
}

// Units the second axis and the selections may carry, as powers of ten of the
// family's base unit, so that a conversion multiplies or divides by an exact 10^k.
struct Unit {
    std::string_view name;
    int family;  // 0 time (s), 1 field (T), 2 power (W)
    int exponent;
};
constexpr Unit kUnits[] = {
    {"s", 0, 0},   {"ms", 0, -3}, {"us", 0, -6}, {"\xC2\xB5s", 0, -6}, {"\xB5s", 0, -6}, {"ns", 0, -9},
    {"ps", 0, -12}, {"T", 1, 0},  {"mT", 1, -3}, {"G", 1, -4},         {"W", 2, 0},     {"mW", 2, -3},
    {"uW", 2, -6},
};

const Unit* find_unit(std::string_view name) {
    for (const Unit& unit : kUnits)
        if (unit.name == name)
            return &unit;
    return nullptr;
}

// value * 10^k, with 10^k exact (|k| <= 22 for every pair above).
double scale_by_ten(double value, int k) {
    double power = 1.0;
    for (int i = 0; i < std::abs(k); ++i)
        power *= 10.0;
    return k >= 0 ? value * power : value / power;
}


// Which axis is the field, and in which unit. remark is for the header, note
// for the user's eye as well: it says a unit was assumed.
struct FieldAxis {
    bool on_x;
    std::string unit;
    std::string remark;
    std::string note;
};

FieldAxis field_axis_of(const Dataset& data, const std::string& given_unit) {
    const std::string& source = data.source;
    const bool x_field = gauss_per(data.x.unit).has_value();
    const bool y_field = !x_field && !data.y.values.empty() && gauss_per(data.y.unit).has_value();
    if (!given_unit.empty()) {
        const std::string unit = detail::field_unit_name(given_unit);
        if (unit.empty())
            fail(source, "field unit", in_quotes(given_unit) + " is not G, mT or T");
        const Axis& axis = y_field ? data.y : data.x;
        const std::string file_says = axis.unit.empty() ? "names none" : "says " + in_quotes(axis.unit);
        return {!y_field, unit, axis.unit == unit ? "" : "field in " + unit + " as given (the file " + file_says + ")",
                ""};
    }
    if (x_field || y_field)
        return {x_field, x_field ? data.x.unit : data.y.unit, "", ""};
    if (data.x.unit.empty())
        return {true, "G", "field axis without a unit taken as gauss",
                source + ": the field axis has no unit; taken as gauss (--field-unit gives another)"};
    fail(source, "", "no field axis: x is in " + in_quotes(data.x.unit) +
                         (data.y.values.empty() ? std::string() : ", y in " + in_quotes(data.y.unit)) +
                         "; a field axis is in G, mT or T");
}

// "800ns", "1.5 us", "3" (the axis unit) as a value in axis_unit.
double value_in(const std::string& text, const std::string& axis_unit, const std::string& source,
                std::string_view key) {
    std::string_view s = detail::trim(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || !std::isfinite(value))
        fail(source, key, in_quotes(text) + " is not a number with an optional unit");
    const std::string unit(detail::trim(std::string_view(end, static_cast<std::size_t>(s.data() + s.size() - end))));
    if (unit.empty() || unit == axis_unit)
        return value;
    const Unit* from = find_unit(unit);
    const Unit* to = find_unit(axis_unit);
    if (!from || !to || from->family != to->family)
        fail(source, key,
             in_quotes(text) + ": unit " + in_quotes(unit) + " does not convert to the axis unit " +
                 in_quotes(axis_unit));
    return scale_by_ten(value, from->exponent - to->exponent);
}

std::string with_unit(double value, const std::string& unit) {
    return unit.empty() ? show(value) : show(value) + " " + unit;
}

std::string axis_label(const Axis& axis) { return axis.name.empty() ? std::string("second axis") : axis.name; }

// "time from 0 ns to 2000 ns (201 slices)", for messages.
std::string axis_range(const Axis& axis) {
    const auto [lo, hi] = std::minmax_element(axis.values.begin(), axis.values.end());
    return axis_label(axis) + " from " + with_unit(*lo, axis.unit) + " to " + with_unit(*hi, axis.unit) + " (" +
           std::to_string(axis.values.size()) + " slices)";
}

// Half the mean spacing of an axis with two or more values.
double half_step(const Axis& axis) {
    const auto [lo, hi] = std::minmax_element(axis.values.begin(), axis.values.end());
    return (*hi - *lo) / static_cast<double>(axis.values.size() - 1) / 2.0;
}

// The slices of axis chosen by sel, and a phrase saying which.
struct Slices {
    std::vector<std::size_t> index;
    std::string phrase;
};

Slices slice_at(const Axis& axis, const std::string& at, const std::string& source) {
    const double target = value_in(at, axis.unit, source, "--at");
    const auto [lo, hi] = std::minmax_element(axis.values.begin(), axis.values.end());
    const double margin = half_step(axis);
    if (target < *lo - margin || target > *hi + margin)
        fail(source, "--at", in_quotes(at) + " lies outside the " + axis_range(axis));
    std::size_t best = 0;
    for (std::size_t k = 1; k < axis.values.size(); ++k)
        if (std::fabs(axis.values[k] - target) < std::fabs(axis.values[best] - target))
            best = k;
    return {{best}, "slice at " + axis_label(axis) + " = " + with_unit(axis.values[best], axis.unit) +
                        " (nearest to " + at + ")"};
}

Slices slice_range(const Axis& axis, const std::string& average, const std::string& source) {
    const std::size_t colon = average.find(':');
    if (colon == std::string::npos)
        fail(source, "--average", in_quotes(average) + " is not a range; write it as start:end, e.g. 500ns:1500ns");
    const double a = value_in(average.substr(0, colon), axis.unit, source, "--average");
    const double b = value_in(average.substr(colon + 1), axis.unit, source, "--average");
    // Rounding in the axis values must not drop a slice that sits on an end.
    const double slack = half_step(axis) * 1e-9;
    const double lo = std::min(a, b) - slack, hi = std::max(a, b) + slack;
    Slices slices;
    for (std::size_t k = 0; k < axis.values.size(); ++k)
        if (axis.values[k] >= lo && axis.values[k] <= hi)
            slices.index.push_back(k);
    if (slices.index.empty())
        fail(source, "--average", "no slice lies in " + in_quotes(average) + "; the data have " + axis_range(axis));
    slices.phrase = "mean of " + std::to_string(slices.index.size()) + " slices with " + axis_label(axis) + " from " +
                    with_unit(std::min(a, b), axis.unit) + " to " + with_unit(std::max(a, b), axis.unit);
    return slices;
}

// Field and intensity pairs in ascending field order, equal fields kept in file order.
void sort_by_field(Spectrum& s) {
    if (std::is_sorted(s.field.begin(), s.field.end()))
        return;
    if (std::is_sorted(s.field.rbegin(), s.field.rend())) {
        std::reverse(s.field.begin(), s.field.end());
        std::reverse(s.intensity.begin(), s.intensity.end());
        return;
    }
    std::vector<std::size_t> order(s.field.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return s.field[i] < s.field[j]; });
    std::vector<double> field(order.size()), intensity(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        field[k] = s.field[order[k]];
        intensity[k] = s.intensity[order[k]];
    }
    s.field = std::move(field);
    s.intensity = std::move(intensity);
}

}  // namespace

Dataset read_dataset(const std::string& path, const std::string& field_unit) {
    const fs::path file(path);
    const std::string ext = detail::lower(file.extension().string());
    // The file named first, so that a missing one is named rather than its companion.
    const std::string text = read_file(file, path);
    if (ext == ".dsc")
        return read_bes3t(file, text, required_companion(file, ".DTA", path), path);
    if (ext == ".dta")
        return read_bes3t(file, required_companion(file, ".DSC", path), text, path);
    if (ext == ".par")
        return parse_esp(text, required_companion(file, ".spc", path), path);
    if (ext == ".spc")
        return parse_esp(required_companion(file, ".par", path), text, path);
    if (looks_like_descriptor(text))
        return read_bes3t(file, text, required_companion(file, ".DTA", path), path);
    return parse_text_dataset(text, field_unit, path);
}

Dataset parse_text_dataset(std::string_view text, const std::string& field_unit, const std::string& source) {
    if (looks_like_transient_text(text))
        return parse_transient_text(text, source);
    return parse_text_spectrum(text, field_unit, source);
}

std::vector<std::string> dataset_files(const std::string& path) {
    const fs::path file(path);
    const std::string ext = detail::lower(file.extension().string());
    std::vector<std::string> files{path};
    const auto add = [&](const std::string& name) {
        if (std::find(files.begin(), files.end(), name) == files.end())
            files.push_back(name);
    };
    // The companions of the format by name, which a later read would take
    // even where they do not exist yet; any other that exists.
    std::vector<std::string> named;
    if (ext == ".dsc" || ext == ".dta")
        named = {".DSC", ".DTA", ".XGF", ".YGF"};
    else if (ext == ".par" || ext == ".spc")
        named = {".par", ".spc"};
    for (const std::string& c : named)
        for (const std::string& spelling : {upper(c), detail::lower(c)}) {
            fs::path f = file;
            f.replace_extension(spelling);
            add(f.string());
        }
    for (const char* c : {".DSC", ".DTA", ".XGF", ".YGF", ".par", ".spc"})
        if (const std::optional<fs::path> f = companion(path, c))
            add(f->string());
    return files;
}

Spectrum select_spectrum(const Dataset& data, const SpectrumSelection& sel) {
    const std::string& source = data.source;
    const std::size_t nx = data.x.values.size();
    const std::size_t ny = data.y.values.empty() ? 1 : data.y.values.size();
    const std::optional<std::uint64_t> points = detail::times(nx, ny);
    if (nx == 0 || !points || data.real.size() != *points ||
        (!data.imag.empty() && data.imag.size() != data.real.size()))
        fail(source, "", "inconsistent data set: " + std::to_string(data.real.size()) + " values for " +
                             std::to_string(nx) + " x " + std::to_string(ny) + " points");

    // Which part, and which axis is the field.
    const std::string part = sel.part.empty() ? "real" : sel.part;
    if (part != "real" && part != "imag")
        fail(source, "--part", in_quotes(part) + " is not real or imag");
    if (part == "imag" && data.imag.empty())
        fail(source, "--part", "imag, but the data are real");
    const std::vector<double>& values = part == "imag" ? data.imag : data.real;
    const FieldAxis f = field_axis_of(data, sel.field_unit);
    const bool field_on_x = f.on_x;
    const Axis& field_axis = field_on_x ? data.x : data.y;
    const Axis& other = field_on_x ? data.y : data.x;
    const double to_gauss = *gauss_per(f.unit);

    // Which slices of the other axis: all of one, or the chosen ones.
    Slices slices{{0}, ""};
    const bool one_slice = other.values.size() <= 1;
    if (!sel.at.empty() && !sel.average.empty())
        fail(source, "", "give either --at or --average, not both");
    if (one_slice && (!sel.at.empty() || !sel.average.empty()))
        fail(source, sel.at.empty() ? "--average" : "--at", "the data have one field axis only and no slices to choose");
    if (!one_slice && sel.at.empty() && sel.average.empty())
        fail(source, "", "2-D data with " + axis_range(other) +
                             ": choose a slice with --at or a range with --average");
    if (!sel.at.empty())
        slices = slice_at(other, sel.at, source);
    else if (!sel.average.empty())
        slices = slice_range(other, sel.average, source);

    // The spectrum: field in gauss, intensity averaged over the slices.
    Spectrum s;
    s.frequency_mhz = data.frequency_mhz;
    const std::size_t n = field_axis.values.size();
    s.field.resize(n);
    s.intensity.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.field[i] = field_axis.values[i] * to_gauss;
        double sum = 0.0;
        for (const std::size_t k : slices.index)
            sum += field_on_x ? values[i + nx * k] : values[k + nx * i];
        s.intensity[i] = sum / static_cast<double>(slices.index.size());
        if (!std::isfinite(s.intensity[i]) || !std::isfinite(s.field[i]))
            fail(source, "", "the spectrum overflows at point " + std::to_string(i + 1));
    }
    sort_by_field(s);
    s.note = f.note;
    s.description = detail::label(source + " (" + data.format + "), " + part + " part" +
                                  (slices.phrase.empty() ? std::string() : ", " + slices.phrase) +
                                  (f.remark.empty() ? std::string() : ", " + f.remark));
    return s;
}

Spectrum read_spectrum(const std::string& path, const SpectrumSelection& sel) {
    return select_spectrum(read_dataset(path, sel.field_unit), sel);
}

}  // namespace io
