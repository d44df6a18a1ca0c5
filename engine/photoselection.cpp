// Photoselection weights; the formulas are derived in photoselection.h.
#include "photoselection.h"

#include <cmath>
#include <string>


namespace engine {

namespace {

double norm_of(const Direction& d) { return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z); }

// Divides without testing the length, so Photoselection::check must have refused a zero or
// non-finite tdm before a weight is asked for.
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
    // At S = 0 and c2 = 1 this gives 3 for parallel, 0 for perpendicular and 1.5 for unpolarized
    // light.
    return 3.0 * ((1.0 - p.scatter) * w_light + p.scatter / 3.0);
}

}  // namespace

void Photoselection::check() const {
    if (!on)
        return;
    const double r = norm_of(tdm);
    // A NaN or infinite component carries through to r, so this one test covers all three.
    if (!std::isfinite(r) || r == 0.0)
        throw InputError("--tdm: the transition dipole must be a finite, non-zero vector");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(scatter >= 0.0 && scatter <= 1.0))
        throw InputError("--light-scatter: the scattered share must be from 0 to 1, not '" +
                         format_number(scatter) + "'");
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
    // The cross terms of (t.n)^2 change sign between mirror images and cancel in the mean. For t =
    // n = (1, 1, 0)/sqrt(2) this gives 1/2, where the single orientation gives 1.
    const double c2 = t.x * t.x * n.x * n.x + t.y * t.y * n.y * n.y + t.z * t.z * n.z * n.z;
    return weight_from_c2(p, c2);
}

}  // namespace engine
