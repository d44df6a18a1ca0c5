// broadening.cpp: sticks to spectrum. The sticks are grouped into classes of
// similar Gaussian width, each class is binned on an axis extended by the
// lines' reach, and each class histogram is convolved with its line (a direct
// sum, or an FFT product where that is cheaper); the classes are added in
// their order, so that no thread count changes a bit.
#include "broadening.h"
#include "parallel.h"

#ifdef TRIPLETSIM_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

namespace engine {
namespace {

// A number as a message shows it: up to 6 significant digits.
std::string shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}


constexpr double kClassStep = 0.05;     // width of a class in log width
constexpr double kLogStep = 1e-3;       // finite-difference step in log width
constexpr double kGaussReach = 3.5;     // FWHM
constexpr double kLorentzReach[3] = {500.0, 75.0, 25.0};  // FWHM, per harmonic
constexpr double kVoigtFloor = 0.00835;  // least Gaussian FWHM of a Voigt stick / FWHM_L
constexpr double kGaussFloor = 1e-5;     // least Gaussian FWHM / spacing
constexpr long kMaxPoints = 1L << 24;
constexpr long kMaxInternal = 1L << 22;  // extended axis, points
constexpr long kBlockSticks = 1L << 16;  // sticks per block of the check
constexpr long kBinParts = 8;            // runs of sticks binned apart
constexpr long kBinBudget = 32L << 20;   // bytes of partial histograms at once
constexpr long kPointBlock = 128;        // output points per block of the direct sum
constexpr long kKernelBlock = 32;        // kernel entries per block
constexpr int kMaxThreads = 256;
constexpr long kMaxFine = 4;
constexpr double kCubicSpacings = 2.0;  // least FWHM, axis spacings, split over four points             // most fine points per axis spacing
constexpr double kFftCost = 0.6;         // FFT time per P log2 P over a direct-sum term (lines_bench)

std::size_t at(long i) { return static_cast<std::size_t>(i); }

// The internal axis: the n axis points with m - 1 more between neighbours
// (spacing hf = h / m), extended by e fine points on both sides. Fine point q
// lies at bmin + (q - e) hf; axis point i is fine point i m + e.
struct Layout {
    double bmin, h;
    long n, m, e;
    double hf() const { return h / static_cast<double>(m); }
    long size() const { return (n - 1) * m + 1 + 2 * e; }
    long fine(long i) const { return i * m + e; }
    // Fractional fine index of a field, NaN where its four-point split would
    // leave the internal axis.
    double index(double field) const {
        const double u = (field - bmin) / hf() + static_cast<double>(e);
        return u >= 1.0 && u <= static_cast<double>(size() - 3) ? u : std::numeric_limits<double>::quiet_NaN();
    }
};

// Weights of a stick at fractional index k + t (0 <= t < 1) on the points
// k - 1 .. k + 2. Cubic: the Lagrange basis, which keeps the stick's first
// four moments, so that a line laid from these points is the line at the
// stick's own field up to the fourth derivative's term (a split between two
// points errs in the second: 4 % of the peak for a 15 G line on 2.5 G).
// Otherwise the two nearest points only, 1 - t and t: for lines narrow
// against the axis spacing, whose interval means have edges too sharp for a
// cubic (its negative weights would show as negative absorption).
void split_weights(double t, bool cubic, double w[4]) {
    if (!cubic) {
        w[0] = 0.0;
        w[1] = 1.0 - t;
        w[2] = t;
        w[3] = 0.0;
        return;
    }
    const double tp1 = t + 1.0, tm1 = t - 1.0, tm2 = t - 2.0;
    w[0] = -(t * tm1 * tm2) / 6.0;
    w[1] = (tp1 * tm1 * tm2) / 2.0;
    w[2] = -(tp1 * t * tm2) / 2.0;
    w[3] = (tp1 * t * tm1) / 6.0;
}

double lorentz_part(const LineShape& shape) {
    return shape.kind == LineShape::Kind::gaussian ? 0.0 : shape.lorentzian_fwhm;
}

// Reach of one line without modulation: see line_reach.
double profile_reach(int harmonic, double fg, double fl) {
    if (fl == 0.0)
        return kGaussReach * fg;
    const double c = kLorentzReach[harmonic];
    if (fg == 0.0)
        return c * fl;
    const double fv = profile_fwhm(profile_of(fg, fl));
    return std::max(kGaussReach * fv, c * std::sqrt(fl * fv));
}

// Weight of the interval mean against the point value: 1 below 2 spacings
// of FWHM, 0 from 6 on, a smooth step between.
double mean_weight(double fwhm, double h) {
    const double r = fwhm / h;
    if (r <= 2.0)
        return 1.0;
    if (r >= 6.0)
        return 0.0;
    const double s = 0.25 * (r - 2.0);
    return 1.0 - s * s * (3.0 - 2.0 * s);
}

// The line's harmonic n at offset y as the axis sees it: lambda of the mean
// over [y - h/2, y + h/2] (the difference of the (n-1)th antiderivative over
// h) and 1 - lambda of the point value.
double seen_value(const Profile& p, double lambda, double h, int n, double y) {
    double v = 0.0;
    if (lambda < 1.0)
        v = (1.0 - lambda) * profile_value(p, y, n);
    if (lambda > 0.0) {
        const double lo = y - 0.5 * h, hi = y + 0.5 * h;
        const double mean = n == 0 ? profile_integral(p, lo, hi) / h
                                   : (profile_value(p, hi, n - 1) - profile_value(p, lo, n - 1)) / h;
        v += lambda * mean;
    }
    return v;
}

// Trapezoid intervals over the modulation's half period for a line of this
// FWHM, modulated by a cos t on an axis of spacing h: enough that the
// integrand is sampled finely against the line.
long modulation_intervals(double a, double fwhm, double h) {
    return std::min(1L << 15, 32 + static_cast<long>(std::ceil(64.0 * a / std::max(fwhm, h))));
}

// Harmonic n of the absorption seen through a field modulation a cos t
// (a = half the peak-to-peak amplitude): the Fourier component
//   c_n = (2/pi) int_0^pi A(y + a cos t) cos(n t) dt   (n >= 1; 1/pi for n = 0),
// divided by its small-a limit factor 2^(1-n) a^n / n!, so that a -> 0 gives
// the absorption, its first and its second derivative. The integrand is even
// and periodic in t, where the trapezoidal rule converges geometrically.
double modulated_value(const Profile& p, double lambda, double h, int n, double a, long q, double y) {
    double sum = 0.0;
    for (long k = 0; k <= q; ++k) {
        const double t = std::numbers::pi * static_cast<double>(k) / static_cast<double>(q);
        const double w = (k == 0 || k == q) ? 0.5 : 1.0;
        sum += w * std::cos(static_cast<double>(n) * t) * seen_value(p, lambda, h, 0, y + a * std::cos(t));
    }
    const double mean = sum / static_cast<double>(q);  // (1/pi) int_0^pi ... dt
    if (n == 0)
        return mean;
    if (n == 1)
        return 2.0 * mean / a;
    return 8.0 * mean / (a * a);
}

// A line with Gaussian FWHM fg as an axis of spacing h sees it.
struct SeenLine {
    Profile p;
    double lambda;  // weight of the interval mean
    double h, a;    // spacing, half the peak-to-peak modulation
    int harmonic;
    long q;         // trapezoid intervals over the modulation's half period

