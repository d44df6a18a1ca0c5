// resonance.cpp: segmenting the field window for quorlane.
#include "resonance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {
namespace {

constexpr float kFineIntervals = static_cast<float>(kQuorlaneFineSteps);
constexpr double kStepsPerResolution = 3.0;

// quorlane's arguments that stay fixed over the window.
struct Call {
    quorlane_fn quorlane;
    float gz, gy, gx, dzfs, ezfs, freq;
    int level1, level2;
    float zl, yl, xl;
};

struct Report {
    float field, perp, parl;
};

// One quorlane call on [lo, hi]; returns the number of crossings found.
int call_once(const Call& c, float lo, float hi, Report r[2]) {
    const float none = std::numeric_limits<float>::quiet_NaN();  // never a crossing
    float BRES[2] = {none, none};
    float APERP[2] = {0.0f, 0.0f};
    float APARL[2] = {0.0f, 0.0f};
    c.quorlane(c.gz, c.gy, c.gx, c.dzfs, c.ezfs, lo, hi, c.freq, c.level1, c.level2, c.zl, c.yl,
               c.xl, BRES, APERP, APARL);
    int n = 0;
    for (int k = 0; k < 2; ++k)
        if (!std::isnan(BRES[k]))
            r[n++] = {BRES[k], APERP[k], APARL[k]};
    return n;
}

// BRES(1) is the first crossing and BRES(2) the last, so a third can hide
// only between two reports; when they are half a resolution apart or more,
// the segment is halved. The halves overlap by one fine step, so that
// rounding of the fine grids cannot open a gap between them; the merge
// removes repeats. Halving stops at half a resolution, since closer reports
// are not split.
void search(const Call& c, float lo, float hi, float half_resolution, std::vector<Report>& found) {
    Report r[2];
    const int n = call_once(c, lo, hi, r);
    if (n == 2 && r[1].field - r[0].field >= half_resolution) {
        const float step = (hi - lo) / kFineIntervals;
        const float mid = lo + (hi - lo) * 0.5f;
        search(c, lo, std::min(hi, mid + step), half_resolution, found);
        search(c, std::max(lo, mid - step), hi, half_resolution, found);
        return;
    }
    found.insert(found.end(), r, r + n);
}

}  // namespace

std::string pair_name(int level1, int level2) {
    return std::to_string(level1) + "-" + std::to_string(level2);
}

void find_resonances(quorlane_fn quorlane, const Triplet& t, const Direction& n, const Sweep& sweep,
                     int level1, int level2, std::vector<Resonance>& out) {
    Sweep s = sweep;
    s.resolution = sweep.resolution_used();
    const Call c{quorlane,
                 static_cast<float>(t.g.z), static_cast<float>(t.g.y), static_cast<float>(t.g.x),
                 static_cast<float>(t.D),   static_cast<float>(t.E),   static_cast<float>(s.freq),
                 level1,                    level2,
                 static_cast<float>(n.z),   static_cast<float>(n.y),   static_cast<float>(n.x)};

    // Segments of equal width whose fine step is at most a third of the
    // resolution, each reaching one step into its neighbours. A report is
    // then within a sixth of a resolution of its crossing, so reports of
    // crossings a resolution apart stay two thirds of one apart.
    const double width = s.bmax - s.bmin;
    const double per_call = static_cast<double>(kFineIntervals) * s.resolution / kStepsPerResolution;
    const long segments = std::max(1L, static_cast<long>(std::ceil(width / per_call * (1.0 - 1e-12))));
    const double step = width / static_cast<double>(segments) / static_cast<double>(kFineIntervals);
    const float half_resolution = static_cast<float>(0.5 * s.resolution);
    std::vector<Report> found;
    for (long k = 0; k < segments; ++k) {
        const double a = s.bmin + width * static_cast<double>(k) / static_cast<double>(segments);
        const double b = s.bmin + width * static_cast<double>(k + 1) / static_cast<double>(segments);
        const float lo = static_cast<float>(k == 0 ? s.bmin : a - step);
        const float hi = static_cast<float>(k + 1 == segments ? s.bmax : b + step);
        search(c, lo, hi, half_resolution, found);
    }

    // One resonance per run of reports less than half a resolution apart: a
    // crossing can be reported in two neighbouring fine intervals, or by two
    // overlapping segments.
    std::stable_sort(found.begin(), found.end(),
                     [](const Report& x, const Report& y) { return x.field < y.field; });
    for (std::size_t i = 0; i < found.size();) {
        std::size_t j = i;
        while (j + 1 < found.size() && found[j + 1].field - found[j].field < half_resolution)
            ++j;
        Report best = found[i];
        best.field = static_cast<float>(0.5 * (static_cast<double>(found[i].field) +
                                               static_cast<double>(found[j].field)));
        out.push_back({level1, level2, static_cast<double>(best.field), static_cast<double>(best.perp),
                       static_cast<double>(best.parl)});
        i = j + 1;
    }
}

}  // namespace engine
