// battery: loads the five libraries by path as a host program does, checks how
// each export is reached and called, and runs every export on a fixed set of
// inputs, printing every result as its bit pattern in hex (NaNs as "nan").
//
// The same source builds on Linux (dlopen) and as a 32-bit Windows program
// (LoadLibrary), and both builds must print identical bytes on stdout: that is
// the proof that the DLLs compute what the Linux libraries compute.
// Windows only: both exported names must lead to the same address, the stack
// pointer must be the same before and after every call (the callee removed
// exactly its arguments), every export must give the same bits when called
// from a stack that is only 4-byte aligned (as other compilers' programs call),
// and "Bad XA input." must also reach the debugger output channel.
//
// Usage: battery [directory of the libraries]; by default the directory of
// the program itself. Diagnostics go to stderr; the exit status is 0 only when
// every library was found and every check passed.
#include "fp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tripletsim/exports.h"
#include "bit_patterns.h"
#include "guarded.h"
#include "random.h"

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  define WIN32_LEAN_AND_MEAN
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace battery {

int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "battery: FAIL: %s\n", what.c_str());
    ++failures;
}

// ---------------------------------------------------------------------------
// Loading by path.

#if defined(_WIN32)
const char dir_separator = '\\';
#else
const char dir_separator = '/';
#endif

std::string program_directory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n < sizeof path ? n : 0);
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string s(path, n > 0 && static_cast<std::size_t>(n) < sizeof path ? static_cast<std::size_t>(n) : 0);
#endif
    const std::size_t cut = s.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

struct Library {
    const char* linux_file;
    const char* windows_file;
    const char* export_name;
    const char* decorated_name;  // _name@bytes
};

constexpr Library kSefmira{"libsefmira.so", "Sefmira.dll", "dllsefmira", "_dllsefmira@36"};
constexpr Library kQuorlane{"libquorlane.so", "Quorlane.dll", "quorlane", "_quorlane@64"};
constexpr Library kVantrel{"libvantrel.so", "Vantrel.dll", "dllvantrel", "_dllvantrel@60"};
constexpr Library kMorquist{"libmorquist.so", "Morquist.dll", "dllmorquist", "_dllmorquist@28"};
constexpr Library kTesmaro{"libtesmaro.so", "Tesmaro.dll", "dlltesmaro", "_dlltesmaro@16"};

// The export of one library, or null (reported) when the file or a name is missing.
void* load_export(const std::string& dir, const Library& lib) {
#if defined(_WIN32)
    const std::string path = dir + dir_separator + lib.windows_file;
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        fail("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
        return nullptr;
    }
    void* plain = reinterpret_cast<void*>(GetProcAddress(module, lib.export_name));
    void* decorated = reinterpret_cast<void*>(GetProcAddress(module, lib.decorated_name));
    if (plain == nullptr)
        fail(path + ": no export " + lib.export_name);
    if (decorated == nullptr)
        fail(path + ": no export " + lib.decorated_name);
    if (plain != nullptr && decorated != nullptr && plain != decorated)
        fail(path + ": " + lib.export_name + " and " + lib.decorated_name + " lead to different code");
    return plain;
#else
    const std::string path = dir + dir_separator + lib.linux_file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        fail("cannot load " + path + ": " + (why ? why : "?"));
        return nullptr;
    }
    void* plain = dlsym(handle, lib.export_name);
    if (plain == nullptr)
        fail(path + ": no export " + lib.export_name);
    return plain;
#endif
}

template <class Fn>
Fn as_function(void* p) {
    Fn f;
    static_assert(sizeof f == sizeof p);
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// ---------------------------------------------------------------------------
// Calling with a check of the stack pointer.

#if defined(_WIN32) && defined(__i386__)
// A callee-cleans routine removes its own arguments, so the caller does not
// touch the stack pointer after the call: a callee that removed the wrong
// number of bytes leaves it changed.
#  define READ_ESP(v) asm volatile("movl %%esp, %0" : "=r"(v)::"memory")
#  define CALL_EXPORT(what, fn, ...)                      \
      do {                                                \
          std::uintptr_t esp_before, esp_after;           \
          READ_ESP(esp_before);                           \
          (fn)(__VA_ARGS__);                              \
          READ_ESP(esp_after);                            \
          check_stack(what, esp_before, esp_after);       \
      } while (0)

void check_stack(const char* what, std::uintptr_t before, std::uintptr_t after) {
    if (before != after) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "%s: stack pointer moved by %ld bytes across the call", what,
                      static_cast<long>(after) - static_cast<long>(before));
        fail(msg);
    }
}