    SeenLine(const LineShape& shape, double fg, double spacing)
        : p(profile_of(fg, lorentz_part(shape))), h(spacing), a(0.5 * shape.mod_amp), harmonic(shape.harmonic) {
        const double fwhm = profile_fwhm(p);
        lambda = mean_weight(fwhm, h);
        q = modulation_intervals(a, fwhm, h);
    }
    double operator()(double y) const {
        return a > 0.0 ? modulated_value(p, lambda, h, harmonic, a, q, y) : seen_value(p, lambda, h, harmonic, y);
    }
};

// The kernel of a line with Gaussian FWHM fg on an axis of spacing h: 2K+1
// values at offsets -K step .. K step.
std::vector<double> make_kernel(const LineShape& shape, double fg, double h, double step, long K, int threads) {
    const SeenLine line(shape, fg, h);
    std::vector<double> k(at(2 * K + 1));
    const long blocks = (2 * K + 1 + kKernelBlock - 1) / kKernelBlock;
    parallel_blocks(threads, blocks, [&](long b) {
        for (long j = b * kKernelBlock; j < std::min(2 * K + 1, (b + 1) * kKernelBlock); ++j)
            k[at(j)] = line(static_cast<double>(j - K) * step);
    });
    return k;
}

// A width class: one line at Gaussian FWHM exp(centre) and, where its sticks'
// widths differ, its first and second derivatives in log width, so that
//   line(w) = k0 + t k1 + (t^2 / 2) k2,  t = ln w - centre,  |t| <= 0.025.
struct WidthClass {
    double centre;  // log of the Gaussian FWHM; -inf: none (pure Lorentzian)
    bool moments;   // whether k1, k2 are used
    long K;         // kernel half length, points
};

std::vector<std::vector<double>> class_kernels(const LineShape& shape, const WidthClass& c, const Layout& axis,
                                               int threads) {
    auto kernel = [&](double log_width) {
        return make_kernel(shape, std::exp(log_width), axis.h, axis.hf(), c.K, threads);
    };
    std::vector<std::vector<double>> k{kernel(c.centre)};
    if (!c.moments)
        return k;
    const std::vector<double> up = kernel(c.centre + kLogStep);
    const std::vector<double> down = kernel(c.centre - kLogStep);
    std::vector<double> d1(up.size()), d2(up.size());
    for (std::size_t j = 0; j < up.size(); ++j) {
        d1[j] = (up[j] - down[j]) / (2.0 * kLogStep);
        d2[j] = (up[j] - 2.0 * k[0][j] + down[j]) / (kLogStep * kLogStep);
    }
    k.push_back(std::move(d1));
    k.push_back(std::move(d2));
    return k;
}

#ifdef TRIPLETSIM_HAVE_FFTW
// FFTW's planner is not reentrant; plans are made and destroyed under this
// lock, and executed (which is reentrant) outside it.
std::mutex& fftw_planner() {
    static std::mutex m;
    return m;
}

// Buffers FFTW aligns as it plans for, so that any of them runs any plan.
struct FftBuffers {
    double* real;
    fftw_complex* spec;
    fftw_complex* acc;
    explicit FftBuffers(long P)
        : real(fftw_alloc_real(at(P))), spec(fftw_alloc_complex(at(P / 2 + 1))), acc(fftw_alloc_complex(at(P / 2 + 1))) {
        if (!real || !spec || !acc) {
            release();
            throw std::bad_alloc();
        }
    }
    FftBuffers(const FftBuffers&) = delete;
    FftBuffers& operator=(const FftBuffers&) = delete;
    ~FftBuffers() { release(); }
    void release() {
        fftw_free(real);
        fftw_free(spec);
        fftw_free(acc);
    }
};

// Real-to-complex and back transforms of one size. The plans are made once;
// executing them on fresh buffers is reentrant, so classes may convolve on
// several threads at once.
class Fft {
public:
    explicit Fft(long size) : P(size), m(size / 2 + 1) {
        FftBuffers b(P);
        const std::lock_guard<std::mutex> lock(fftw_planner());
        forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(P), b.real, b.spec, FFTW_ESTIMATE);
        backward_ = fftw_plan_dft_c2r_1d(static_cast<int>(P), b.acc, b.real, FFTW_ESTIMATE);
        if (!forward_ || !backward_)
            throw std::runtime_error("Fft: FFTW made no plan");
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
    ~Fft() {
        const std::lock_guard<std::mutex> lock(fftw_planner());
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(backward_);
    }

