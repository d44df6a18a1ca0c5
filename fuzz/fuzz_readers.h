// Shared pieces of the reader fuzz targets: splitting the fuzzer's bytes into
// the files of a data set, and the checks that hold for any input. A reader
// may refuse an input only with io::ReadError; anything else that leaves it
// (another exception, a crash, a sanitizer report) is a fault.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "io/measured.h"

namespace fuzz {

// The input cut at each "@@@@" into at most n parts; missing parts are empty.
inline std::vector<std::string_view> split_parts(const std::uint8_t* data, std::size_t size, std::size_t n) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < n) {
        const std::size_t cut = rest.find("@@@@");
        if (cut == std::string_view::npos)
            break;
        parts.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 4);
    }
    parts.push_back(rest);
    parts.resize(n);
    return parts;
}

inline bool all_finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

inline bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (BitsOf(a[k]) != BitsOf(b[k]))
            return false;
    return true;
}

// What every data set a reader returns must satisfy.
inline void check_dataset(const char* target, const io::Dataset& d) {
    const std::size_t nx = d.x.values.size();
    const std::size_t ny = d.y.values.empty() ? 1 : d.y.values.size();
    if (nx == 0)
        fail(target, "empty x axis");
    if (d.real.size() / nx != ny || d.real.size() % nx != 0)
        fail(target, "value count is not nx * ny");
    if (!d.imag.empty() && d.imag.size() != d.real.size())
        fail(target, "imaginary part of another size");
    if (!all_finite(d.x.values) || !all_finite(d.y.values) || !all_finite(d.real) || !all_finite(d.imag))
        fail(target, "a non-finite value came through");
    if (!std::isnan(d.frequency_mhz) && !std::isfinite(d.frequency_mhz))
        fail(target, "infinite frequency");
}

inline bool same_dataset(const io::Dataset& a, const io::Dataset& b) {
    return same(a.x.values, b.x.values) && same(a.y.values, b.y.values) && same(a.real, b.real) &&
           same(a.imag, b.imag) && a.x.unit == b.x.unit && a.y.unit == b.y.unit &&
           BitsOf(a.frequency_mhz) == BitsOf(b.frequency_mhz);
}

inline bool one_line(std::string_view text) {
    for (char c : text)
        if (c == '\n' || c == '\r')
            return false;
    return !text.empty();
}

inline void check_spectrum(const char* target, const io::Spectrum& s) {
    if (!one_line(s.description))
        fail(target, "description is not one line");
    if (s.field.empty() || s.field.size() != s.intensity.size())
        fail(target, "spectrum sizes differ or are zero");
    if (!all_finite(s.field) || !all_finite(s.intensity))
        fail(target, "non-finite spectrum");
    for (std::size_t k = 1; k < s.field.size(); ++k)
        if (s.field[k] < s.field[k - 1])
            fail(target, "field not ascending", static_cast<long>(k));
}

inline std::string exact(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Selections that exercise select_spectrum on a data set: none, and for two
// axes the middle slice and the whole range of each axis.
inline void try_selections(const char* target, const io::Dataset& d) {
    std::vector<io::SpectrumSelection> selections = {{}, {"", "", "imag"}};
    for (const io::Axis* axis : {&d.x, &d.y}) {
        if (axis->values.empty())
            continue;
        const double mid = axis->values[axis->values.size() / 2];
        selections.push_back({exact(mid) + axis->unit, "", ""});
        selections.push_back({"", exact(axis->values.front()) + ":" + exact(axis->values.back()), ""});
    }
    for (const io::SpectrumSelection& sel : selections) {
        try {
            check_spectrum(target, io::select_spectrum(d, sel));
        } catch (const io::ReadError& e) {
            if (!one_line(e.what()))
                fail(target, "a select_spectrum message that is not one line");
        }
    }
}

// Parses twice (the results must agree), checks, and selects.
template <class Parse> void run_reader(const char* target, Parse parse) {
    io::Dataset first;
    try {
        first = parse();
    } catch (const io::ReadError& e) {
        if (!one_line(e.what()))
            fail(target, "an error message that is not one line");
        return;
    }
    for (const io::Axis* axis : {&first.x, &first.y})
        if (!one_line(axis->name + axis->unit + "."))
            fail(target, "an axis name or unit that is not one line");
    check_dataset(target, first);
    if (!same_dataset(first, parse()))
        fail(target, "two parses of the same bytes differ");
    try_selections(target, first);
}

}  // namespace fuzz
