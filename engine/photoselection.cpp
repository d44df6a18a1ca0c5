// Photoselection weights; the formulas are derived in photoselection.h.
#include "photoselection.h"

#include <cmath>
#include <string>

#include "text.h"

namespace engine {

namespace {

double norm_of(const Direction& d) { return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z); }

Direction unit_tdm(const Photoselection& p) {
    const double r = norm_of(p.tdm);
    return {p.tdm.x / r, p.tdm.y / r, p.tdm.z / r};
}

// w = 3 ((1 - S) w_light + S/3) for c2 = (t.n)^2 or its mirror mean.
double weight_from_c2(const Photoselection& p, double c2) {
    double w_light = 0.0;
    switch (p.light) {
    case Photoselection::Light::perpendicular:
        w_light = (1.0 - c2) / 2.0;
        break;
    case Photoselection::Light::parallel:
        w_light = c2;
        break;
    case Photoselection::Light::unpolarized:
        w_light = (1.0 + c2) / 4.0;
        break;
    }
    return 3.0 * ((1.0 - p.scatter) * w_light + p.scatter / 3.0);
}

}  // namespace

void Photoselection::check() const {
    if (!on)
        return;
    const double r = norm_of(tdm);
    if (!std::isfinite(r) || r == 0.0)
        throw InputError("--tdm: the transition dipole must be a finite, non-zero vector");
    if (!(scatter >= 0.0 && scatter <= 1.0))
        throw InputError("--light-scatter: the scattered share must be from 0 to 1, not '" +
                         text::number(scatter) + "'");
}

Direction parse_tdm(std::string_view text) {
    const std::string_view t = text::trim(text);
    if (t == "x" || t == "X")
        return {1.0, 0.0, 0.0};
    if (t == "y" || t == "Y")
        return {0.0, 1.0, 0.0};
    if (t == "z" || t == "Z")
        return {0.0, 0.0, 1.0};
    const auto items = text::split_commas(t);
    double v[3];
    if (items.size() != 3 || !text::parse_double(items[0], v[0]) ||
        !text::parse_double(items[1], v[1]) || !text::parse_double(items[2], v[2]))
        throw InputError("--tdm: '" + std::string(text) +
                         "' is not a direction; write x, y, z or a,b,c");
    const Direction d{v[0], v[1], v[2]};
    const double r = norm_of(d);
    if (!std::isfinite(r) || r == 0.0)
        throw InputError("--tdm: the transition dipole must be a finite, non-zero vector, not '" +
                         std::string(text) + "'");
    return {d.x / r, d.y / r, d.z / r};
}

Photoselection::Light parse_light(std::string_view text) {
    const std::string_view t = text::trim(text);
    if (text::equals_ignoring_case(t, "perpendicular"))
        return Photoselection::Light::perpendicular;
    if (text::equals_ignoring_case(t, "parallel"))
        return Photoselection::Light::parallel;
    if (text::equals_ignoring_case(t, "unpolarized") ||
        text::equals_ignoring_case(t, "unpolarised"))
        return Photoselection::Light::unpolarized;
    throw InputError("--light: '" + std::string(text) +
                     "' is not a polarisation; write perpendicular, parallel or unpolarized");
}

double parse_light_scatter(std::string_view text) {
    double s = 0.0;
    if (!text::parse_double(text, s) || !(s >= 0.0 && s <= 1.0))
        throw InputError(
            "--light-scatter: the scattered share must be a number from 0 to 1, not '" +
            std::string(text) + "'");
    return s;
}

double photoselection_weight(const Photoselection& p, const Direction& n) {
    if (!p.on)
        return 1.0;
    const Direction t = unit_tdm(p);
    const double c = t.x * n.x + t.y * n.y + t.z * n.z;
    return weight_from_c2(p, c * c);
}

double photoselection_weight_octant(const Photoselection& p, const Direction& n) {
    if (!p.on)
        return 1.0;
    const Direction t = unit_tdm(p);
    const double c2 = t.x * t.x * n.x * n.x + t.y * t.y * n.y * n.y + t.z * t.z * n.z * n.z;
    return weight_from_c2(p, c2);
}

}  // namespace engine