    // out(i) += sum_s (hist_s * kernel_s)(fine(i)) for the n axis points: the
    // kernels wrap around index 0, and P > fine(n - 1) + K keeps every
    // wrapped term off the points read.
    void add_convolution(const std::vector<std::vector<double>>& hist,
                         const std::vector<std::vector<double>>& kernels, long K, const Layout& axis,
                         std::vector<double>& out) const {
        if (P <= axis.fine(axis.n - 1) + K || P < axis.size())
            throw std::logic_error("Fft: the transform is too short for the kernel");
        FftBuffers b(P);
        std::fill_n(reinterpret_cast<double*>(b.acc), 2 * m, 0.0);
        std::vector<double> hf(2 * at(m));
        for (std::size_t s = 0; s < hist.size(); ++s) {
            std::fill(b.real, b.real + P, 0.0);
            std::copy(hist[s].begin(), hist[s].end(), b.real);
            fftw_execute_dft_r2c(forward_, b.real, b.spec);
            std::copy_n(reinterpret_cast<const double*>(b.spec), 2 * m, hf.begin());
            std::fill(b.real, b.real + P, 0.0);
            for (long d = -K; d <= K; ++d)
                b.real[(d + P) % P] = kernels[s][at(d + K)];
            fftw_execute_dft_r2c(forward_, b.real, b.spec);
            for (long j = 0; j < m; ++j) {
                const double hr = hf[at(2 * j)], hi = hf[at(2 * j + 1)];
                const double kr = b.spec[j][0], ki = b.spec[j][1];
                b.acc[j][0] += hr * kr - hi * ki;
                b.acc[j][1] += hr * ki + hi * kr;
            }
        }
        fftw_execute_dft_c2r(backward_, b.acc, b.real);
        const double scale = 1.0 / static_cast<double>(P);
        for (long i = 0; i < axis.n; ++i)
            out[at(i)] += b.real[at(axis.fine(i))] * scale;
    }

private:
    long P, m;
    fftw_plan forward_, backward_;
};

#else
// Without FFTW every class is summed directly (add_class never asks for a
// transform); the type stays so that the callers read the same.
class Fft {
public:
    explicit Fft(long) {}
    void add_convolution(const std::vector<std::vector<double>>&, const std::vector<std::vector<double>>&, long,
                         const Layout&, std::vector<double>&) const {
        throw std::logic_error("Fft: this build has no FFT");
    }
};
#endif

// The least size >= n whose prime factors are 2, 3 and 5.
long fft_size(long n) {
    for (long s = n;; ++s) {
        long r = s;
        for (const long f : {2L, 3L, 5L})
            while (r % f == 0)
                r /= f;
        if (r == 1)
            return s;
    }
}

// out(i) += sum_s sum_d kernel_s(d) hist_s(fine(i) - d), d ascending.
void add_direct(const std::vector<std::vector<double>>& hist, const std::vector<std::vector<double>>& kernels,
                long K, const Layout& axis, int threads, std::vector<double>& out) {
    const long n = axis.n;
    const long size = static_cast<long>(hist[0].size());
    parallel_blocks(threads, (n + kPointBlock - 1) / kPointBlock, [&](long b) {
        for (long i = b * kPointBlock; i < std::min(n, (b + 1) * kPointBlock); ++i) {
            const long p = axis.fine(i);
            const long dlo = std::max(-K, p - (size - 1)), dhi = std::min(K, p);
            double sum = 0.0;
            for (std::size_t s = 0; s < hist.size(); ++s) {
                const double* hs = hist[s].data();
                const double* ks = kernels[s].data() + K;
                for (long d = dlo; d <= dhi; ++d)
                    sum += ks[d] * hs[p - d];
            }
            out[at(i)] += sum;
        }
    });
}

// One class convolved onto the axis by the chosen or the cheaper method.
void add_class(const std::vector<std::vector<double>>& hist, const std::vector<std::vector<double>>& kernels,
               const Layout& axis, long K, Convolution method, int threads, const Fft& fft, long fft_points,
               std::vector<double>& out) {
    if (method == Convolution::automatic) {
        const double terms = static_cast<double>(hist.size());
        const double direct = static_cast<double>(axis.n) * static_cast<double>(2 * K + 1) * terms;
        const double p = static_cast<double>(fft_points);
        const double transform = kFftCost * (2.0 * terms + 1.0) * p * std::log2(p);
        method = direct <= transform ? Convolution::direct : Convolution::fft;
    }
#ifndef TRIPLETSIM_HAVE_FFTW
    method = Convolution::direct;
#endif
    if (method == Convolution::direct)
        return add_direct(hist, kernels, K, axis, threads, out);
    fft.add_convolution(hist, kernels, K, axis, out);
}

void check_axis(double bmin, double bmax, long points) {
    if (!(std::isfinite(bmin) && std::isfinite(bmax) && bmin < bmax))
        throw InputError("--field: the field window needs bmin < bmax, both finite, not " + shown(bmin) +
                         " .. " + shown(bmax));
    if (points < 2 || points > kMaxPoints)
        throw InputError("--points: the axis needs 2 to 16777216 points, not " + std::to_string(points));
}

// The internal axis with m fine points per spacing (fewer where m would pass
// kMaxInternal), extended by the reach and the split's two points; refused
// when even one per spacing would pass kMaxInternal.
Layout extended_axis(double bmin, double bmax, long points, long m, double reach) {
    const double h = (bmax - bmin) / static_cast<double>(points - 1);
    for (; m >= 1; --m) {
        const double e = std::ceil(reach / (h / static_cast<double>(m))) + 3.0;
        const double size = static_cast<double>(points - 1) * static_cast<double>(m) + 1.0 + 2.0 * e;
        if (size <= static_cast<double>(kMaxInternal))
            return {bmin, h, points, m, static_cast<long>(e)};
    }
    throw InputError("--width: lines reaching " + shown(reach) + " G need more than 4194304 points at " +
                     shown(h) + " G spacing; use fewer points or narrower lines");
}

// Fine points per spacing: enough that the narrowest line (FWHM, gauss) spans
// 24 of them, at most kMaxFine.
long fine_points(double narrowest, double h) {
    const double m = std::ceil(24.0 * h / narrowest);
    return m >= static_cast<double>(kMaxFine) ? kMaxFine : std::max(1L, static_cast<long>(m));
}

// Kernel half length, fine points, for a line reaching `reach`: every point
// whose interval meets the reach, and no further than any stick is from any point.
long kernel_half(double reach, const Layout& axis) {
    const double k = std::ceil(reach / axis.hf() + 0.5 * static_cast<double>(axis.m)) + 1.0;
    return static_cast<long>(std::min(k, static_cast<double>(axis.size() - 1)));
}

// The sticks' Gaussian widths in classes of kClassStep in log width from the
// least, smin; t is a width's offset from its class centre. A single class
// (count 1, common) holds sticks of one width and needs no derivatives.
struct Classes {
    double smin;
    long count;
    bool common;
    double floor;             // least Gaussian FWHM, gauss
    std::vector<char> cubic;  // per class: split over four points, or two
    long terms() const { return common ? 1 : 3; }
    double centre(long c) const { return common ? smin : smin + (static_cast<double>(c) + 0.5) * kClassStep; }
    // lw >= smin, so truncation is the floor.
    long of(double lw) const { return std::min(count - 1, static_cast<long>((lw - smin) * (1.0 / kClassStep))); }
};

// The histograms of classes c0 .. c1-1, terms() each (heights, heights t,
// heights t^2/2) on the extended axis, as hist((c - c0) terms + s). The
// sticks are cut into `parts` fixed runs, each binned into its own
// histograms, and the runs are added in order: no thread count changes a bit.
std::vector<std::vector<double>> bin_classes(const std::vector<Stick>& sticks, const Layout& axis,
                                             const Classes& cl, long c0, long c1, long parts, int threads) {
    const long count = static_cast<long>(sticks.size()), size = axis.size(), terms = cl.terms();
    const long arrays = (c1 - c0) * terms;
    std::vector<std::vector<double>> partial(at(parts));
    parallel_blocks(threads, parts, [&](long part) {
        std::vector<double>& mine = partial[at(part)];
        mine.assign(at(arrays * size), 0.0);
        for (long i = count * part / parts; i < count * (part + 1) / parts; ++i) {
            const Stick& s = sticks[at(i)];
            const double u = axis.index(s.field);
            if (std::isnan(u))
                continue;
            long c = 0;
            double lw = 0.0;
            if (!cl.common) {
                lw = std::log(std::max(s.width, cl.floor));
                c = cl.of(lw);
                if (c < c0 || c >= c1)
                    continue;
            }
            const long k = static_cast<long>(u);
            double w[4];
            split_weights(u - static_cast<double>(k), cl.cubic[at(c)] != 0, w);
            if (cl.common) {
                for (long j = 0; j < 4; ++j)
                    mine[at(k - 1 + j)] += s.height * w[j];
                continue;
            }
            // The three terms of a point side by side: two cache lines, not twelve.
            const double t = lw - cl.centre(c);
            double* base = mine.data() + (c - c0) * terms * size + 3 * (k - 1);
            const double v[3] = {s.height, s.height * t, s.height * (0.5 * t * t)};
            for (long j = 0; j < 4; ++j)
                for (long m = 0; m < 3; ++m)
                    base[3 * j + m] += v[m] * w[j];
        }
    });
    // hist(j) is term j % terms of class c0 + j / terms, stored at k terms + j % terms.
    std::vector<std::vector<double>> hist(at(arrays));
    parallel_blocks(threads, arrays, [&](long j) {
        hist[at(j)].assign(at(size), 0.0);
        const long s = j % terms;
        for (long part = 0; part < parts; ++part) {
            const double* from = partial[at(part)].data() + (j - s) * size;
            for (long k = 0; k < size; ++k)
                hist[at(j)][at(k)] += from[k * terms + s];
        }
    });
    return hist;
}

}  // namespace

