// parse_esp: an ESP or WinEPR data set from its parameter (.par) text and the
// bytes of its data (.spc).
//
// A .par holding a DOS key is WinEPR (float32, little-endian); otherwise the
// data are ESP (int32, big-endian). Keys used:
//   GST, GSI   field start and sweep width, G; or else
//   HCF, HSW   centre field and sweep width, G
//   ANZ        total points; else RES or SSX (points along the field); else the data size
//   SSY        slices of 2-D data (> 1); their axis is a plain index
//   MF         microwave frequency, GHz (optional)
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
using detail::in_quotes;

std::optional<double> optional_number(const Descriptor& par, const char* key, const std::string& source) {
    const std::string* value = par.find(key);
    if (!value)
        return std::nullopt;
    const std::optional<double> x = detail::to_number(*value);
    if (!x)
        fail(source, key, in_quotes(*value) + " is not a finite number");
    return x;
}

std::optional<std::uint64_t> optional_count(const Descriptor& par, const char* key, const std::string& source) {
    const std::string* value = par.find(key);
    if (!value)
        return std::nullopt;
    const std::optional<std::uint64_t> n = detail::to_count(*value);
    if (!n || *n == 0)
        fail(source, key, in_quotes(*value) + " is not a point count of 1 or more");
    return n;
}

// Points along the field, and the key that gave them ("" for the data size).
// The keys that give a count must agree: a total that is not the points per
// sweep times the slices means the shape is not what the keys say.
std::pair<std::uint64_t, const char*> field_points(const Descriptor& par, std::uint64_t slices,
                                                   std::uint64_t data_bytes, const std::string& source) {
    std::optional<std::uint64_t> per_sweep;
    const char* per_sweep_key = "";
    for (const char* key : {"SSX", "RES"})
        if (!per_sweep)
            if ((per_sweep = optional_count(par, key, source)))
                per_sweep_key = key;
    if (const auto total = optional_count(par, "ANZ", source)) {
        if (*total % slices != 0)
            fail(source, "ANZ", std::to_string(*total) + " points do not divide into SSY " +
                                    std::to_string(slices) + " slices");
        if (per_sweep && *per_sweep != *total / slices)
            fail(source, "ANZ",
                 std::to_string(*total) + " points in all, but " + per_sweep_key + " " +
                     std::to_string(*per_sweep) + " per sweep x SSY " + std::to_string(slices));
        return {*total / slices, "ANZ"};
    }
    if (per_sweep)
        return {*per_sweep, per_sweep_key};
    // No count given: the data size decides.
    const std::uint64_t values_in_data = data_bytes / 4;
    if (data_bytes == 0)
        fail(source, "", "the .spc data are empty");
    if (data_bytes % 4 != 0)
        fail(source, "",
             "the .spc data hold " + std::to_string(data_bytes) + " bytes, not a whole number of 4-byte values");
    if (values_in_data % slices != 0)
        fail(source, "SSY", std::to_string(values_in_data) + " values in the .spc data do not divide into " +
                                std::to_string(slices) + " slices");
    return {values_in_data / slices, ""};
}

// The field axis in gauss from GST/GSI, or else HCF/HSW.
Axis field_axis(const Descriptor& par, std::uint64_t count, const std::string& source) {
    Axis axis{"Field", "G", {}};
    const std::optional<double> start = optional_number(par, "GST", source);
    const std::optional<double> sweep = optional_number(par, "GSI", source);
    if (start && sweep) {
        axis.values = detail::linear_axis(*start, *sweep, count, source, "GSI");
        return axis;
    }
    const std::optional<double> centre = optional_number(par, "HCF", source);
    const std::optional<double> width = optional_number(par, "HSW", source);
    if (centre && width) {
        axis.values = detail::linear_axis(*centre - *width / 2.0, *width, count, source, "HSW");
        return axis;
    }
    fail(source, "", "no field axis: needs GST and GSI, or HCF and HSW");
}

}  // namespace

Dataset parse_esp(std::string_view par_text, std::string_view spc_bytes, const std::string& source) {
    detail::check_text_size(par_text, detail::kMaxDescriptorBytes, source, ".par text");
    const Descriptor par(par_text, source);
    const bool winepr = par.find("DOS") != nullptr;
    const detail::NumberFormat format = winepr ? detail::NumberFormat::float32 : detail::NumberFormat::int32;
    const bool big = !winepr;

    // Shape, checked against the data size before anything is allocated.
    const std::uint64_t slices = optional_count(par, "SSY", source).value_or(1);
    const auto [nx, key] = field_points(par, slices, spc_bytes.size(), source);
    const std::optional<std::uint64_t> n_values = detail::times(nx, slices);
    const std::optional<std::uint64_t> n_bytes = n_values ? detail::times(*n_values, 4) : std::nullopt;
    if (!n_bytes || *n_bytes != spc_bytes.size())
        fail(source, *key ? key : "", std::to_string(nx) + (slices > 1 ? " x " + std::to_string(slices) : "") +
                                          " points of 4 bytes need " +
                                          (n_bytes ? std::to_string(*n_bytes) : std::string("more than 2^64")) +
                                          " bytes, but the .spc data hold " + std::to_string(spc_bytes.size()));

    Dataset data;
    data.format = winepr ? "WinEPR" : "ESP";
    data.source = source;
    data.frequency_mhz = std::nan("");
    if (const std::optional<double> ghz = optional_number(par, "MF", source))
        data.frequency_mhz = *ghz * 1000.0;
    data.x = field_axis(par, nx, source);
    if (slices > 1) {
        data.y.name = "slice";
        data.y.values.resize(static_cast<std::size_t>(slices));
        for (std::size_t k = 0; k < data.y.values.size(); ++k)
            data.y.values[k] = static_cast<double>(k);
    }
    data.real = detail::decode_values(spc_bytes, *n_values, format, big, source, "the .spc data");
    data.parameters = par.entries();
    return data;
}

}  // namespace io
