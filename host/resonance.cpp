// resonance.cpp: segmenting the field window for quorlane.
#include "resonance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

constexpr int kMaxDepth = 24;              // halvings of one segment; each halves the step
constexpr float kFineIntervals = 1023.0f;  // fine steps of one quorlane call

// quorlane's arguments that stay fixed over the window.
struct Call {
    quorlane_fn quorlane;
    float gz, gy, gx, dzfs, ezfs, freq;
    int level1, level2;
    float zl, yl, xl;
};

struct Report {
    float field, perp, parl;
    float step;  // fine step of the call that found it
};

// One quorlane call on [lo, hi]; returns the number of crossings found.
int call_once(const Call& c, float lo, float hi, Report r[2]) {
    const float none = std::numeric_limits<float>::quiet_NaN();  // never a crossing
    float BRES[2] = {none, none};
    float APERP[2] = {0.0f, 0.0f};
    float APARL[2] = {0.0f, 0.0f};
    c.quorlane(c.gz, c.gy, c.gx, c.dzfs, c.ezfs, lo, hi, c.freq, c.level1, c.level2, c.zl, c.yl,
               c.xl, BRES, APERP, APARL);
    const float step = (hi - lo) / kFineIntervals;
    int n = 0;
    for (int k = 0; k < 2; ++k)
        if (!std::isnan(BRES[k]))
            r[n++] = {BRES[k], APERP[k], APARL[k], step};
    return n;
}

// BRES(1) is the first crossing and BRES(2) the last, so two reports in
// neighbouring fine intervals leave no room for a third between them; any
// other pair is halved. The halves overlap by one step, so that rounding of
// the fine grids cannot open a gap between them; the merge removes repeats.
void search(const Call& c, float lo, float hi, int depth, std::vector<Report>& found) {
    Report r[2];
    const int n = call_once(c, lo, hi, r);
    const float step = (hi - lo) / kFineIntervals;
    if (n == 2 && depth < kMaxDepth && r[1].field - r[0].field > 1.5f * step) {
        const float mid = lo + (hi - lo) * 0.5f;
        search(c, lo, std::min(hi, mid + step), depth + 1, found);
        search(c, std::max(lo, mid - step), hi, depth + 1, found);
        return;
    }
    found.insert(found.end(), r, r + n);
}

}  // namespace

void find_resonances(quorlane_fn quorlane, const Triplet& t, const Direction& n, const Sweep& s,
                     int level1, int level2, std::vector<Resonance>& out) {
    const Call c{quorlane,
                 static_cast<float>(t.g.z), static_cast<float>(t.g.y), static_cast<float>(t.g.x),
                 static_cast<float>(t.D),   static_cast<float>(t.E),   static_cast<float>(s.freq),
                 level1,                    level2,
                 static_cast<float>(n.z),   static_cast<float>(n.y),   static_cast<float>(n.x)};

    // Segments of equal width with fine steps no coarser than the resolution,
    // each reaching one step into its neighbours.
    const double width = s.bmax - s.bmin;
    // Fine steps of at most half the resolution keep two resonances that are
    // a resolution apart at least two steps apart, so the merge keeps both.
    const double per_call = static_cast<double>(kFineIntervals) * 0.5 * s.resolution;
    const long segments = std::max(1L, static_cast<long>(std::ceil(width / per_call * (1.0 - 1e-12))));
    std::vector<Report> found;
    for (long k = 0; k < segments; ++k) {
        const double a = s.bmin + width * static_cast<double>(k) / static_cast<double>(segments);
        const double b = s.bmin + width * static_cast<double>(k + 1) / static_cast<double>(segments);
        const double pad = (b - a) / static_cast<double>(kFineIntervals);
        const float lo = static_cast<float>(k == 0 ? s.bmin : a - pad);
        const float hi = static_cast<float>(k + 1 == segments ? s.bmax : b + pad);
        search(c, lo, hi, 0, found);
    }

    // One resonance per cluster of reports closer than a fine step.
    std::stable_sort(found.begin(), found.end(),
                     [](const Report& x, const Report& y) { return x.field < y.field; });
    for (std::size_t i = 0; i < found.size();) {
        std::size_t j = i;
        while (j + 1 < found.size() &&
               found[j + 1].field - found[j].field <= 1.01f * std::max(found[j].step, found[j + 1].step))
            ++j;
        const double field = 0.5 * (static_cast<double>(found[i].field) + static_cast<double>(found[j].field));
        out.push_back({level1, level2, field, static_cast<double>(found[i].perp),
                       static_cast<double>(found[i].parl)});
        i = j + 1;
    }
}

}  // namespace host
