// Every export called from eight threads at once, each call on its own
// inputs, gives exactly the bits of the same call made alone: no export keeps
// state that another call can see. Built once more with ThreadSanitizer by
// scripts/check-fuzz.
#include <gtest/gtest.h>
#include <tripletsim/exports.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/random.h"

namespace {

// Equal to kCases, so with r and e fixed the eight threads' case indices are all different. The
// start latch and the rows of mismatches are sized by it too.
constexpr int kThreads = 8;
// Must cover every case: 3 * r runs through all eight residues mod 8 as r grows, so 64 rounds give
// each thread each case eight times per export.
constexpr int kRounds = 64;  // per thread, each round calling every export
// The orders table in Cases has exactly this many entries; raising the count alone would leave
// zero orders at its end.
constexpr int kCases = 8;    // different inputs per export

using Bytes = std::vector<unsigned char>;

// Results are compared as raw bytes, so 0.0 and -0.0 differ and a NaN equals itself when its bits
// match; comparing doubles with == would do the opposite.
template <class T> void append(Bytes& out, const std::vector<T>& v) {
    const std::size_t at = out.size();
    out.resize(at + v.size() * sizeof(T));
    // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
    if (!v.empty())
        std::memcpy(out.data() + at, v.data(), v.size() * sizeof(T));
}

// Random inputs from support/random.h, plus the unit vectors the calls take.
struct Inputs : Random {
    using Random::Random;
    // Draws points in the cube until one falls inside the unit ball, which favours no direction,
    // then scales it to length 1. The lower bound keeps the division away from a near-zero length.
    std::vector<double> unit_vector() {
        std::vector<double> v(3);
        double norm = 0.0;
        do {
            norm = 0.0;
            for (auto& x : v) {
                x = uniform(-1.0, 1.0);
                norm += x * x;
            }
        } while (norm < 0.01 || norm > 1.0);
        // norm holds the squared length, hence the root: 0.25 means a length of 0.5, and each
        // component doubles.
        for (auto& x : v)
            x /= std::sqrt(norm);
        return v;
    }
};

struct SefmiraCase {
    std::int32_t IVEC, N;
    std::vector<double> ar, ai;
};

// The matrix is copied because the case is shared by all threads and must stay as it is. The
// copies go into the result as well, so whatever the call leaves in them is compared.
Bytes run_sefmira(const SefmiraCase& c) {
    const std::size_t n = static_cast<std::size_t>(c.N);
    // The outputs start as zeros, so elements a call does not write still compare equal between
    // runs.
    std::vector<double> ar = c.ar, ai = c.ai, eigval(n), vecre(n * n), vecim(n * n);
    dllsefmira(c.IVEC, c.N, 0x1p-52, ar.data(), ai.data(), eigval.data(), vecre.data(),
               vecim.data());
    Bytes out;
    for (const auto* v : {&ar, &ai, &eigval, &vecre, &vecim})
        append(out, *v);
    return out;
}

struct QuorlaneCase {
    float GZ, GY, GX, DZFS, EZFS, BMIN, BMAX, FREQ;
    std::int32_t LEVEL1, LEVEL2;
    float ZL, YL, XL;
};

Bytes run_quorlane(const QuorlaneCase& c) {
    std::vector<float> bres(2, 0.0f), aperp(2), aparl(2);
    quorlane(c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ, c.LEVEL1, c.LEVEL2, c.ZL,
             c.YL, c.XL, bres.data(), aperp.data(), aparl.data());
    Bytes out;
    // bres must stay first: the test reads its first float from the start of these bytes.
    for (const auto* v : {&bres, &aperp, &aparl})
        append(out, *v);
    return out;
}

struct VantrelCase {
    std::vector<double> dircos, ga, gb, rvec;
    double D, E, RDIST;
};

Bytes run_vantrel(const VantrelCase& c) {
    std::vector<double> m[5];
    for (auto& x : m)
        x.resize(81);
    dllvantrel(c.dircos.data(), c.D, c.E, c.ga.data(), c.gb.data(), c.rvec.data(), c.RDIST,
               m[0].data(), m[1].data(), m[2].data(), m[3].data(), m[4].data());
    Bytes out;
    for (const auto& x : m)
        append(out, x);
    return out;
}

struct MorquistCase {
    std::int32_t LEVEL1, LEVEL2;
    std::vector<double> dircos, ga, re, im;
};

Bytes run_morquist(const MorquistCase& c) {
    std::vector<double> intensities(2);
    dllmorquist(c.LEVEL1, c.LEVEL2, c.dircos.data(), c.ga.data(), c.re.data(), c.im.data(),
                intensities.data());
    Bytes out;
    append(out, intensities);
    return out;
}

struct TesmaroCase {
    std::int32_t N, M;
    std::vector<double> a;
};

Bytes run_tesmaro(const TesmaroCase& c) {
    // The output length is M, independent of the input length N.
    std::vector<double> b(static_cast<std::size_t>(c.M));
    dlltesmaro(c.N, c.M, c.a.data(), b.data());
    Bytes out;
    append(out, b);
    return out;
}

// Inputs for every export, from one fixed seed.
struct Cases {
    std::vector<SefmiraCase> sefmira;
    std::vector<QuorlaneCase> quorlane;
    std::vector<VantrelCase> vantrel;
    std::vector<MorquistCase> morquist;
    std::vector<TesmaroCase> tesmaro;

