// physics_text.cpp: the texts of populations, temperature and light.
#include "physics_text.h"

#include <cmath>
#include <numbers>
#include <string>

#include "text.h"

namespace io {
namespace {

// Letters compared without case: "T0" and "t0", "XYZ" and "xyz".
bool same_word(std::string_view a, std::string_view b) {
    // Equal length is settled first, so b[i] in the loop cannot run past the end of b.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Maps only the ASCII letters, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::vector<std::string> split_words(std::string_view s) { return split(s, ','); }

// "PX,PY,PZ" after the form's prefix: three numbers, in order.
engine::Populations three_values(engine::Populations::Kind kind, std::string_view form, std::string_view values) {
    // values is the text after the colon; form serves only the error message, where it shows the
    // expected pattern. The numbers enter pop.p in the order written, and pop.check() judges them
    // only once all three are in place.
    const auto items = split_words(values);
    if (items.size() != 3)
        throw engine::InputError("--populations: " + std::string(form) + " needs three values, got " +
                         std::to_string(items.size()));
    engine::Populations pop;
    pop.kind = kind;
    for (int i = 0; i < 3; ++i)
        if (!read_number(items[i], pop.p[i]))
            throw engine::InputError("--populations: '" + std::string(items[i]) + "' is not a number");
    pop.check();
    return pop;
}

// A width in gauss, positive and at most engine::kMaxLineWidth.
double parse_width_value(std::string_view option, std::string_view text, FieldUnit unit) {
    // parse_field applies the unit first, so the limit is compared in gauss whatever the user
    // typed: a bare 20000 with mT as unit is 2e5 G and is refused. NaN fails the first half of the
    // test.
    const double w = parse_field(text, option, "width", unit);
    if (!(w > 0.0) || w > engine::kMaxLineWidth)
        throw engine::InputError(std::string(option) + ": the width must be positive and at most 1e5 G, not '" +
                                 std::string(text) + "'");
    return w;
}

}  // namespace

// Settles the kind first, because it decides how many widths the text must hold and which
// conversion applies. The result stores widths only as FWHM, so code that uses the shape need not
// know which option was given.
engine::LineShape parse_line_shape(const LineShapeText& text) {
    using Kind = engine::LineShape::Kind;
    engine::LineShape shape;
    shape.kind = parse_choice<Kind>(text.shape, "--shape", "a line shape",
                                    {{"gaussian", Kind::gaussian}, {"lorentzian", Kind::lorentzian}, {"voigt", Kind::voigt}});
    shape.harmonic = static_cast<int>(parse_count(text.harmonic, "--harmonic", 0, 2));
    shape.mod_amp = parse_field(text.mod_amp, "--mod-amp", "modulation amplitude", text.unit);

    // This test and the next leave exactly one of the two texts non-empty. The choice of pp,
    // option and fields below relies on that, as it looks only at whether width is empty.
    if (!text.width.empty() && !text.width_pp.empty())
        throw engine::InputError("--width-pp: give either --width (FWHM) or --width-pp (peak to peak), not both");
    if (text.width.empty() && text.width_pp.empty())
        throw engine::InputError("--width: no line width; give --width (FWHM) or --width-pp (peak to peak)");
    const bool pp = text.width.empty();
    const char* option = pp ? "--width-pp" : "--width";
    const std::vector<std::string> fields = split(pp ? text.width_pp : text.width, ',');

    // The peak-to-peak width of a derivative converts to its absorption's FWHM.
    const double to_gauss = pp ? std::sqrt(2.0 * std::numbers::ln2) : 1.0, to_lorentz = pp ? std::sqrt(3.0) : 1.0;
    if (shape.kind == Kind::voigt) {
        if (fields.size() != 2)
            throw engine::InputError(std::string(option) + ": a Voigt width without two values; write G,L, e.g. 3,1.5 " +
                                     "(Gaussian and Lorentzian component" + (pp ? ", peak to peak)" : ", FWHM)"));
        // The order is Gaussian, then Lorentzian. With --width-pp 3,1.5 in gauss the results are 3
        // * 1.1774 = 3.532 G and 1.5 * 1.7321 = 2.598 G; with --width both factors are 1 and the
        // values pass unchanged.
        shape.gaussian_fwhm = parse_width_value(option, fields[0], text.unit) * to_gauss;
        shape.lorentzian_fwhm = parse_width_value(option, fields[1], text.unit) * to_lorentz;
    } else {
        if (fields.size() != 1)
            throw engine::InputError(std::string(option) + ": '" + (pp ? text.width_pp : text.width) +
                                     "' has two values, but only a Voigt line has two widths");
        const double w = parse_width_value(option, fields[0], text.unit);
        // Only the width that belongs to the kind is set; the other keeps the default of
        // engine::LineShape.
        if (shape.kind == Kind::gaussian)
            shape.gaussian_fwhm = w * to_gauss;
        else
            shape.lorentzian_fwhm = w * to_lorentz;
    }
    shape.check();
    return shape;
}

engine::Populations parse_populations(std::string_view text) {
    const std::string_view t = trim(text);
    // Tested before the colon is looked for, because T0 is the one form that carries no values. It
    // stands for all population in the middle entry, 0,1,0.
    if (same_word(t, "T0"))
        return {engine::Populations::Kind::high_field, {0.0, 1.0, 0.0}, 0.0};
    // Without a colon, substr takes the whole text as form, and even a known word such as "xyz"
    // alone goes on to the error below. "xyz:0.2,0.3,0.5" splits into "xyz" and "0.2,0.3,0.5".
    const std::size_t colon = t.find(':');
    const std::string_view form = t.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view values = t.substr(colon + 1);
        if (same_word(form, "xyz"))
            return three_values(engine::Populations::Kind::zero_field, "xyz:PX,PY,PZ", values);
        if (same_word(form, "high"))
            return three_values(engine::Populations::Kind::high_field, "high:P1,P2,P3", values);
    }
    throw engine::InputError("--populations: unknown form '" + std::string(t) +
                     "'; write xyz:PX,PY,PZ, high:P1,P2,P3 or T0");
}

double parse_temperature(std::string_view text) {
    std::string_view t = trim(text);
    // Removes one capital K and nothing else: "4K" leaves "4", "4 K" leaves "4 ". The empty test
    // must come first, since back() on an empty view is undefined.
    if (!t.empty() && t.back() == 'K')
        t.remove_suffix(1);
    double kelvin = 0.0;
    if (!read_number(t, kelvin))
        throw engine::InputError("--temperature: '" + std::string(text) +
                         "' is not a temperature; write 4 or 4K");
    // Reading only proves that the text is a number; whether it can be a temperature is decided
    // here.
    engine::check_temperature(kelvin);
    return kelvin;
}

// An empty text means the option was not given. With both empty the result is a default
// engine::Populations, not an error.
engine::Populations choose_populations(std::string_view populations_text,
                               std::string_view temperature_text) {
    if (!populations_text.empty() && !temperature_text.empty())
        throw engine::InputError("--populations: cannot be combined with --temperature; give one of them");
    if (!populations_text.empty())
        return parse_populations(populations_text);
    // The three zeros are placeholders: for Boltzmann populations the temperature in the last
    // member is the input.
    if (!temperature_text.empty())
        return {engine::Populations::Kind::boltzmann, {0.0, 0.0, 0.0}, parse_temperature(temperature_text)};
    return {};
}

engine::Direction parse_tdm(std::string_view text) {
    const std::string_view t = trim(text);
    if (t == "x" || t == "X")
        return {1.0, 0.0, 0.0};
    if (t == "y" || t == "Y")
        return {0.0, 1.0, 0.0};
    if (t == "z" || t == "Z")
        return {0.0, 0.0, 1.0};
    const auto items = split_words(t);
    double v[3];
    // The count is tested first, and || stops there, so items is not indexed beyond its end when
    // fewer than three fields were given.
    if (items.size() != 3 || !read_number(items[0], v[0]) ||
        !read_number(items[1], v[1]) || !read_number(items[2], v[2]))
        throw engine::InputError("--tdm: '" + std::string(text) +
                         "' is not a direction; write x, y, z or a,b,c");
    const engine::Direction d{v[0], v[1], v[2]};
    const double r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Guards the division below: a zero length would divide by zero, and a NaN or infinite
    // component makes r non-finite.
    if (!std::isfinite(r) || r == 0.0)
        throw engine::InputError("--tdm: the transition dipole must be a finite, non-zero vector, not '" +
                         std::string(text) + "'");
    // Only the direction is kept, so 3,0,4 and 6,0,8 both give 0.6,0,0.8.
    return {d.x / r, d.y / r, d.z / r};
}

engine::Photoselection::Light parse_light(std::string_view text) {
    const std::string_view t = trim(text);
    if (same_word(t, "perpendicular"))
        return engine::Photoselection::Light::perpendicular;
    if (same_word(t, "parallel"))
        return engine::Photoselection::Light::parallel;
    // Both spellings are accepted as input, while the error message offers only the first.
    if (same_word(t, "unpolarized") ||
        same_word(t, "unpolarised"))
        return engine::Photoselection::Light::unpolarized;
    throw engine::InputError("--light: '" + std::string(text) +
                     "' is not a polarisation; write perpendicular, parallel or unpolarized");
}

double parse_light_scatter(std::string_view text) {
    double s = 0.0;
    // s is compared only after it was read. The ends 0 and 1 are allowed, and the negated range
    // refuses NaN.
    if (!read_number(text, s) || !(s >= 0.0 && s <= 1.0))
        throw engine::InputError(
            "--light-scatter: the scattered share must be a number from 0 to 1, not '" +
            std::string(text) + "'");
    return s;
}

}  // namespace io
