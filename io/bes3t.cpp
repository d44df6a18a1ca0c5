// parse_bes3t: a BES3T data set from its descriptor (.DSC) text and the bytes
// of its data (.DTA) and tabulated axes (.XGF, .YGF).
//
// The descriptor's keys used here:
//   IKKF   REAL or CPLX (one component; complex points are stored re, im)
//   IRFMT  number format of the data: C int8, S int16, I int32, F float32, D float64
//   IIFMT  format of the imaginary part; must equal IRFMT when given
//   BSEQ   BIG or LIT byte order (BIG when absent), for the data and the axes
//   XTYP   IDX (XMIN + XWID * k / (XPTS - 1)) or IGD (values in .XGF, format XFMT, default D)
//   YTYP   NODATA (1-D, also when absent), IDX or IGD (YMIN, YWID, YFMT, .YGF)
//   ZTYP   NODATA or absent: three-axis data are not read
//   XPTS, YPTS  points along each axis; XNAM/YNAM, XUNI/YUNI names and units
//   MWFQ   microwave frequency, Hz (optional)
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "io/measured.h"
#include "io/read_support.h"

namespace io {
namespace {

using detail::Descriptor;
using detail::fail;
using detail::NumberFormat;
using detail::in_quotes;

// The value of key, which must be present.
const std::string& required(const Descriptor& dsc, const char* key, const std::string& source) {
    const std::string* value = dsc.find(key);
    if (!value)
        fail(source, key, "missing from the descriptor");
    return *value;
}

// A word value such as a type or a byte order, without blanks and quotes.
std::string word(const std::string& value) { return std::string(detail::trim(value)); }

NumberFormat number_format(const std::string& value, const char* key, const std::string& source) {
    const std::string letter = word(value);
    if (letter == "C") return NumberFormat::int8;
    if (letter == "S") return NumberFormat::int16;
    if (letter == "I") return NumberFormat::int32;
    if (letter == "F") return NumberFormat::float32;
    if (letter == "D") return NumberFormat::float64;
    fail(source, key, "unknown number format " + in_quotes(letter) + " (expected C, S, I, F or D)");
}

double number(const Descriptor& dsc, const char* key, const std::string& source) {
    const std::string& value = required(dsc, key, source);
    const std::optional<double> x = detail::to_number(value);
    if (!x)
        fail(source, key, in_quotes(value) + " is not a finite number");
    return *x;
}

std::uint64_t points(const Descriptor& dsc, const char* key, const std::string& source) {
    const std::string& value = required(dsc, key, source);
    const std::optional<std::uint64_t> n = detail::to_count(value);
    if (!n || *n == 0)
        fail(source, key, in_quotes(value) + " is not a point count of 1 or more");
    return *n;
}

bool big_endian(const Descriptor& dsc, const std::string& source) {
    const std::string* value = dsc.find("BSEQ");
    if (!value)
        return true;
    const std::string order = word(*value);
    if (order == "BIG")
        return true;
    if (order == "LIT")
        return false;
    fail(source, "BSEQ", "unknown byte order " + in_quotes(order) + " (expected BIG or LIT)");
}

// One axis: its type key (XTYP), its letter (X or Y), and the companion bytes
// for a tabulated axis. count is already checked against the data size.
Axis read_axis(const Descriptor& dsc, char letter, std::uint64_t count, std::string_view table, bool big,
               const std::string& source) {
    const std::string prefix(1, letter);
    const std::string type_key = prefix + "TYP";
    Axis axis;
    if (const std::string* name = dsc.find(prefix + "NAM"))
        axis.name = detail::label(word(*name));
    if (const std::string* unit = dsc.find(prefix + "UNI"))
        axis.unit = detail::label(word(*unit));
    const std::string type = word(required(dsc, type_key.c_str(), source));
    if (type == "IDX") {
        const double start = number(dsc, (prefix + "MIN").c_str(), source);
        const double width = number(dsc, (prefix + "WID").c_str(), source);
        axis.values = detail::linear_axis(start, width, count, source, prefix + "WID");
    } else if (type == "IGD") {
        const std::string format_key = prefix + "FMT";
        const std::string* format_value = dsc.find(format_key);
        const NumberFormat format =
            format_value ? number_format(*format_value, format_key.c_str(), source) : NumberFormat::float64;
        const std::string file = "." + prefix + "GF";
        if (table.empty())
            fail(source, type_key, "IGD axis, but the " + file + " file is missing or empty");
        axis.values = detail::decode_values(table, count, format, big, source, "the " + file + " data", "BSEQ");
    } else {
        fail(source, type_key, "unknown axis type " + in_quotes(type) + " (expected IDX or IGD)");
    }
    return axis;
}

}  // namespace

Dataset parse_bes3t(std::string_view dsc_text, std::string_view dta_bytes, std::string_view xgf_bytes,
                    std::string_view ygf_bytes, const std::string& source) {
    detail::check_text_size(dsc_text, detail::kMaxDescriptorBytes, source, "descriptor");
    const Descriptor dsc(dsc_text, source);

    // Check the shape: components, axes, formats.
    const std::string kind = word(required(dsc, "IKKF", source));
    if (kind != "REAL" && kind != "CPLX")
        fail(source, "IKKF", in_quotes(kind) + " is not read (expected REAL or CPLX, one component)");
    const bool complex_data = kind == "CPLX";
    const NumberFormat format = number_format(required(dsc, "IRFMT", source), "IRFMT", source);
    if (complex_data)
        if (const std::string* imag_format = dsc.find("IIFMT"))
            if (number_format(*imag_format, "IIFMT", source) != format)
                fail(source, "IIFMT", "differs from IRFMT; mixed formats are not read");
    const bool big = big_endian(dsc, source);
    if (const std::string* z = dsc.find("ZTYP"); z && word(*z) != "NODATA")
        fail(source, "ZTYP", in_quotes(word(*z)) + ": data with a third axis are not read");
    const std::string* y_type = dsc.find("YTYP");
    const bool two_axes = y_type && word(*y_type) != "NODATA";
    if (!two_axes)
        if (const std::string* y_points = dsc.find("YPTS"); y_points && detail::to_count(*y_points) != 1u)
            fail(source, "YPTS", in_quotes(*y_points) + " points, but YTYP does not give a second axis");

    // Check the data size before allocating anything it would have to back.
    const std::uint64_t nx = points(dsc, "XPTS", source);
    const std::uint64_t ny = two_axes ? points(dsc, "YPTS", source) : 1;
    const std::uint64_t per_point = complex_data ? 2 : 1;
    const std::size_t width = detail::size_of(format);
    const std::optional<std::uint64_t> n_points = detail::times(nx, ny);
    const std::optional<std::uint64_t> n_values = n_points ? detail::times(*n_points, per_point) : std::nullopt;
    const std::optional<std::uint64_t> n_bytes = n_values ? detail::times(*n_values, width) : std::nullopt;
    if (!n_bytes || *n_bytes != dta_bytes.size())
        fail(source, two_axes ? "XPTS, YPTS" : "XPTS",
             std::to_string(nx) + (two_axes ? " x " + std::to_string(ny) : std::string()) + " points of " +
                 (complex_data ? "complex " : "") + std::to_string(width) + "-byte values need " +
                 (n_bytes ? std::to_string(*n_bytes) : std::string("more than 2^64")) +
                 " bytes, but the .DTA data hold " + std::to_string(dta_bytes.size()));

    Dataset data;
    data.format = "BES3T";
    data.source = source;
    data.frequency_mhz = std::nan("");
    if (dsc.find("MWFQ"))
        data.frequency_mhz = number(dsc, "MWFQ", source) / 1e6;
    data.x = read_axis(dsc, 'X', nx, xgf_bytes, big, source);
    if (two_axes)
        data.y = read_axis(dsc, 'Y', ny, ygf_bytes, big, source);

    // The values: interleaved re, im per point for complex data.
    std::vector<double> values = detail::decode_values(dta_bytes, *n_values, format, big, source, "the .DTA data", "BSEQ");
    if (complex_data) {
        data.real.resize(static_cast<std::size_t>(*n_points));
        data.imag.resize(static_cast<std::size_t>(*n_points));
        for (std::size_t k = 0; k < data.real.size(); ++k) {
            data.real[k] = values[2 * k];
            data.imag[k] = values[2 * k + 1];
        }
    } else {
        data.real = std::move(values);
    }
    data.parameters = dsc.entries();
    return data;
}

}  // namespace io