// The check must be able to fail: a caller-cleans routine called through a
// callee-cleans pointer leaves the stack pointer 16 bytes off.
extern "C" __attribute__((noinline, cdecl)) void caller_cleans_probe(std::int32_t, std::int32_t,
                                                                      const double*, double*) {
    asm volatile("" ::: "memory");
}

void check_the_stack_check() {
    // Hide the target, so that the compiler makes the call as through any export.
    void* probe = reinterpret_cast<void*>(&caller_cleans_probe);
    asm volatile("" : "+r"(probe));
    const dlltesmaro_fn wrong = as_function<dlltesmaro_fn>(probe);
    std::uintptr_t before, after;
    double a = 0.0, b = 0.0;
    READ_ESP(before);
    wrong(1, 1, &a, &b);
    READ_ESP(after);
    // Put the stack pointer back where the compiler expects it.
    asm volatile("addl %0, %%esp" ::"r"(before - after) : "memory");
    if (before == after)
        fail("the stack check does not see a callee that leaves its arguments");
}
#else
#  define CALL_EXPORT(what, fn, ...) (fn)(__VA_ARGS__)
void check_the_stack_check() {}
#endif

// ---------------------------------------------------------------------------
// The debugger output channel: count what reaches it.

#if defined(_WIN32)
volatile LONG debug_bad_xa = 0;

LONG CALLBACK count_debug_output(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        if (text != nullptr && std::strstr(text, "Bad XA input.") != nullptr)
            InterlockedIncrement(&debug_bad_xa);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// ---------------------------------------------------------------------------
// Arrays with guard zones and bit-pattern output.

// Guarded<T> (guarded.h): n elements with poisoned guards on both sides; the
// elements start poisoned too, so that an element a routine fails to write
// prints the same on every platform.
template <class T>
void check_guards(const Guarded<T>& a, const std::string& what) {
    if (!a.GuardsIntact())
        fail(what + ": written outside its array");
}

// Every bit, signs of zero included; a NaN prints as "nan", because which NaN
// an operation on NaNs returns (its sign and payload) is up to the compiler's
// choice of instructions and operand order, not fixed by the source.
void put(const std::string& label, double x) {
    if (std::isnan(x)) {
        std::printf("%s nan\n", label.c_str());
        return;
    }
    const std::uint64_t u = BitsOf(x);
    std::printf("%s %08lx%08lx\n", label.c_str(), static_cast<unsigned long>(u >> 32),
                static_cast<unsigned long>(u & 0xffffffffU));
}
void put(const std::string& label, float x) {
    if (std::isnan(x)) {
        std::printf("%s nan\n", label.c_str());
        return;
    }
    std::printf("%s %08lx\n", label.c_str(), static_cast<unsigned long>(BitsOf(x)));
}

// Prints ARRAY(i) or ARRAY(i,j) for a column-major array with `rows` rows,
// after checking its guards.
template <class T>
void put_array(const std::string& what, const char* name, const Guarded<T>& a, std::size_t rows) {
    check_guards(a, what + " " + name);
    for (std::size_t k = 0; k < a.size(); ++k) {
        char index[48];
        if (rows == 1)
            std::snprintf(index, sizeof index, "(%lu)", static_cast<unsigned long>(k + 1));
        else
            std::snprintf(index, sizeof index, "(%lu,%lu)", static_cast<unsigned long>(k % rows + 1),
                          static_cast<unsigned long>(k / rows + 1));
        put(what + " " + name + index, a.at(k));
    }
}

void section(const std::string& title) { std::printf("# %s\n", title.c_str()); }

// Uniform in [-1, 1), the same numbers on Linux and Windows (random.h).
struct Uniform {
    Random g;
    explicit Uniform(std::uint64_t seed) : g(seed) {}
    double operator()() { return g.uniform(-1.0, 1.0); }
};

// ---------------------------------------------------------------------------
// dllsefmira

// A Hermitian matrix of order n, lower triangle random, upper triangle its
// mirror; the imaginary diagonal is zero.
void random_hermitian(std::uint64_t seed, std::size_t n, Guarded<double>& ar, Guarded<double>& ai) {
    Uniform u(seed);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i) {
            const double re = u();
            const double im = i == j ? 0.0 : u();
            ar[j * n + i] = re;
            ar[i * n + j] = re;
            ai[j * n + i] = im;
            ai[i * n + j] = -im;
        }
}

enum class Fill { Random, Diagonal, UpperGarbage, QuietNaN, SignallingNaN, Nothing };

double nan_with_payload(std::uint64_t pattern) {
    double x;
    std::memcpy(&x, &pattern, sizeof x);
    return x;
}

