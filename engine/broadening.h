// broadening.h: resonance sticks broadened into a spectrum on an equally
// spaced field axis, each stick with its own Gaussian width.
#pragma once

#include <vector>

#include "lines.h"

namespace engine {

// One resonance to broaden.
struct Stick {
    double field;   // gauss
    double height;  // integrated intensity: the area of its absorption line
    double width;   // Gaussian FWHM of this stick, gauss, >= 0 (see broaden)
};

// How the lines are laid onto the axis: the automatic choice takes, per
// width class, whichever of the direct sum and the FFT convolution is
// cheaper; the others force one (for tests and benchmarks). Both give the
// same spectrum to rounding.
enum class Convolution { automatic, direct, fft };

// The distance from its centre, gauss, beyond which a line of this shape is
// neglected, for Gaussian parts up to max_width (the larger of max_width and
// shape.gaussian_fwhm where the shape has a Gaussian part):
//   Gaussian: 3.5 FWHM, where the line and both derivatives are below 1e-12
//             of their peak;
//   Lorentzian: 500, 75, 25 FWHM for harmonic 0, 1, 2: the tail is below
//             1e-6 of the peak there (for the absorption, 6.4e-4 of the area
//             lies beyond);
//   Voigt:    the larger of 3.5 FWHM and the Lorentzian rule with
//             sqrt(FWHM_L * FWHM_V) for the Lorentzian width;
// plus half the peak-to-peak modulation. A caller searches resonances over
// [bmin - reach, bmax + reach] so that lines centred beyond the window still
// add their tails to it.
double line_reach(const LineShape& shape, double max_width);

// The spectrum of the sticks on `points` equally spaced fields over
// [bmin, bmax] (see field_axis): each stick a unit-area line of the shape
// scaled by its height, in the shape's harmonic, seen through its field
// modulation.
//
//   sticks  in  any order; fields need not lie on the axis: sticks within
//               line_reach of the axis add their tails, the others are
//               dropped. Field, height and width finite, width in [0, 1e5] G.
//   shape   in  checked; for a gaussian shape each stick's width is its
//               Gaussian FWHM and shape.gaussian_fwhm is not used; for
//               lorentzian and voigt the stick width is the Gaussian part and
//               shape.lorentzian_fwhm the Lorentzian part common to all (a
//               lorentzian shape whose sticks all have width 0 is a pure
//               Lorentzian; otherwise Gaussian parts below 0.0084 FWHM_L are
//               raised to it, which widens the line by less than 1e-4).
//   points  2 <= points <= 2^24
//   threads clamped to 1..256; the result is the same, bit for bit, for every count.
//
// Each point is the line's value there, or, where the line is narrow against
// the spacing h (FWHM below 6 h, blending in from 2 h), its mean over the
// point's interval [x - h/2, x + h/2], so that the area (harmonic 0: the sum
// times h) is kept at any width. Internally the axis has up to 4 points per
// spacing (enough for 24 on the narrowest line's FWHM); each stick is split
// over its four nearest internal points with cubic Lagrange weights (keeping
// area, mean field and the next two moments), so that a stick between axis
// points gives the line at its own field; sticks whose line is narrower than
// 2 h go to their two nearest internal points, which keeps the absorption
// of a narrow line from dipping below zero. Sticks are grouped into classes of
// width within a factor e^0.05; each class is one line and its first two
// derivatives in log width. For lines of FWHM >= 6 h, splitting and grouping
// keep the spectrum within 1e-4 of its peak of the sum of line_value over the
// sticks; narrower lines are placed to within h/4 (area exact).
//
// Throws InputError for an unusable shape or axis, or when the lines reach
// so far that the internal axis would pass 2^22 points (at one per spacing;
// before that, fewer fine points are used); std::invalid_argument for a
// stick with a non-finite field or height or a width outside [0, 1e5] G;
// Cancelled, between width classes, once progress is cancelled.
std::vector<double> broaden(const std::vector<Stick>& sticks, double bmin, double bmax, long points,
                            const LineShape& shape, int threads,
                            Convolution method = Convolution::automatic, const Progress& progress = {});

// The same for one common line (shape.gaussian_fwhm, shape.lorentzian_fwhm)
// over heights already binned on the axis: histogram(1..points) at the
// fields of field_axis(bmin, bmax, points), points = histogram.size().
std::vector<double> broaden_histogram(const std::vector<double>& histogram, double bmin, double bmax,
                                      const LineShape& shape, int threads,
                                      Convolution method = Convolution::automatic);

// The work of one value of the line on an axis of this spacing, gauss,
// against one without modulation: 1 unmodulated, else the modulation's
// integration points over their least number (up to 1024 times). For
// estimates of a spectrum's work before it is computed; the shape's own
// widths stand for the sticks' (which strain only widens, making them cheaper).
double line_cost(const LineShape& shape, double spacing);

// The fields of the axis: bmin + (j - 1) (bmax - bmin) / (points - 1) for
// j = 1..points, the last exactly bmax.
std::vector<double> field_axis(double bmin, double bmax, long points);

// The line as an axis of this spacing sees it, at `offset` gauss from its
// centre: the point value, the interval mean or their blend (see broaden),
// for the Gaussian FWHM gaussian_fwhm (0: none) and the shape's Lorentzian
// part, harmonic and modulation. A stick's contribution to an axis point is
// its height times this at the point's offset from the stick.
double line_value(const LineShape& shape, double gaussian_fwhm, double spacing, double offset);

// line_value at the offsets (j - K - 1) spacing, j = 1..2K+1.
std::vector<double> line_kernel(const LineShape& shape, double gaussian_fwhm, double spacing, long K);

}  // namespace engine
