// Fuzz target for dllvantrel: any bits in every input (RDIST = 0, infinities,
// NaNs, huge and tiny values).
//
// Input: DIRCOS(3), D, E, GA(3), GB(3, 3), RVEC(3), RDIST, 8 bytes each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tripletsim/exports.h"

namespace {

constexpr const char* kTarget = "dllvantrel";
constexpr std::size_t kOrder = 9;
constexpr std::size_t kElements = kOrder * kOrder;

struct Inputs {
    std::vector<double> dircos, ga, gb, rvec;
    double D, E, RDIST;
};

struct Outputs {
    std::vector<double> breala, bimaga, zmreal, zmimag, zfsmatrix;
};

const char* const kNames[] = {"BREALA", "BIMAGA", "ZMREAL", "ZMIMAG", "ZFSMATRIX"};

constexpr std::vector<double> Outputs::*kMatrices[] = {
    &Outputs::breala, &Outputs::bimaga, &Outputs::zmreal, &Outputs::zmimag, &Outputs::zfsmatrix};

Outputs run(const Inputs& in, int r) {
    Outputs o;
    for (auto m : kMatrices) {
        (o.*m).resize(kElements);
        fuzz::poison(o.*m, r);
    }
    const Inputs copy = in;
    fuzz::scribble_stack(r);
    fuzz::call_checked(kTarget, [&] {
        dllvantrel(in.dircos.data(), in.D, in.E, in.ga.data(), in.gb.data(), in.rvec.data(),
                   in.RDIST, o.breala.data(), o.bimaga.data(), o.zmreal.data(), o.zmimag.data(),
                   o.zfsmatrix.data());
    });
    for (auto v : {&Inputs::dircos, &Inputs::ga, &Inputs::gb, &Inputs::rvec})
        if (fuzz::first_difference(in.*v, copy.*v) >= 0)
            fuzz::fail(kTarget, "an input array was modified");
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input bytes(data, size);
    Inputs in;
    auto read = [&](std::size_t n) {
        std::vector<double> v(n);
        for (auto& x : v)
            x = bytes.real();
        return v;
    };
    in.dircos = read(3);
    in.D = bytes.real();
    in.E = bytes.real();
    in.ga = read(3);
    in.gb = read(9);
    in.rvec = read(3);
    in.RDIST = bytes.real();

    const Outputs first = run(in, 0);
    const Outputs second = run(in, 1);
    for (int k = 0; k < 5; ++k) {
        const long at = fuzz::first_difference(first.*kMatrices[k], second.*kMatrices[k]);
        if (at >= 0)
            fuzz::fail(kTarget, kNames[k], at);  // not fully written, or not deterministic
    }

    // Full Hermitian matrices: real parts symmetric, imaginary parts
    // antisymmetric, the mirror element the upper one with its sign flipped.
    for (int k = 0; k < 5; ++k) {
        const std::vector<double>& m = first.*kMatrices[k];
        const bool imaginary = k == 1 || k == 3;
        for (std::size_t j = 0; j < kOrder; ++j)
            for (std::size_t i = j + 1; i < kOrder; ++i) {
                const std::uint64_t upper = BitsOf(m[i * kOrder + j]);
                const std::uint64_t lower = BitsOf(m[j * kOrder + i]);
                const std::uint64_t want = imaginary ? upper ^ 0x8000000000000000ULL : upper;
                if (lower != want)
                    fuzz::fail(kTarget,
                               imaginary ? "imaginary part not antisymmetric"
                                         : "real part not symmetric",
                               static_cast<long>(j * kOrder + i));
            }
    }

    // RVEC enters quadratically: its sense changes no value. Signs of zero
    // may change: a sum of zeros of both signs is +0.0 whichever is negated.
    Inputs flipped = in;
    for (auto& x : flipped.rvec)
        x = -x;
    const Outputs mirrored = run(flipped, 0);
    for (auto m : kMatrices) {
        const std::vector<double>& a = first.*m;
        const std::vector<double>& b = mirrored.*m;
        for (std::size_t e = 0; e < kElements; ++e)
            if (!fuzz::same_value(a[e], b[e]))
                fuzz::fail(kTarget, "negated RVEC changes the result", static_cast<long>(e));
    }
    return 0;
}
