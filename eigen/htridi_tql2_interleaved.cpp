// HTRIDI_TQL2_INTERLEAVED: the eigenvalues of many Hermitian matrices of order
// 3, by HTRIDI and then TQL2, several matrices side by side in SSE2 lanes.
//
// One matrix alone is a chain of dependent divisions and square roots; with
// eight chains in flight the processor overlaps them. Each lane does exactly
// the operations HTRIDI and TQL2 do on its own matrix, in the same order:
// where the routines branch, a lane computes the operands of its own branch
// (select, then operate), and a lane whose QL iteration has converged is
// masked, so that its values no longer change while the other lanes iterate.
// The steps that only feed the eigenvectors (phases, the stored reflections,
// the rotations of Z) are left out; the eigenvalues never depend on them.
// Two rare paths are left to the plain routines, which then redo the lane's
// matrix: a reflection of the 1 x 1 block (row 2 with a non-zero row but a
// zero modulus next to the diagonal, which only a scale that overflows
// reaches) and a QL iteration that does not converge in 30 steps (entries
// near overflow). SSE2 division and square root are correctly rounded, the
// same IEEE operations as the scalar code; there is no fused multiply-add.
#include "fp.h"

#include <emmintrin.h>

#include <cstdint>

#include "eigen.h"

namespace eigen {

namespace {

constexpr int pairs = 4;            // SSE2 registers per value
constexpr int lanes = 2 * pairs;    // matrices side by side
constexpr std::int32_t order = 3;
constexpr int elements = order * order;

// One double per matrix; a mask holds all ones or all zeros per lane.
struct Lanes {
    __m128d v[pairs];
};

inline Lanes splat(double x) {
    Lanes r;
    for (int k = 0; k < pairs; ++k)
        r.v[k] = _mm_set1_pd(x);
    return r;
}

#define TRIPLETSIM_LANEWISE(name, intrinsic)                   \
    inline Lanes name(const Lanes& a, const Lanes& b) {        \
        Lanes r;                                               \
        for (int k = 0; k < pairs; ++k)                        \
            r.v[k] = intrinsic(a.v[k], b.v[k]);                \
        return r;                                              \
    }
TRIPLETSIM_LANEWISE(operator+, _mm_add_pd)
TRIPLETSIM_LANEWISE(operator-, _mm_sub_pd)
TRIPLETSIM_LANEWISE(operator*, _mm_mul_pd)
TRIPLETSIM_LANEWISE(operator/, _mm_div_pd)
TRIPLETSIM_LANEWISE(operator&, _mm_and_pd)
TRIPLETSIM_LANEWISE(operator|, _mm_or_pd)
TRIPLETSIM_LANEWISE(and_not, _mm_andnot_pd)  // ~a & b
// Comparisons as C writes them: false for a NaN, except !=.
TRIPLETSIM_LANEWISE(operator<, _mm_cmplt_pd)
TRIPLETSIM_LANEWISE(operator<=, _mm_cmple_pd)
TRIPLETSIM_LANEWISE(operator>, _mm_cmpgt_pd)
TRIPLETSIM_LANEWISE(operator>=, _mm_cmpge_pd)
TRIPLETSIM_LANEWISE(operator==, _mm_cmpeq_pd)
TRIPLETSIM_LANEWISE(operator!=, _mm_cmpneq_pd)
#undef TRIPLETSIM_LANEWISE

inline Lanes sqrt(const Lanes& a) {
    Lanes r;
    for (int k = 0; k < pairs; ++k)
        r.v[k] = _mm_sqrt_pd(a.v[k]);
    return r;
}

// |a| and -a change only the sign bit, as std::fabs and unary minus do.
inline Lanes fabs(const Lanes& a) { return and_not(splat(-0.0), a); }
inline Lanes operator-(const Lanes& a) {
    Lanes r;
    for (int k = 0; k < pairs; ++k)
        r.v[k] = _mm_xor_pd(a.v[k], _mm_set1_pd(-0.0));
    return r;
}

inline Lanes operator!(const Lanes& m) { return and_not(m, splat(-0.0) == splat(-0.0)); }

// m ? a : b, lane by lane.
inline Lanes select(const Lanes& m, const Lanes& a, const Lanes& b) {
    return (m & a) | and_not(m, b);
}

inline bool any(const Lanes& m) {
    int bits = 0;
    for (int k = 0; k < pairs; ++k)
        bits |= _mm_movemask_pd(m.v[k]);
    return bits != 0;
}

inline bool lane_set(const Lanes& m, int lane) {
    return ((_mm_movemask_pd(m.v[lane / 2]) >> (lane % 2)) & 1) != 0;
}

inline Lanes load(const double* x) {
    Lanes r;
    for (int k = 0; k < pairs; ++k)
        r.v[k] = _mm_loadu_pd(x + 2 * k);
    return r;
}

inline void store(const Lanes& a, double* x) {
    for (int k = 0; k < pairs; ++k)
        _mm_storeu_pd(x + 2 * k, a.v[k]);
}

// One group of matrices, element by element: A[e][lane] is element e (offset
// (j - 1) * 3 + (i - 1)) of the lane's matrix; only the lower triangles are set.
struct Group {
    double AR[elements][lanes];
    double AI[elements][lanes];
    double D[order][lanes];
};

// The tridiagonal matrix HTRIDI leaves, and its QL iteration's running values.
struct Tridiagonal {
    Lanes D1, D2, D3;  // diagonal
    Lanes E1, E2;      // sub-diagonal, TQL2's E(1..2) after its shift
    Lanes f, b;        // accumulated shift and negligibility threshold
};

// HTRIDI on the lanes, D and E only. Row 3 reduces the leading 2 x 2 block,
// row 2 leaves it (its reflection of the 1 x 1 block is left to the plain
// routine: such lanes are marked in `plain`), row 1 has nothing to reduce.
Tridiagonal reduce(const Group& g, Lanes& plain) {
    const auto ar = [&](int i, int j) { return load(g.AR[(j - 1) * order + (i - 1)]); };
    const auto ai = [&](int i, int j) { return load(g.AI[(j - 1) * order + (i - 1)]); };
    const Lanes zero = splat(0.0);
    const Lanes one = splat(1.0);
    Lanes AR11 = ar(1, 1), AR21 = ar(2, 1), AR22 = ar(2, 2);
    Lanes AI11 = ai(1, 1), AI21 = ai(2, 1), AI22 = ai(2, 2);
    Tridiagonal t;

    // Row 3: scale, u = row / scale, h = |u|^2, E(3) = scale sqrt(h).
    Lanes E3;
    {
        const Lanes AR31 = ar(3, 1), AI31 = ai(3, 1), AR32 = ar(3, 2), AI32 = ai(3, 2);
        const Lanes scale = (((zero + fabs(AR31)) + fabs(AI31)) + fabs(AR32)) + fabs(AI32);
        const Lanes row = scale != zero;
        const Lanes u1r = AR31 / scale;
        const Lanes u1i = AI31 / scale;
        Lanes h = (zero + u1r * u1r) + u1i * u1i;
        Lanes u2r = AR32 / scale;
        Lanes u2i = AI32 / scale;
        h = (h + u2r * u2r) + u2i * u2i;
        const Lanes norm = sqrt(h);
        E3 = select(row, scale * norm, zero);
        const Lanes f = sqrt(u2r * u2r + u2i * u2i);

        // u(2) = (1 + |u| / f) u(2), h = h + f |u|; or u(2) = |u| where f is zero.
        const Lanes phase = f != zero;
        h = select(phase, h + f * norm, h);
        const Lanes stretch = norm / f + one;
        u2r = select(phase, stretch * u2r, norm);
        u2i = select(phase, stretch * u2i, u2i);

        // p = A u / h, f = u^H p.
        Lanes g1 = (zero + AR11 * u1r) + AI11 * u1i;
        Lanes gi1 = (zero - AR11 * u1i) + AI11 * u1r;
        g1 = (g1 + AR21 * u2r) - AI21 * u2i;
        gi1 = (gi1 - AR21 * u2i) - AI21 * u2r;
        const Lanes p1 = g1 / h;
        const Lanes q1 = gi1 / h;
        Lanes ff = (zero + p1 * u1r) - q1 * u1i;
        Lanes g2 = (zero + AR21 * u1r) + AI21 * u1i;
        Lanes gi2 = (zero - AR21 * u1i) + AI21 * u1r;
        g2 = (g2 + AR22 * u2r) + AI22 * u2i;
        gi2 = (gi2 - AR22 * u2i) + AI22 * u2r;
        const Lanes p2 = g2 / h;
        const Lanes q2 = gi2 / h;
        ff = (ff + p2 * u2r) - q2 * u2i;

        // q = p - hh u, then A = A - q u^H - u q^H on the lower triangle.
        const Lanes hh = ff / (h + h);
        const Lanes f1 = u1r;
        const Lanes e1 = p1 - hh * f1;
        const Lanes fi1 = -u1i;
        const Lanes gq1 = q1 - hh * fi1;
        const Lanes t1 = -gq1;
        const Lanes f2 = u2r;
        const Lanes e2 = p2 - hh * f2;
        const Lanes fi2 = -u2i;
        const Lanes gq2 = q2 - hh * fi2;
        const Lanes t2 = -gq2;
        const Lanes nAR11 = (((AR11 - f1 * e1) - e1 * u1r) + fi1 * t1) + gq1 * u1i;
        const Lanes nAI11 = (((AI11 - f1 * t1) - e1 * u1i) - fi1 * e1) - gq1 * u1r;
        const Lanes nAR21 = (((AR21 - f2 * e1) - e2 * u1r) + fi2 * t1) + gq2 * u1i;
        const Lanes nAI21 = (((AI21 - f2 * t1) - e2 * u1i) - fi2 * e1) - gq2 * u1r;
        const Lanes nAR22 = (((AR22 - f2 * e2) - e2 * u2r) + fi2 * t2) + gq2 * u2i;
        AR11 = select(row, nAR11, AR11);
        AI11 = select(row, nAI11, AI11);
        AR21 = select(row, nAR21, AR21);
        AI21 = select(row, nAI21, AI21);
        AR22 = select(row, nAR22, AR22);
    }
    static_cast<void>(AI11);

    // Row 2: E(2) = scale sqrt(h); the block left of it is 1 x 1.
    Lanes E2;
    {
        const Lanes scale = (zero + fabs(AR21)) + fabs(AI21);
        const Lanes row = scale != zero;
        const Lanes ur = AR21 / scale;
        const Lanes ui = AI21 / scale;
        const Lanes h = (zero + ur * ur) + ui * ui;
        E2 = select(row, scale * sqrt(h), zero);
        // f = sqrt(ur ur + ui ui) is zero exactly where its square is.
        plain = plain | (row & ((ur * ur + ui * ui) == zero));
    }

    // Diagonal of T; TQL2 first moves E(2..3) to E(1..2).
    t.D1 = AR11;
    t.D2 = AR22;
    t.D3 = load(g.AR[8]);
    t.E1 = E2;
    t.E2 = E3;
    t.f = zero;
    t.b = zero;
    return t;
}

// One QL rotation of the sweep at row i, TQL2's statements with
//   c = |p| >= |E(i)|:  cs = E(i) / p, E(i+1) = sn p r,    sn = cs / r, cs = 1 / r
//   otherwise:          cs = p / E(i), E(i+1) = sn E(i) r, sn = 1 / r,  cs = cs sn
// each lane taking the operands of its own branch. On exit p, cs, sn are the
// sweep's new values and Dnext, Enext are D(i+1), E(i+1).
[[gnu::always_inline]] inline void rotate(Lanes& p, Lanes& cs, Lanes& sn, const Lanes& Ei, const Lanes& Di, Lanes& Dnext,
                   Lanes& Enext) {
    const Lanes one = splat(1.0);
    const Lanes g = cs * Ei;
    const Lanes h = cs * p;
    const Lanes c = fabs(p) >= fabs(Ei);
    const Lanes ratio = select(c, Ei, p) / select(c, p, Ei);
    const Lanes r = sqrt(ratio * ratio + one);
    Enext = (sn * select(c, p, Ei)) * r;
    const Lanes inverse = one / r;
    sn = select(c, ratio / r, inverse);
    cs = select(c, inverse, ratio * inverse);
    p = cs * Di - sn * g;
    Dnext = h + sn * (cs * g + sn * Di);
}

// TQL2's shift from the leading 2 x 2 block at row l: D(l) = E(l) / (p +- r),
// h = g - D(l) subtracted from the rows below, f += h. Returns h.
[[gnu::always_inline]] inline Lanes shift(const Lanes& Dl, const Lanes& Dl1, const Lanes& El, Lanes& nDl) {
    const Lanes g = Dl;
    const Lanes p = (Dl1 - g) / (splat(2.0) * El);
    const Lanes r = sqrt(p * p + splat(1.0));
    nDl = El / select(p < splat(0.0), p - r, p + r);
    return g - nDl;
}

// TQL2 for l = 1: the sweep runs from m = 2 or m = 3 up to 1, m found once.
void iterate_row_1(Tridiagonal& t, const Lanes& m_is_1, const Lanes& m_is_2, Lanes& plain) {
    Lanes active = !m_is_1;
    Lanes j = splat(0.0);
    while (any(active)) {
        const Lanes exhausted = active & (j == splat(30.0));
        plain = plain | exhausted;
        active = and_not(exhausted, active);
        j = select(active, j + splat(1.0), j);

        Lanes D1;
        const Lanes h = shift(t.D1, t.D2, t.E1, D1);
        Lanes D2 = t.D2 - h;
        Lanes D3 = t.D3 - h;
        const Lanes f = t.f + h;

        // m = 3: the rotation at row 2 first, from p = D(3).
        Lanes p = D3, cs = splat(1.0), sn = splat(0.0), D3r, E3r;
        rotate(p, cs, sn, t.E2, D2, D3r, E3r);
        // m = 2: the sweep starts at row 1, from p = D(2).
        p = select(m_is_2, D2, p);
        cs = select(m_is_2, splat(1.0), cs);
        sn = select(m_is_2, splat(0.0), sn);
        D3 = select(m_is_2, D3, D3r);
        Lanes E2;
        rotate(p, cs, sn, t.E1, D1, D2, E2);
        const Lanes E1 = sn * p;
        D1 = cs * p;

        t.D1 = select(active, D1, t.D1);
        t.D2 = select(active, D2, t.D2);
        t.D3 = select(active, D3, t.D3);
        t.E1 = select(active, E1, t.E1);
        t.E2 = select(active, E2, t.E2);
        t.f = select(active, f, t.f);
        active = active & (fabs(t.E1) > t.b);
    }
}

// TQL2 for l = 2: m = 3, one rotation per sweep.
void iterate_row_2(Tridiagonal& t, Lanes active, Lanes& plain) {
    Lanes j = splat(0.0);
    while (any(active)) {
        const Lanes exhausted = active & (j == splat(30.0));
        plain = plain | exhausted;
        active = and_not(exhausted, active);
        j = select(active, j + splat(1.0), j);

        Lanes D2;
        const Lanes h = shift(t.D2, t.D3, t.E2, D2);
        Lanes D3 = t.D3 - h;
        const Lanes f = t.f + h;
        Lanes p = D3, cs = splat(1.0), sn = splat(0.0), E3r;
        rotate(p, cs, sn, t.E2, D2, D3, E3r);
        const Lanes E2 = sn * p;
        D2 = cs * p;

        t.D2 = select(active, D2, t.D2);
        t.D3 = select(active, D3, t.D3);
        t.E2 = select(active, E2, t.E2);
        t.f = select(active, f, t.f);
        active = active & (fabs(t.E2) > t.b);
    }
}

// b = max(b, MACHEP (|D(l)| + |E(l)|)), as TQL2 raises it.
inline void raise_threshold(Tridiagonal& t, const Lanes& machep, const Lanes& Dl, const Lanes& El) {
    const Lanes h = machep * (fabs(Dl) + fabs(El));
    t.b = select(t.b < h, h, t.b);
}

// The eigenvalues of one group into g.D; lanes marked in `plain` hold no result.
void eigenvalues(double MACHEP, Group& g, Lanes& plain) {
    const Lanes machep = splat(MACHEP);
    Tridiagonal t = reduce(g, plain);

    // l = 1: m is the first row from 1 whose E(m) is negligible (m = 3 at the latest).
    raise_threshold(t, machep, t.D1, t.E1);
    const Lanes m_is_1 = fabs(t.E1) <= t.b;
    const Lanes m_is_2 = and_not(m_is_1, fabs(t.E2) <= t.b);
    iterate_row_1(t, m_is_1, m_is_2, plain);
    t.D1 = t.D1 + t.f;

    // l = 2, then l = 3, where m = l.
    raise_threshold(t, machep, t.D2, t.E2);
    iterate_row_2(t, and_not(plain, !(fabs(t.E2) <= t.b)), plain);
    t.D2 = t.D2 + t.f;
    t.D3 = t.D3 + t.f;

    // Selection sort, ascending; among equal values the lowest index wins.
    Lanes p = t.D1;
    const Lanes at2 = t.D2 < p;
    p = select(at2, t.D2, p);
    const Lanes at3 = t.D3 < p;
    p = select(at3, t.D3, p);
    const Lanes D2 = select(and_not(at3, at2), t.D1, t.D2);
    const Lanes D3 = select(at3, t.D1, t.D3);
    const Lanes D1 = p;
    const Lanes swap = D3 < D2;
    store(D1, g.D[0]);
    store(select(swap, D3, D2), g.D[1]);
    store(select(swap, D2, D3), g.D[2]);
}

// One matrix the plain way, as a lane of `plain` needs it.
void eigenvalues_plain(double MACHEP, const double* ar, const double* ai, double* d) {
    double AR[elements] = {}, AI[elements] = {}, E[order], E2[order], TAU[2 * order], Z[elements];
    for (int j = 0; j < order; ++j)
        for (int i = j; i < order; ++i) {  // the lower triangles, all that is read
            AR[j * order + i] = ar[j * order + i];
            AI[j * order + i] = ai[j * order + i];
        }
    for (int k = 0; k < elements; ++k)
        Z[k] = k % (order + 1) == 0 ? 1.0 : 0.0;
    std::int32_t IERR = 0;
    HTRIDI(order, order, AR, AI, d, E, E2, TAU);
    TQL2(MACHEP, order, order, d, E, Z, IERR);
}

}  // namespace

// MACHEP  in   double  relative precision of the QL negligibility test
// COUNT   in   int32   number of matrices; COUNT < 1 does nothing
// AR, AI  in   COUNT x 9 doubles: matrix c (0-based) is the 3 x 3 column-major
//              array at AR + 9 c and AI + 9 c. Only the lower triangles
//              (diagonal included) are read, the diagonal of AI must be zero;
//              not modified.
// D       out  COUNT x 3 doubles: D + 3 c receives what HTRIDI(3, 3, ...) and
//              then TQL2(MACHEP, 3, 3, ...) leave in D for matrix c, bit for
//              bit: the ascending eigenvalues, or where TQL2 reports IERR, its
//              partial values.
//
// Reentrant: all work storage is on the stack.
void HTRIDI_TQL2_INTERLEAVED(double MACHEP, std::int32_t COUNT, const double* ar, const double* ai,
                             double* d) {
    for (std::ptrdiff_t first = 0; first < COUNT; first += lanes) {
        const int in_group = COUNT - first < lanes ? static_cast<int>(COUNT - first) : lanes;
        // The lower triangles; lanes beyond COUNT take the zero matrix (no
        // QL step, nothing stored).
        Group g;
        for (int j = 0; j < order; ++j)
            for (int i = j; i < order; ++i) {
                const int e = j * order + i;
                for (int lane = 0; lane < lanes; ++lane) {
                    const std::ptrdiff_t at = (first + lane) * std::ptrdiff_t{elements} + e;
                    g.AR[e][lane] = lane < in_group ? ar[at] : 0.0;
                    g.AI[e][lane] = lane < in_group ? ai[at] : 0.0;
                }
            }
        Lanes plain = splat(0.0);
        eigenvalues(MACHEP, g, plain);
        for (int lane = 0; lane < in_group; ++lane) {
            const std::ptrdiff_t c = first + lane;
            double* const dc = d + c * order;
            if (lane_set(plain, lane)) {
                eigenvalues_plain(MACHEP, ar + c * elements, ai + c * elements, dc);
                continue;
            }
            for (int i = 0; i < order; ++i)
                dc[i] = g.D[i][lane];
        }
    }
}

}  // namespace eigen
