// Fuzz target for dllmorquist: levels of any value, any bits in the direction,
// the g-values and the eigenvector arrays.
//
// Input: LEVEL1 and LEVEL2 selectors, DIRCOS(3), GA(3), then the eigenvector
// columns LEVEL1 and LEVEL2 (real, then imaginary), then the other columns.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tripletsim/exports.h"

namespace {

// Each input becomes one Inputs value that is run twice, with the output buffer and the stack
// filled beforehand according to a different run number, so an element left unwritten or a
// dependence on stale memory shows as a difference between the runs. The first result is then held
// against fixed rules, and for valid levels a third run with altered unused columns must reproduce
// it.
constexpr const char* kTarget = "dllmorquist";
constexpr std::int32_t kLevels = 9;
constexpr std::size_t kElements = 81;

std::int32_t decode_level(fuzz::Input& in) {
    const std::uint8_t sel = in.byte();
    // 0xd8 is 216, or 24 times 9, so the modulo picks each valid level equally often.
    if (sel < 0xd8)
        return 1 + sel % kLevels;
    if (sel < 0xf0) {
        constexpr std::int32_t edges[] = {0, 10, -1, INT32_MIN, INT32_MAX, 1 << 24};
        return edges[sel % 6];
    }
    return in.int32();
}

bool is_level(std::int32_t level) { return level >= 1 && level <= kLevels; }

struct Inputs {
    std::int32_t LEVEL1, LEVEL2;
    std::vector<double> dircos, ga, re, im;
};

std::vector<double> run(const Inputs& in, int r) {
    std::vector<double> intensities(2);
    fuzz::poison(intensities, r);
    // Taken before the call, as the reference for the check that the inputs come back unchanged.
    const Inputs copy = in;
    fuzz::scribble_stack(r);
    fuzz::call_checked(kTarget, [&] {
        dllmorquist(in.LEVEL1, in.LEVEL2, in.dircos.data(), in.ga.data(), in.re.data(),
                    in.im.data(), intensities.data());
    });
    for (auto v : {&Inputs::dircos, &Inputs::ga, &Inputs::re, &Inputs::im})
        if (fuzz::first_difference(in.*v, copy.*v) >= 0)
            fuzz::fail(kTarget, "an input array was modified");
    return intensities;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input bytes(data, size);
    Inputs in;
    in.LEVEL1 = decode_level(bytes);
    in.LEVEL2 = decode_level(bytes);
    in.dircos = {bytes.real(), bytes.real(), bytes.real()};
    in.ga = {bytes.real(), bytes.real(), bytes.real()};
    in.re.assign(kElements, 0.0);
    in.im.assign(kElements, 0.0);

    // The columns that matter first, so that short inputs control them.
    auto column_used = [&](std::size_t j) {
        // j counts from 0 and levels from 1, so a level outside 1..9 matches no column.
        return static_cast<std::int32_t>(j + 1) == in.LEVEL1 ||
               static_cast<std::int32_t>(j + 1) == in.LEVEL2;
    };
    // With levels 3 and 7, pass 0 fills columns j = 2 and 6 and pass 1 the other seven.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t j = 0; j < 9; ++j)
            if (column_used(j) == (pass == 0))
                for (std::size_t i = 0; i < 9; ++i) {
                    in.re[j * 9 + i] = bytes.real();
                    in.im[j * 9 + i] = bytes.real();
                }

    const std::vector<double> first = run(in, 0);
    const std::vector<double> second = run(in, 1);
    const long at = fuzz::first_difference(first, second);
    if (at >= 0)
        fuzz::fail(kTarget, "INTENSITIES not fully written or not deterministic", at);

    if (!is_level(in.LEVEL1) || !is_level(in.LEVEL2)) {
        // Negating the equality makes a NaN fail too, while -0.0 passes.
        if (!(first[0] == 0.0 && first[1] == 0.0))
            fuzz::fail(kTarget, "a level outside 1..9 gives intensities other than 0");
        return 0;
    }
    // A NaN compares false here and is accepted, since the inputs may hold NaNs themselves.
    for (int k = 0; k < 2; ++k)
        if (first[static_cast<std::size_t>(k)] < 0.0)
            fuzz::fail(kTarget, "negative intensity", k);

    // Columns other than LEVEL1 and LEVEL2 do not matter, whatever they hold.
    Inputs other = in;
    for (std::size_t j = 0; j < 9; ++j)
        if (!column_used(j))
            for (std::size_t i = 0; i < 9; ++i) {
                // The added 1.0 makes zeros change as well: 0 becomes 1, and 2 becomes -5.
                other.re[j * 9 + i] = -in.re[j * 9 + i] * 3.0 + 1.0;
                other.im[j * 9 + i] = fuzz::poison_double(static_cast<int>(i & 1));
            }
    if (fuzz::first_difference(run(other, 0), first) >= 0)
        fuzz::fail(kTarget, "a column other than LEVEL1 and LEVEL2 changes the result");
    return 0;
}