void sefmira_case(dllsefmira_fn fn, const char* name, Fill fill, std::int32_t N, std::int32_t IVEC,
                  double MACHEP, std::uint64_t seed) {
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 1;
    Guarded<double> ar(n * n), ai(n * n), eigval(n), vecre(n * n), vecim(n * n);
    switch (fill) {
        case Fill::Random:
            random_hermitian(seed, n, ar, ai);
            break;
        case Fill::Diagonal:  // the diagonal in an order that sorting must change
            for (std::size_t k = 0; k < n * n; ++k) {
                ar[k] = 0.0;
                ai[k] = 0.0;
            }
            for (std::size_t i = 0; i < n; ++i)
                ar[i * n + i] = static_cast<double>((i * 5) % n) - 1.5;
            break;
        case Fill::UpperGarbage:  // the strict upper triangles are neither read nor written
            random_hermitian(seed, n, ar, ai);
            for (std::size_t j = 1; j < n; ++j)
                for (std::size_t i = 0; i < j; ++i) {
                    ar[j * n + i] = 1e300;
                    ai[j * n + i] = -3.0;
                }
            break;
        case Fill::QuietNaN:
            random_hermitian(seed, n, ar, ai);
            ar[1] = nan_with_payload(0x7ff8000012345678ULL);
            break;
        case Fill::SignallingNaN:
            random_hermitian(seed, n, ar, ai);
            ai[2] = nan_with_payload(0xfff4000000abcdefULL);
            break;
        case Fill::Nothing:
            break;
    }
    char what[96];
    std::snprintf(what, sizeof what, "dllsefmira %s N=%d IVEC=%d MACHEP=2^%d", name, static_cast<int>(N),
                  static_cast<int>(IVEC), std::ilogb(MACHEP));
    section(what);
    CALL_EXPORT(what, fn, IVEC, N, MACHEP, ar.data(), ai.data(), eigval.data(), vecre.data(),
                vecim.data());
    put_array(what, "EIGVAL", eigval, 1);
    put_array(what, "VECRE", vecre, n);
    put_array(what, "VECIM", vecim, n);
    put_array(what, "AR", ar, n);
    put_array(what, "AI", ai, n);
}

void run_sefmira(dllsefmira_fn fn) {
    const double eps_double = 0x1p-52;
    const double eps_single = 0x1p-24;
    sefmira_case(fn, "random", Fill::Random, 1, 1, eps_double, 11);
    sefmira_case(fn, "random", Fill::Random, 1, 0, eps_double, 11);
    sefmira_case(fn, "random", Fill::Random, 3, 1, eps_double, 12);
    sefmira_case(fn, "random", Fill::Random, 3, 2, eps_double, 12);
    sefmira_case(fn, "diagonal", Fill::Diagonal, 3, 1, eps_double, 0);
    sefmira_case(fn, "diagonal", Fill::Diagonal, 9, 0, eps_double, 0);
    sefmira_case(fn, "upper-garbage", Fill::UpperGarbage, 3, 1, eps_double, 13);
    sefmira_case(fn, "random", Fill::Random, 9, 1, eps_double, 14);
    sefmira_case(fn, "random", Fill::Random, 9, 1, eps_single, 14);
    sefmira_case(fn, "random", Fill::Random, 9, 0, eps_double, 15);
    sefmira_case(fn, "random", Fill::Random, 40, 1, eps_double, 16);
    sefmira_case(fn, "random", Fill::Random, 80, 1, eps_double, 17);  // work storage off the stack
    sefmira_case(fn, "quiet-nan", Fill::QuietNaN, 3, 1, eps_double, 18);
    sefmira_case(fn, "signalling-nan", Fill::SignallingNaN, 3, 1, eps_double, 18);
    sefmira_case(fn, "empty", Fill::Nothing, 0, 1, eps_double, 0);
}

// ---------------------------------------------------------------------------
// quorlane

struct QuorlaneCase {
    const char* name;
    float GZ, GY, GX, DZFS, EZFS, BMIN, BMAX, FREQ;
    std::int32_t LEVEL1, LEVEL2;
    float ZL, YL, XL;
    float bres1, bres2;  // what the caller leaves in BRES
};

