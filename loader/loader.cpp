// loader.cpp: dlopen or LoadLibrary, and the lookup of each export by name.
#include "loader.h"

#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace loader {
namespace {

#ifndef TRIPLETSIM_LIBDIR_FROM_BIN
#define TRIPLETSIM_LIBDIR_FROM_BIN "../lib"
#endif
#ifndef TRIPLETSIM_SOVERSION
#define TRIPLETSIM_SOVERSION "0"
#endif

// File name of a library in this platform's convention.
std::string file_name(const char* lower, const char* windows) {
#ifdef _WIN32
    (void)lower;
    return std::string(windows) + ".dll";
#else
    (void)windows;
    return std::string("lib") + lower + ".so";
#endif
}

// The name under the SONAME, libx.so.0: all an install has without the
// development link libx.so.
std::string versioned_name(const std::string& file) {
#ifdef _WIN32
    return file;
#else
    return file + "." TRIPLETSIM_SOVERSION;
#endif
}

std::string executable_dir() {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    const std::size_t slash = s.find_last_of("\\/");
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string s(path, static_cast<std::size_t>(n));
    const std::size_t slash = s.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

#ifdef _WIN32
using Handle = HMODULE;
Handle open_file(const std::string& path, std::string& reason) {
    Handle h = LoadLibraryA(path.c_str());
    if (!h)
        reason = "error " + std::to_string(GetLastError());
    return h;
}
void* find_symbol(Handle h, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(h, symbol));
}
#else
using Handle = void*;
Handle open_file(const std::string& path, std::string& reason) {
    Handle h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        reason = e ? e : "unknown reason";
    }
    return h;
}
void* find_symbol(Handle h, const char* symbol) { return dlsym(h, symbol); }
#endif

// Opens the library and resolves its one export; never returns null.
void* resolve(const char* lower, const char* windows, const char* symbol,
              const std::vector<std::string>& dirs, const std::string& hint) {
    const std::string file = file_name(lower, windows);
    std::string reason = "no directory to look in";
    for (const std::string& dir : dirs) {
        std::string path = dir + "/" + file;
        Handle h = open_file(path, reason);
        std::error_code unreadable;  // a folder that cannot be read counts as not having the file
        if (!h && !std::filesystem::exists(path, unreadable)) {
            const std::string versioned = dir + "/" + versioned_name(file);
            if (versioned != path && std::filesystem::exists(versioned, unreadable)) {
                path = versioned;
                h = open_file(path, reason);
            }
        }
        if (!h)
            continue;
        void* p = find_symbol(h, symbol);
        if (!p)
            throw LoadError(path + " has no export '" + symbol + "'");
        return p;
    }
    std::string where;
    for (const std::string& dir : dirs)
        where += (where.empty() ? "" : " or ") + dir;
    if (dirs.size() > 1)
        reason = "not found";  // one reason would hide the others
    throw LoadError("cannot load " + file + " (for '" + symbol + "') from " + where + ": " + reason + hint);
}

template <class Fn>
void load_one(Fn& slot, const char* lower, const char* windows, const char* symbol,
              const std::vector<std::string>& dirs, const std::string& hint) {
    slot = reinterpret_cast<Fn>(resolve(lower, windows, symbol, dirs, hint));
}

}  // namespace

// Next to the program (the build tree's bin, a Windows install), then, for
// an install under a prefix, the library folder relative to the program's
// bin folder: CMAKE_INSTALL_LIBDIR (e.g. lib/x86_64-linux-gnu) and lib.
// Only relative places, so an installed tool can be moved with its prefix
// and carries no path of the tree it was built in.
std::vector<std::string> default_dirs() {
    std::vector<std::string> dirs;
    const auto add = [&dirs](const std::string& dir) {
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(dir);
    };
    const std::string exe = executable_dir();
    if (!exe.empty()) {
        add(exe);
#ifndef _WIN32
        const std::filesystem::path bin(exe);
        add((bin / TRIPLETSIM_LIBDIR_FROM_BIN).lexically_normal().string());
        add((bin / "../lib").lexically_normal().string());
#endif
    }
#ifdef TRIPLETSIM_BUILD_LIBDIR  // only in tripletsim::loader_build_tree, never installed
    add(TRIPLETSIM_BUILD_LIBDIR);
#endif
    return dirs;
}

engine::Exports load(unsigned needs, const std::vector<std::string>& dirs, const std::string& hint) {
    engine::Exports lib;
    if (needs & quorlane)
        load_one(lib.quorlane, "quorlane", "Quorlane", "quorlane", dirs, hint);
    if (needs & sefmira)
        load_one(lib.dllsefmira, "sefmira", "Sefmira", "dllsefmira", dirs, hint);
    if (needs & vantrel)
        load_one(lib.dllvantrel, "vantrel", "Vantrel", "dllvantrel", dirs, hint);
    if (needs & morquist)
        load_one(lib.dllmorquist, "morquist", "Morquist", "dllmorquist", dirs, hint);
    if (needs & tesmaro)
        load_one(lib.dlltesmaro, "tesmaro", "Tesmaro", "dlltesmaro", dirs, hint);
    return lib;
}

}  // namespace loader