    Cases() {
        // One generator feeds all the cases in sequence, so adding, removing or moving a draw
        // changes every input after it.
        Inputs rng(0x5eed2026);
        // Orders on the stack and (70) on the heap; both kinds of eigenvectors.
        const std::int32_t orders[kCases] = {3, 9, 9, 16, 3, 70, 9, 32};
        for (int k = 0; k < kCases; ++k) {
            // k = 2 and 5 get IVEC 0, with orders 9 and 70; the other six get 1.
            SefmiraCase c{k % 3 == 2 ? 0 : 1, orders[k], {}, {}};
            const std::size_t n = static_cast<std::size_t>(c.N);
            c.ar.resize(n * n);
            c.ai.resize(n * n);
            // Fills column j from the diagonal down; the strict upper triangle keeps the zeros
            // from resize.
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t i = j; i < n; ++i) {
                    c.ar[j * n + i] = rng.uniform(-1.0, 1.0);
                    // A Hermitian matrix has a real diagonal, so no number is drawn for it here.
                    c.ai[j * n + i] = i == j ? 0.0 : rng.uniform(-1.0, 1.0);
                }
            sefmira.push_back(c);
        }
        // Triplets with resonances in the window; one reversed window.
        const std::int32_t pairs[3][2] = {{1, 2}, {2, 3}, {1, 3}};
        for (int k = 0; k < kCases; ++k) {
            const std::vector<double> n = rng.unit_vector();
            QuorlaneCase c{};
            c.GZ = static_cast<float>(rng.uniform(1.99, 2.01));
            c.GY = static_cast<float>(rng.uniform(1.99, 2.01));
            c.GX = static_cast<float>(rng.uniform(1.99, 2.01));
            c.DZFS = static_cast<float>(rng.uniform(0.05, 0.12));
            c.EZFS = static_cast<float>(rng.uniform(0.0, 0.03));
            c.BMIN = 0.0f;
            c.BMAX = static_cast<float>(rng.uniform(4000.0, 6000.0));
            // Case 5 then runs from a BMIN of 4000 to 6000 down to a BMAX of 0.
            if (k == 5)
                std::swap(c.BMIN, c.BMAX);
            c.FREQ = static_cast<float>(rng.uniform(9000.0, 9800.0));
            c.LEVEL1 = pairs[k % 3][0];
            c.LEVEL2 = pairs[k % 3][1];
            c.ZL = static_cast<float>(n[2]);
            c.YL = static_cast<float>(n[1]);
            c.XL = static_cast<float>(n[0]);
            quorlane.push_back(c);
        }
        for (int k = 0; k < kCases; ++k) {
            VantrelCase c;
            c.dircos = rng.unit_vector();
            c.D = rng.uniform(0.02, 0.12);
            c.E = rng.uniform(0.0, 0.03);
            // A braced list is evaluated left to right, so the order of these draws is fixed, as
            // it would not be for function arguments.
            c.ga = {rng.uniform(1.99, 2.01), rng.uniform(1.99, 2.01), rng.uniform(1.99, 2.01)};
            c.gb.resize(9);
            // i % 4 == 0 picks elements 0, 4 and 8, the diagonal of a 3 x 3 matrix: about 2 there,
            // within 0.02 of zero elsewhere.
            for (std::size_t i = 0; i < 9; ++i)
                c.gb[i] = (i % 4 == 0 ? 2.0 : 0.0) + rng.uniform(-0.02, 0.02);
            c.rvec = rng.unit_vector();
            c.RDIST = rng.uniform(4.0, 12.0);
            // Scales the unit vector so that its length agrees with the RDIST passed beside it.
            for (auto& x : c.rvec)
                x *= c.RDIST;
            vantrel.push_back(c);
        }
        for (int k = 0; k < kCases; ++k) {
            MorquistCase c;
            c.LEVEL1 = rng.integer(1, 9);
            c.LEVEL2 = rng.integer(1, 9);
            c.dircos = rng.unit_vector();
            c.ga = {rng.uniform(1.99, 2.01), rng.uniform(1.99, 2.01), rng.uniform(1.99, 2.01)};
            c.re.resize(81);
            c.im.resize(81);
            for (std::size_t i = 0; i < 81; ++i) {
                c.re[i] = rng.uniform(-0.6, 0.6);
                c.im[i] = rng.uniform(-0.6, 0.6);
            }
            morquist.push_back(c);
        }
        for (int k = 0; k < kCases; ++k) {
            TesmaroCase c{rng.integer(1, 3000), rng.integer(1, 3000), {}};
            c.a.resize(static_cast<std::size_t>(c.N));
            for (auto& x : c.a)
                x = rng.uniform(-100.0, 100.0);
            tesmaro.push_back(c);
        }
    }
};