const QuorlaneCase kQuorlaneCases[] = {
    // Free electron pair along z: one resonance at HNU / (2 mu).
    {"isotropic-z-12", 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 3000.0f, 4000.0f, 9500.0f, 1, 2, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    // Levels 1 and 3 resonate at half that field, outside the window.
    {"isotropic-z-13", 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 3000.0f, 4000.0f, 9500.0f, 1, 3, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f},
    // A triplet with zero-field splitting, oblique field, X band, each pair.
    {"triplet-x-12", 2.0031f, 2.0042f, 2.0023f, 0.1012f, -0.0141f, 100.0f, 6000.0f, 9500.0f, 1, 2, 0.8f, 0.48f, 0.36f, 0.0f, 0.0f},
    {"triplet-x-23", 2.0031f, 2.0042f, 2.0023f, 0.1012f, -0.0141f, 100.0f, 6000.0f, 9500.0f, 2, 3, 0.8f, 0.48f, 0.36f, 0.0f, 0.0f},
    {"triplet-x-13", 2.0031f, 2.0042f, 2.0023f, 0.1012f, -0.0141f, 100.0f, 6000.0f, 9500.0f, 1, 3, 0.8f, 0.48f, 0.36f, 0.0f, 0.0f},
    // Q band, anisotropic g, field in the xz plane.
    {"triplet-q-12", 2.0f, 2.005f, 2.01f, 0.05f, 0.005f, 10000.0f, 14000.0f, 34000.0f, 1, 2, 0.6f, 0.0f, 0.8f, 0.0f, 0.0f},
    {"triplet-q-23", 2.0f, 2.005f, 2.01f, 0.05f, 0.005f, 10000.0f, 14000.0f, 34000.0f, 2, 3, 0.6f, 0.0f, 0.8f, 0.0f, 0.0f},
    // Large D: the levels cross inside the window; the field along x.
    {"large-d-x", 2.0f, 2.0f, 2.0f, 0.3f, 0.05f, 0.0f, 12000.0f, 9500.0f, 1, 2, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    // One crossing only: a positive BRES(2) left by the caller gets intensities.
    {"preset-slot-2", 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 3000.0f, 4000.0f, 9500.0f, 1, 2, 1.0f, 0.0f, 0.0f, 0.0f, 3456.5f},
    // Equal levels at zero frequency: every fine point from 2 on is a crossing.
    {"same-level-zero-freq", 2.0f, 2.0f, 2.0f, 0.1f, 0.01f, 1000.0f, 2000.0f, 0.0f, 2, 2, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    // A window reaching below zero field: resonances at B <= 0 keep 0 intensities.
    {"negative-window", 2.0f, 2.0f, 2.0f, 0.1f, 0.02f, -4000.0f, 4000.0f, 9500.0f, 1, 2, 0.0f, 0.6f, 0.8f, 0.0f, 0.0f},
    // Reversed window.
    {"reversed-window", 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 4000.0f, 3000.0f, 9500.0f, 1, 2, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    // Levels outside 1..3.
    {"levels-out-of-range", 2.0f, 2.0f, 2.0f, 0.1f, 0.01f, 3000.0f, 4000.0f, 9500.0f, 0, 4, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    // Zero-width window: "Bad XA input." for every spline evaluation, no
    // crossing, intensities only at the caller's positive slot.
    {"zero-width-window", 2.0f, 2.0f, 2.0f, 0.1f, 0.01f, 3300.0f, 3300.0f, 9500.0f, 1, 2, 0.8f, 0.6f, 0.0f, 3300.0f, -5.0f},
};

void run_quorlane(quorlane_fn fn) {
    for (const QuorlaneCase& c : kQuorlaneCases) {
        Guarded<float> bres(2), aperp(2), aparl(2);
        bres[0] = c.bres1;
        bres[1] = c.bres2;
        const std::string what = std::string("quorlane ") + c.name;
        section(what);
#if defined(_WIN32)
        const LONG debug_before = debug_bad_xa;
#endif
        CALL_EXPORT(what.c_str(), fn, c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ,
                    c.LEVEL1, c.LEVEL2, c.ZL, c.YL, c.XL, bres.data(), aperp.data(), aparl.data());
#if defined(_WIN32)
        const LONG debug_reports = debug_bad_xa - debug_before;
        const LONG want = c.BMIN == c.BMAX ? 3 * 1024 : 0;
        if (debug_reports != want)
            fail(what + ": " + std::to_string(debug_reports) +
                 " reports of \"Bad XA input.\" on the debugger channel, want " + std::to_string(want));
#endif
        put_array(what, "BRES", bres, 1);
        put_array(what, "APERP", aperp, 1);
        put_array(what, "APARL", aparl, 1);
    }
}

// ---------------------------------------------------------------------------
// dllvantrel, and the nine-level chain dllvantrel -> sum -> dllsefmira -> dllmorquist

struct VantrelCase {
    const char* name;
    double DIRCOS[3];
    double D, E;
    double GA[3];
    double GB[9];  // column-major
    double RVEC[3];
    double RDIST;
    double fields[3];  // B0 for the chain, gauss
};

const VantrelCase kVantrelCases[] = {
    {"axial-z", {0.0, 0.0, 1.0}, 0.1, 0.01, {2.0, 2.0, 2.0},
     {2.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 2.0}, {0.0, 0.0, 10.0}, 10.0, {0.0, 3350.0, 12000.0}},
    {"oblique", {0.36, 0.48, 0.8}, 0.0987, -0.0132, {2.0031, 2.0042, 2.0023},
     {2.0061, 0.0012, -0.0031, 0.0012, 2.0044, 0.0021, -0.0031, 0.0021, 2.0129},
     {3.1, -4.2, 5.3}, 7.4363969770312, {0.0, 3350.0, 12000.0}},
    {"field-along-y", {0.0, 1.0, 0.0}, -0.05, 0.012, {2.01, 2.02, 2.03},
     {1.9, 0.1, 0.0, -0.1, 2.1, 0.05, 0.02, 0.0, 2.0}, {-6.0, 2.5, 1.0}, 6.576473218982953, {1500.0, 3400.0, 0.0}},
    // RDIST = 0: non-finite dipolar matrices; no chain.
    {"zero-distance", {0.6, 0.0, 0.8}, 0.1, 0.01, {2.0, 2.0, 2.0},
     {2.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 2.0}, {0.0, 0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}},
};

void run_nine_level(dllvantrel_fn vantrel, dllsefmira_fn sefmira, dllmorquist_fn morquist) {
    for (const VantrelCase& c : kVantrelCases) {
        Guarded<double> dircos(3), ga(3), gb(9), rvec(3);
        for (std::size_t k = 0; k < 3; ++k) {
            dircos[k] = c.DIRCOS[k];
            ga[k] = c.GA[k];
            rvec[k] = c.RVEC[k];
        }
        for (std::size_t k = 0; k < 9; ++k)
            gb[k] = c.GB[k];
        Guarded<double> breala(81), bimaga(81), zmreal(81), zmimag(81), zfsmatrix(81);
        const std::string what = std::string("dllvantrel ") + c.name;
        section(what);
        if (vantrel == nullptr)
            continue;
        CALL_EXPORT(what.c_str(), vantrel, dircos.data(), c.D, c.E, ga.data(), gb.data(), rvec.data(),
                    c.RDIST, breala.data(), bimaga.data(), zmreal.data(), zmimag.data(),
                    zfsmatrix.data());
        put_array(what, "BREALA", breala, 9);
        put_array(what, "BIMAGA", bimaga, 9);
        put_array(what, "ZMREAL", zmreal, 9);
        put_array(what, "ZMIMAG", zmimag, 9);
        put_array(what, "ZFSMATRIX", zfsmatrix, 9);
        if (c.RDIST == 0.0 || sefmira == nullptr)
            continue;

        for (const double B0 : c.fields) {
            // The host's sum: real ZFSMATRIX + ZMREAL + B0 BREALA, imaginary ZMIMAG + B0 BIMAGA.
            Guarded<double> ar(81), ai(81), eigval(9), vecre(81), vecim(81);
            for (std::size_t k = 0; k < 81; ++k) {
                ar[k] = (zfsmatrix[k] + zmreal[k]) + B0 * breala[k];
                ai[k] = zmimag[k] + B0 * bimaga[k];
            }
            char chain[128];
            std::snprintf(chain, sizeof chain, "chain %s B0=%d", c.name, static_cast<int>(B0));
            section(chain);
            CALL_EXPORT(chain, sefmira, 1, 9, 0x1p-52, ar.data(), ai.data(), eigval.data(),
                        vecre.data(), vecim.data());
            put_array(chain, "EIGVAL", eigval, 1);
            put_array(chain, "VECRE", vecre, 9);
            put_array(chain, "VECIM", vecim, 9);
            if (morquist == nullptr)
                continue;
            for (std::int32_t l1 = 1; l1 <= 9; ++l1)
                for (std::int32_t l2 = l1; l2 <= 9; ++l2) {
                    Guarded<double> intensities(2);
                    char pair[160];
                    std::snprintf(pair, sizeof pair, "%s dllmorquist %d-%d", chain, static_cast<int>(l1),
                                  static_cast<int>(l2));
                    CALL_EXPORT(pair, morquist, l1, l2, dircos.data(), ga.data(), vecre.data(),
                                vecim.data(), intensities.data());
                    put_array(pair, "INTENSITIES", intensities, 1);
                }
        }
    }
}

// ---------------------------------------------------------------------------
// dllmorquist on hand-made eigenvectors

struct MorquistCase {
    const char* name;
    std::int32_t LEVEL1, LEVEL2;
    double DIRCOS[3];
};

const MorquistCase kMorquistCases[] = {
    {"identity-z", 1, 4, {0.0, 0.0, 1.0}},         {"identity-x", 1, 4, {1.0, 0.0, 0.0}},
    {"identity-z", 4, 7, {0.0, 0.0, 1.0}},         {"identity-z", 4, 1, {0.0, 0.0, 1.0}},
    {"identity-z", 1, 2, {0.0, 0.0, 1.0}},         {"identity-z", 1, 7, {0.0, 0.0, 1.0}},
    {"identity-z", 1, 1, {0.0, 0.0, 1.0}},         {"identity-oblique", 2, 5, {0.36, 0.48, 0.8}},
    {"identity-long-dircos", 5, 8, {1.0, 2.0, 3.0}},
    {"levels-out-of-range", 0, 4, {0.0, 0.0, 1.0}}, {"levels-out-of-range", 1, 10, {0.0, 0.0, 1.0}},
};

void run_morquist(dllmorquist_fn fn) {
    for (const MorquistCase& c : kMorquistCases) {
        Guarded<double> dircos(3), ga(3), vre(81), vim(81), intensities(2);
        for (std::size_t k = 0; k < 3; ++k) {
            dircos[k] = c.DIRCOS[k];
            ga[k] = 2.0;
        }
        for (std::size_t k = 0; k < 81; ++k) {
            vre[k] = k % 10 == 0 ? 1.0 : 0.0;
            vim[k] = 0.0;
        }
        char what[128];
        std::snprintf(what, sizeof what, "dllmorquist %s %d-%d", c.name, static_cast<int>(c.LEVEL1),
                      static_cast<int>(c.LEVEL2));
        section(what);
        CALL_EXPORT(what, fn, c.LEVEL1, c.LEVEL2, dircos.data(), ga.data(), vre.data(), vim.data(),
                    intensities.data());
        put_array(what, "INTENSITIES", intensities, 1);
    }
    // Random complex eigenvectors, every pair of levels one way round.
    Guarded<double> dircos(3), ga(3), vre(81), vim(81);
    Uniform u(21);
    for (std::size_t k = 0; k < 81; ++k) {
        vre[k] = u();
        vim[k] = u();
    }
    dircos[0] = 0.48;
    dircos[1] = -0.6;
    dircos[2] = 0.64;
    ga[0] = 2.0031;
    ga[1] = 2.0042;
    ga[2] = 2.0023;
    for (std::int32_t l1 = 1; l1 <= 9; ++l1)
        for (std::int32_t l2 = 1; l2 <= 9; ++l2) {
            Guarded<double> intensities(2);
            char what[96];
            std::snprintf(what, sizeof what, "dllmorquist random %d-%d", static_cast<int>(l1),
                          static_cast<int>(l2));
            CALL_EXPORT(what, fn, l1, l2, dircos.data(), ga.data(), vre.data(), vim.data(),
                        intensities.data());
            put_array(what, "INTENSITIES", intensities, 1);
        }
}

// ---------------------------------------------------------------------------
// dlltesmaro

struct TesmaroCase {
    const char* name;
    std::int32_t N, M;
    std::vector<double> A;  // empty: N random values
};

void run_tesmaro(dlltesmaro_fn fn) {
    const double inf = std::numeric_limits<double>::infinity();
    const TesmaroCase cases[] = {
        {"up", 4, 7, {1, 4, 9, 16}},
        {"down", 7, 4, {1, 4, 9, 16, 25, 36, 49}},
        {"two-points", 2, 5, {0, 1}},
        {"single-step", 3, 4, {0, 0, 3}},  // the step 2/3 rounded to single shows
        {"same-count", 5, 5, {-0.0, 1.5, -2.25, 1e-310, 7}},
        {"one-output", 6, 1, {1, 2, 3, 4, 5, 6}},
        {"infinite-end", 3, 3, {1, 2, inf}},
        {"nan-payloads", 4, 6, {nan_with_payload(0x7ff8000012345678ULL), 1, nan_with_payload(0xfff4000000abcdefULL), -inf}},
        {"one-input", 1, 5, {2.5}},
        {"empty", 0, 3, {}},
        {"random-up", 33, 1024, {}},
        {"random-down", 1000, 777, {}},
        {"random-prime", 997, 1009, {}},
    };
    std::uint64_t seed = 31;
    for (const TesmaroCase& c : cases) {
        const std::size_t n = c.N > 0 ? static_cast<std::size_t>(c.N) : 1;
        const std::size_t m = c.M > 0 ? static_cast<std::size_t>(c.M) : 1;
        Guarded<double> a(n), b(m);
        Uniform u(seed++);
        for (std::size_t i = 0; i < n; ++i)
            a[i] = c.A.empty() ? u() : c.A[i];
        char what[96];
        std::snprintf(what, sizeof what, "dlltesmaro %s N=%d M=%d", c.name, static_cast<int>(c.N),
                      static_cast<int>(c.M));
        section(what);
        CALL_EXPORT(what, fn, c.N, c.M, a.data(), b.data());
        put_array(what, "B", b, 1);
        put_array(what, "A", a, 1);
    }
}

// ---------------------------------------------------------------------------
// Calls from a stack that is only 4-byte aligned, as hosts built by other
// compilers make them: each export must give the same bits from every offset.

#if defined(_WIN32) && defined(__i386__)
// Pushes `count` argument slots onto a stack `shift` bytes below a 16-byte
// boundary, calls `fn` and returns how far the stack pointer then is from
// where a callee that removed exactly its arguments leaves it.
extern "C" std::int32_t battery_call_shifted(const void* fn, const std::uint32_t* slots,
                                             std::uint32_t count, std::uint32_t shift);
asm(R"(
    .text
    .globl _battery_call_shifted
    .def _battery_call_shifted; .scl 2; .type 32; .endef
_battery_call_shifted:
    pushl %ebp
    movl  %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl  8(%ebp), %eax         # fn
    movl  12(%ebp), %esi        # slots
    movl  16(%ebp), %ecx        # count
    movl  20(%ebp), %edx        # shift
    andl  $-16, %esp
    subl  %edx, %esp
    leal  0(,%ecx,4), %ebx
    subl  %ebx, %esp            # room for the arguments
    movl  %esp, %edi
    cld
    rep movsl                   # copy them, first slot lowest
    addl  %esp, %ebx            # where the callee must leave the stack pointer
    call  *%eax
    movl  %esp, %eax
    subl  %ebx, %eax
    leal  -12(%ebp), %esp
    popl  %ebx
    popl  %edi
    popl  %esi
    popl  %ebp
    ret
)");

struct Slots {
    std::uint32_t v[16];
    std::uint32_t n = 0;
    void add(std::int32_t x) { std::memcpy(&v[n++], &x, 4); }
    void add(float x) { std::memcpy(&v[n++], &x, 4); }
    void add(double x) {
        std::memcpy(&v[n], &x, 8);
        n += 2;
    }
    void add(const void* p) { std::memcpy(&v[n++], &p, 4); }
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Calls fn from the four stack offsets with the arguments that `setup` puts
// into the slots, its outputs pointing into `got`, and compares `got` with
// `want`, the outputs of an ordinary call.
template <class T, class Setup>
void check_offsets(const char* what, const void* fn, std::uint32_t bytes, const std::vector<T>& want,
                   Setup setup) {
    for (std::uint32_t shift = 0; shift < 16; shift += 4) {
        std::vector<T> got;
        Slots slots;
        setup(slots, got);
        if (slots.n * 4 != bytes) {
            fail(std::string(what) + ": the test passes the wrong number of argument bytes");
            return;
        }
        const std::int32_t moved = battery_call_shifted(fn, slots.v, slots.n, shift);
        if (moved != 0)
            fail(std::string(what) + ": stack pointer off by " + std::to_string(moved) +
                 " bytes after a call from offset " + std::to_string(shift));
        if (!same_bits(got, want))
            fail(std::string(what) + ": different results from stack offset " + std::to_string(shift));
    }
}

void check_shifted_stacks(dllsefmira_fn sefmira, quorlane_fn quorlane, dllvantrel_fn vantrel,
                          dllmorquist_fn morquist, dlltesmaro_fn tesmaro) {
    if (sefmira != nullptr) {
        // Order 9 with eigenvectors; AR and AI are overwritten, so each call gets copies.
        Guarded<double> ar0(81), ai0(81);
        random_hermitian(14, 9, ar0, ai0);
        std::vector<double> ar, ai, out(81 * 2 + 9);
        auto run = [&](std::vector<double>& o) {
            ar.assign(ar0.data(), ar0.data() + 81);
            ai.assign(ai0.data(), ai0.data() + 81);
            o.assign(81 * 2 + 9, Poison<double>());
        };
        run(out);
        sefmira(1, 9, 0x1p-52, ar.data(), ai.data(), out.data(), out.data() + 9, out.data() + 90);
        check_offsets("dllsefmira", reinterpret_cast<const void*>(sefmira), 36, out,
                      [&](Slots& s, std::vector<double>& got) {
                          run(got);
                          s.add(std::int32_t{1});
                          s.add(std::int32_t{9});
                          s.add(0x1p-52);
                          s.add(ar.data());
                          s.add(ai.data());
                          s.add(got.data());
                          s.add(got.data() + 9);
                          s.add(got.data() + 90);
                      });
    }
    if (quorlane != nullptr) {
        const QuorlaneCase& c = kQuorlaneCases[2];
        std::vector<float> out(6, 0.0f);
        quorlane(c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ, c.LEVEL1, c.LEVEL2, c.ZL,
                 c.YL, c.XL, out.data(), out.data() + 2, out.data() + 4);
        check_offsets("quorlane", reinterpret_cast<const void*>(quorlane), 64, out,
                      [&](Slots& s, std::vector<float>& got) {
                          got.assign(6, 0.0f);
                          for (float x : {c.GZ, c.GY, c.GX, c.DZFS, c.EZFS, c.BMIN, c.BMAX, c.FREQ})
                              s.add(x);
                          s.add(c.LEVEL1);
                          s.add(c.LEVEL2);
                          for (float x : {c.ZL, c.YL, c.XL})
                              s.add(x);
                          s.add(got.data());
                          s.add(got.data() + 2);
                          s.add(got.data() + 4);
                      });
    }
    if (vantrel != nullptr) {
        const VantrelCase& c = kVantrelCases[1];
        std::vector<double> out(5 * 81, Poison<double>());
        vantrel(c.DIRCOS, c.D, c.E, c.GA, c.GB, c.RVEC, c.RDIST, out.data(), out.data() + 81,
                out.data() + 162, out.data() + 243, out.data() + 324);
        check_offsets("dllvantrel", reinterpret_cast<const void*>(vantrel), 60, out,
                      [&](Slots& s, std::vector<double>& got) {
                          got.assign(5 * 81, Poison<double>());
                          s.add(c.DIRCOS);
                          s.add(c.D);
                          s.add(c.E);
                          s.add(c.GA);
                          s.add(c.GB);
                          s.add(c.RVEC);
                          s.add(c.RDIST);
                          for (std::size_t k = 0; k < 5; ++k)
                              s.add(got.data() + 81 * k);
                      });
    }
    if (morquist != nullptr) {
        std::vector<double> vre(81), vim(81);
        Uniform u(21);
        for (std::size_t k = 0; k < 81; ++k) {
            vre[k] = u();
            vim[k] = u();
        }
        const double dircos[3] = {0.48, -0.6, 0.64};
        const double ga[3] = {2.0031, 2.0042, 2.0023};
        std::vector<double> out(2, Poison<double>());
        morquist(2, 7, dircos, ga, vre.data(), vim.data(), out.data());
        check_offsets("dllmorquist", reinterpret_cast<const void*>(morquist), 28, out,
                      [&](Slots& s, std::vector<double>& got) {
                          got.assign(2, Poison<double>());
                          s.add(std::int32_t{2});
                          s.add(std::int32_t{7});
                          s.add(dircos);
                          s.add(ga);
                          s.add(vre.data());
                          s.add(vim.data());
                          s.add(got.data());
                      });
    }
    if (tesmaro != nullptr) {
        std::vector<double> a(33);
        Uniform u(41);
        for (double& x : a)
            x = u();
        std::vector<double> out(1024, Poison<double>());
        tesmaro(33, 1024, a.data(), out.data());
        check_offsets("dlltesmaro", reinterpret_cast<const void*>(tesmaro), 16, out,
                      [&](Slots& s, std::vector<double>& got) {
                          got.assign(1024, Poison<double>());
                          s.add(std::int32_t{33});
                          s.add(std::int32_t{1024});
                          s.add(a.data());
                          s.add(got.data());
                      });
    }
}
#else
void check_shifted_stacks(dllsefmira_fn, quorlane_fn, dllvantrel_fn, dllmorquist_fn, dlltesmaro_fn) {}
#endif

}  // namespace battery

int main(int argc, char** argv) {
    using namespace battery;
#if defined(_WIN32)
    // The output is compared byte for byte with the Linux build's: no CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    AddVectoredExceptionHandler(1, count_debug_output);
#endif
    check_the_stack_check();

    const std::string dir = argc > 1 ? argv[1] : program_directory();
    const auto sefmira = as_function<dllsefmira_fn>(load_export(dir, kSefmira));
    const auto quorlane = as_function<quorlane_fn>(load_export(dir, kQuorlane));
    const auto vantrel = as_function<dllvantrel_fn>(load_export(dir, kVantrel));
    const auto morquist = as_function<dllmorquist_fn>(load_export(dir, kMorquist));
    const auto tesmaro = as_function<dlltesmaro_fn>(load_export(dir, kTesmaro));

    if (sefmira != nullptr)
        run_sefmira(sefmira);
    if (quorlane != nullptr)
        run_quorlane(quorlane);
    if (vantrel != nullptr)
        run_nine_level(vantrel, sefmira, morquist);
    if (morquist != nullptr)
        run_morquist(morquist);
    if (tesmaro != nullptr)
        run_tesmaro(tesmaro);
    check_shifted_stacks(sefmira, quorlane, vantrel, morquist, tesmaro);

    std::fflush(stdout);
    if (failures != 0) {
        std::fprintf(stderr, "battery: %d failure(s)\n", failures);
        return 1;
    }
    std::fprintf(stderr, "battery: all checks passed\n");
    return 0;
}
