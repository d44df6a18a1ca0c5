// Strain-broadened line widths; the formula is in strain.h.
#include "strain.h"

#include <cmath>
#include <string>


namespace engine {

namespace {

void check_strain(const char* option, double fwhm) {
    // The negated comparison catches NaN and negative values; isfinite then catches infinity.
    if (!(fwhm >= 0.0) || !std::isfinite(fwhm))
        throw InputError(std::string(option) +
                         ": the strain must be a finite, non-negative FWHM in cm^-1, not '" +
                         format_number(fwhm) + "'");
}

}  // namespace

void Strain::check() const {
    check_strain("--D-strain", D);
    check_strain("--E-strain", E);
    // Written as a negation so that NaN is refused too. The bound keeps the sum under the root in
    // strain_width from going negative.
    if (!(correlation >= -1.0 && correlation <= 1.0))
        throw InputError("--DE-correlation: the correlation must be from -1 to 1, not '" +
                         format_number(correlation) + "'");
}

double strain_width(const ResonanceDetail& detail, double base_fwhm_gauss, double D_strain,
                    double E_strain, double correlation) {
    // A zero term stays zero even where the slope vanishes.
    const double Fg = 1.0 / std::fabs(detail.slope);
    // At zero slope Fg is infinite, and infinity times zero would give NaN. The signs of dD and dE
    // are kept, as the cross term needs them.
    const double a = detail.dD * D_strain == 0.0 ? 0.0 : Fg * detail.dD * D_strain;
    const double b = detail.dE * E_strain == 0.0 ? 0.0 : Fg * detail.dE * E_strain;
    // Skipped when either term is zero, since the other may be infinite.
    const double cross = a == 0.0 || b == 0.0 ? 0.0 : 2.0 * correlation * a * b;
    // With base 12, a = 3, b = -4 and no correlation this is sqrt(144 + 9 + 16) = 13; correlation
    // 1 adds -24 and gives sqrt(145), about 12.04.
    return std::sqrt(base_fwhm_gauss * base_fwhm_gauss + a * a + b * b + cross);
}

double strain_width(const ResonanceDetail& detail, double base_fwhm_gauss, const Strain& strain) {
    return strain_width(detail, base_fwhm_gauss, strain.D, strain.E, strain.correlation);
}

}  // namespace engine