constexpr int kExports = 5;
// The order must match the switch in run_export, whose index also selects the serial results.
const char* const kExportNames[kExports] = {"dllsefmira", "quorlane", "dllvantrel", "dllmorquist",
                                            "dlltesmaro"};

// Any e above 3 lands in the default, so a new export needs its own case here as well as a name
// and a larger kExports.
Bytes run_export(const Cases& cases, int e, int k) {
    switch (e) {
    case 0: return run_sefmira(cases.sefmira[static_cast<std::size_t>(k)]);
    case 1: return run_quorlane(cases.quorlane[static_cast<std::size_t>(k)]);
    case 2: return run_vantrel(cases.vantrel[static_cast<std::size_t>(k)]);
    case 3: return run_morquist(cases.morquist[static_cast<std::size_t>(k)]);
    default: return run_tesmaro(cases.tesmaro[static_cast<std::size_t>(k)]);
    }
}

TEST(Concurrency, EveryExportGivesItsSerialResultsOnEightThreads) {
    // Const and built before any thread starts, so the threads can share it without a lock.
    const Cases cases;
    std::vector<Bytes> serial[kExports];
    for (int e = 0; e < kExports; ++e)
        for (int k = 0; k < kCases; ++k)
            serial[e].push_back(run_export(cases, e, k));

    // Quorlane's cases must really find resonances, or the test shows little.
    int resonances = 0;
    // Index 1 is quorlane in run_export.
    for (const Bytes& b : serial[1]) {
        float bres1;
        std::memcpy(&bres1, b.data(), sizeof bres1);
        resonances += bres1 > 0.0f;
    }
    EXPECT_GE(resonances, kCases / 2);

    // mismatches[t][e]: calls of export e on thread t whose bits differ.
    std::vector<std::vector<int>> mismatches(kThreads, std::vector<int>(kExports, 0));
    // Holds every thread until all have arrived, so that their calls overlap. With fewer threads
    // than the count, none would ever be released.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // For example, t = 2, r = 1, e = 4 gives 9 % 8, case 1, while thread 3 takes case 2.
            for (int r = 0; r < kRounds; ++r)
                for (int e = 0; e < kExports; ++e) {
                    // Neighbouring threads work on different cases at the same time.
                    const int k = (t + 3 * r + e) % kCases;
                    // Each thread writes only its own row, so the counters need no atomics.
                    if (run_export(cases, e, k) != serial[e][static_cast<std::size_t>(k)])
                        ++mismatches[static_cast<std::size_t>(t)][static_cast<std::size_t>(e)];
                }
        });
    // Joining comes before the sums: it makes the threads' counts visible here and ends their use
    // of the locals.
    for (auto& th : threads)
        th.join();

    for (int e = 0; e < kExports; ++e) {
        int total = 0;
        for (int t = 0; t < kThreads; ++t)
            total += mismatches[static_cast<std::size_t>(t)][static_cast<std::size_t>(e)];
        EXPECT_EQ(total, 0) << kExportNames[e] << ": " << total << " of " << kThreads * kRounds
                            << " concurrent calls differ from the serial call";
    }
}

}  // namespace