double line_reach(const LineShape& shape, double max_width) {
    shape.check();
    const double fl = lorentz_part(shape);
    double fg = std::max(max_width, shape.kind == LineShape::Kind::lorentzian ? 0.0 : shape.gaussian_fwhm);
    if (fl > 0.0 && fg > 0.0)
        fg = std::max(fg, kVoigtFloor * fl);
    return profile_reach(shape.harmonic, fg, fl) + 0.5 * shape.mod_amp;
}

double line_cost(const LineShape& shape, double spacing) {
    shape.check();
    if (shape.mod_amp == 0.0)
        return 1.0;
    const double fl = lorentz_part(shape);
    double fg = shape.kind == LineShape::Kind::lorentzian ? 0.0 : shape.gaussian_fwhm;
    if (fl > 0.0 && fg > 0.0)
        fg = std::max(fg, kVoigtFloor * fl);
    const double fwhm = profile_fwhm(profile_of(fg, fl));
    return static_cast<double>(modulation_intervals(0.5 * shape.mod_amp, fwhm, spacing)) / 32.0;
}

std::vector<double> field_axis(double bmin, double bmax, long points) {
    check_axis(bmin, bmax, points);
    const double h = (bmax - bmin) / static_cast<double>(points - 1);
    std::vector<double> b(at(points));
    for (long j = 0; j < points; ++j)
        b[at(j)] = bmin + h * static_cast<double>(j);
    b.back() = bmax;
    return b;
}

