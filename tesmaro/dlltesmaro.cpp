// dlltesmaro: linear resampling of N equally spaced values onto M equally
// spaced values over the same range.
//
// The step between output points (in input points) and each output position
// start in single precision, in which every count up to 2^24 is exact; the
// interpolation itself is double. The last output point is a copy of the last
// input point, so the interpolation never needs a point after A(N).
#include "colmajor.h"
#include "fp.h"

#include <tripletsim/exports.h>

namespace tesmaro {

// Counts that single precision holds exactly, together with every index below them.
constexpr int32_t kMaxCount = 16777216;  // 2^24

inline bool is_supported_count(int32_t count) { return count >= 1 && count <= kMaxCount; }

}  // namespace tesmaro

extern "C" TRIPLETSIM_API void TRIPLETSIM_CALL dlltesmaro(int32_t N, int32_t M, const double* a,
                                                          double* b) {
    using namespace tesmaro;
    // Outside the supported counts nothing is read or written.
    if (!is_supported_count(N) || !is_supported_count(M))
        return;

    const Vec1<const double> A{a};
    const Vec1<double> B{b};

    // A single input point has no neighbour to interpolate towards.
    if (N == 1) {
        for (int32_t i = 1; i <= M; ++i)
            B(i) = A(1);
        return;
    }

    if (M >= 2) {
        // Step between output points, in input points: single precision, widened once.
        const float n_less_1 = static_cast<float>(N) - 1.0f;
        const float m_less_1 = static_cast<float>(M) - 1.0f;
        const float step_f = n_less_1 / m_less_1;
        const double s = static_cast<double>(step_f);

        for (int32_t i = 1; i <= M - 1; ++i) {
            const float position_f = static_cast<float>(i) - 1.0f;
            const double x = static_cast<double>(position_f) * s;  // distance from A(1)
            const int32_t k = static_cast<int32_t>(x + 1.0);       // left neighbour, x >= 0
            const double t = (x - static_cast<double>(k)) + 1.0;   // weight of A(k + 1), 0 <= t < 1
            B(i) = A(k) * (1.0 - t) + A(k + 1) * t;
        }
    }

    B(M) = A(N);
}