double line_value(const LineShape& shape, double gaussian_fwhm, double spacing, double offset) {
    shape.check();
    if (!(spacing > 0.0) || !(gaussian_fwhm >= 0.0))
        throw std::invalid_argument("line_value: spacing > 0, width >= 0");
    return SeenLine(shape, gaussian_fwhm, spacing)(offset);
}

std::vector<double> line_kernel(const LineShape& shape, double gaussian_fwhm, double spacing, long K) {
    shape.check();
    if (!(spacing > 0.0) || K < 0 || K > kMaxInternal || !(gaussian_fwhm >= 0.0))
        throw std::invalid_argument("line_kernel: spacing > 0, 0 <= K <= 2^22, width >= 0");
    return make_kernel(shape, gaussian_fwhm, spacing, spacing, K, 1);
}

std::vector<double> broaden(const std::vector<Stick>& sticks, double bmin, double bmax, long points,
                            const LineShape& shape, int threads, Convolution method, const Progress& progress) {
    // Test the input parameters.
    shape.check();
    check_axis(bmin, bmax, points);
    threads = std::clamp(threads, 1, kMaxThreads);
    const long count = static_cast<long>(sticks.size());
    const long blocks = (count + kBlockSticks - 1) / kBlockSticks;
    std::vector<double> block_min(at(blocks), std::numeric_limits<double>::infinity());
    std::vector<double> block_max(at(blocks), 0.0);
    std::vector<long> block_bad(at(blocks), -1);
    parallel_blocks(threads, blocks, [&](long b) {
        double lo = std::numeric_limits<double>::infinity(), hi = 0.0;  // written once: no shared lines
        for (long i = b * kBlockSticks; i < std::min(count, (b + 1) * kBlockSticks); ++i) {
            const Stick& s = sticks[at(i)];
            if (!(std::isfinite(s.field) && std::isfinite(s.height) && s.width >= 0.0 && s.width <= kMaxLineWidth)) {
                block_bad[at(b)] = i;
                return;
            }
            lo = std::min(lo, s.width);
            hi = std::max(hi, s.width);
        }
        block_min[at(b)] = lo;
        block_max[at(b)] = hi;
    });
    double wmin = std::numeric_limits<double>::infinity(), wmax = 0.0;
    for (long b = 0; b < blocks; ++b) {
        if (block_bad[at(b)] >= 0)
            throw std::invalid_argument("broaden: stick " + std::to_string(block_bad[at(b)] + 1) +
                                        " has a non-finite field or height, or a width outside [0, 1e5] G");
        wmin = std::min(wmin, block_min[at(b)]);
        wmax = std::max(wmax, block_max[at(b)]);
    }
    std::vector<double> out(at(points), 0.0);
    if (count == 0)
        return out;

    // The Gaussian parts as broadened: floored, or none for a pure Lorentzian.
    const double h = (bmax - bmin) / static_cast<double>(points - 1);
    const double fl = lorentz_part(shape);
    const bool pure_lorentz = shape.kind == LineShape::Kind::lorentzian && wmax == 0.0;
    const double floor = fl > 0.0 ? kVoigtFloor * fl : kGaussFloor * h;
    const double smin = pure_lorentz ? -std::numeric_limits<double>::infinity() : std::log(std::max(wmin, floor));
    const double smax = pure_lorentz ? smin : std::log(std::max(wmax, floor));
    const bool common = smin == smax;
    const long classes = common ? 1 : static_cast<long>((smax - smin) * (1.0 / kClassStep)) + 1;
    const double fg_max = pure_lorentz ? 0.0 : std::exp(smax);
    const double a = 0.5 * shape.mod_amp;
    const double narrowest = std::max(pure_lorentz ? 0.0 : std::exp(smin), fl);
    const Layout axis = extended_axis(bmin, bmax, points, fine_points(narrowest, h),
                                      profile_reach(shape.harmonic, fg_max, fl) + a);
    const long size = axis.size();

    // Classes in groups whose partial histograms fit kBinBudget, each group
    // binned in one pass over the sticks; classes are added in their order.
    // The four-point split where the class's narrowest line spans two spacings.
    Classes cl{smin, classes, common, floor, std::vector<char>(at(classes))};
    for (long c = 0; c < classes; ++c) {
        const double fg = pure_lorentz ? 0.0 : std::exp(common ? smin : smin + static_cast<double>(c) * kClassStep);
        cl.cubic[at(c)] = std::max(fg, fl) >= kCubicSpacings * h;
    }
    const long class_bytes = cl.terms() * size * static_cast<long>(sizeof(double));
    const long group = std::clamp(kBinBudget / (kBinParts * class_bytes), 1L, classes);
    const long parts = std::clamp(kBinBudget / (group * class_bytes), 1L, kBinParts);
    // One transform size for all classes, from the longest kernel (the widest class's).
    auto class_half = [&](long c) {
        const double fg_top = cl.common ? fg_max : std::exp(cl.centre(c) + 0.5 * kClassStep + kLogStep);
        return kernel_half(profile_reach(shape.harmonic, fg_top, fl) + a, axis);
    };
    const long fft_points = fft_size(std::max(axis.fine(points - 1) + class_half(classes - 1) + 1, axis.size()));
    const Fft fft(fft_points);
    for (long c0 = 0; c0 < classes; c0 += group) {
        if (progress.cancelled())
            throw Cancelled();
        const long c1 = std::min(classes, c0 + group);
        const std::vector<std::vector<double>> hist = bin_classes(sticks, axis, cl, c0, c1, parts, threads);
        // One class uses the threads itself; several convolve one to a thread
        // into their own arrays, added in class order.
        const int inner = c1 - c0 == 1 ? threads : 1;
        std::vector<std::vector<double>> part(at(c1 - c0));
        parallel_blocks(c1 - c0 == 1 ? 1 : threads, c1 - c0, [&](long j) {
            if (progress.cancelled())
                throw Cancelled();
            const auto first = hist.begin() + j * cl.terms();
            const std::vector<std::vector<double>> mine(first, first + cl.terms());
            if (std::all_of(mine[0].begin(), mine[0].end(), [](double v) { return v == 0.0; }))
                return;
            const WidthClass wc{cl.centre(c0 + j), !cl.common, class_half(c0 + j)};
            part[at(j)].assign(at(points), 0.0);
            add_class(mine, class_kernels(shape, wc, axis, inner), axis, wc.K, method, inner, fft, fft_points,
                      part[at(j)]);
        });
        for (const std::vector<double>& p : part)
            for (std::size_t i = 0; i < p.size(); ++i)
                out[i] += p[i];
    }
    return out;
}

std::vector<double> broaden_histogram(const std::vector<double>& histogram, double bmin, double bmax,
                                      const LineShape& shape, int threads, Convolution method) {
    shape.check();
    const long points = static_cast<long>(histogram.size());
    check_axis(bmin, bmax, points);
    threads = std::clamp(threads, 1, kMaxThreads);
    const Layout axis{bmin, (bmax - bmin) / static_cast<double>(points - 1), points, 1, 0};
    const double fg = shape.kind == LineShape::Kind::lorentzian ? 0.0 : shape.gaussian_fwhm;
    WidthClass wc;
    wc.centre = fg > 0.0 ? std::log(fg) : -std::numeric_limits<double>::infinity();
    wc.moments = false;
    wc.K = kernel_half(profile_reach(shape.harmonic, fg, lorentz_part(shape)) + 0.5 * shape.mod_amp, axis);
    const std::vector<std::vector<double>> kernels = class_kernels(shape, wc, axis, threads);
    std::vector<double> out(at(points), 0.0);
    const long fft_points = fft_size(points + wc.K + 1);
    add_class({histogram}, kernels, axis, wc.K, method, threads, Fft(fft_points), fft_points, out);
    return out;
}

}  // namespace engine
