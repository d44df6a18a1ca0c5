// library.cpp: finds, opens and resolves the five libraries at run time.
#include "library.h"

#include <mutex>
#include <vector>

#include "error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {
namespace {

// Turns a library name and an export symbol into a typed function pointer on first request and
// keeps it in a table for later calls. The public loaders go through one template, which takes the
// mutex, returns a filled slot at once and otherwise searches the directories, opens the file and
// looks up the symbol. The directory setting is read during that search, so the helpers rely on
// their caller holding the mutex. Set the directory before the first load of a library, because a
// filled slot is not looked up again.
std::mutex g_mutex;             // guards everything below
std::string g_dir;              // --libdir, or empty
Exports g_exports{};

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

std::string executable_dir() {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    const std::size_t slash = s.find_last_of("\\/");
#else
    char path[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string s(path, static_cast<std::size_t>(n));
    const std::size_t slash = s.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

// Where to look, in order.
std::vector<std::string> search_dirs() {
    if (!g_dir.empty())
        return {g_dir};
    std::vector<std::string> dirs;
    const std::string exe = executable_dir();
    if (!exe.empty())
        dirs.push_back(exe);
#ifdef TRIPLETSIM_BUILD_LIBDIR
    // Dropping a duplicate also keeps the error useful: with two entries resolve replaces the
    // loader's own reason by "not found".
    if (exe != TRIPLETSIM_BUILD_LIBDIR)
        dirs.push_back(TRIPLETSIM_BUILD_LIBDIR);
#endif
    return dirs;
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
    // RTLD_NOW makes unresolved symbols fail here, where the reason can be reported, not at a
    // later call; RTLD_LOCAL keeps this library's symbols from serving libraries opened
    // afterwards.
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
void* resolve(const char* lower, const char* windows, const char* symbol) {
    const std::string file = file_name(lower, windows);
    const std::vector<std::string> dirs = search_dirs();
    std::string reason = "no directory to look in";
    for (const std::string& dir : dirs) {
        const std::string path = dir + "/" + file;
        Handle h = open_file(path, reason);
        if (!h)
            continue;
        // The first file that opens settles the search: if it lacks the symbol, the call throws
        // and the next directory is not tried.
        void* p = find_symbol(h, symbol);
        if (!p)
            throw HostError(path + " has no export '" + symbol + "'");
        return p;
    }
    std::string where;
    for (const std::string& dir : dirs)
        where += (where.empty() ? "" : " or ") + dir;
    if (dirs.size() > 1)
        reason = "not found";  // one reason would hide the others
    throw HostError("cannot load " + file + " (for '" + symbol + "') from " + where + ": " +
                    reason + (g_dir.empty() ? "; use --libdir DIR" : ""));
}

template <class Fn>
Fn load(Fn& slot, const char* lower, const char* windows, const char* symbol) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A throw from resolve leaves the slot null, so a later call searches again with the directory
    // set by then.
    if (!slot)
        slot = reinterpret_cast<Fn>(resolve(lower, windows, symbol));
    return slot;
}

}  // namespace

void set_library_dir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dir = dir;
}

dllsefmira_fn load_dllsefmira() {
    return load(g_exports.dllsefmira, "sefmira", "Sefmira", "dllsefmira");
}
quorlane_fn load_quorlane() { return load(g_exports.quorlane, "quorlane", "Quorlane", "quorlane"); }
dllvantrel_fn load_dllvantrel() {
    return load(g_exports.dllvantrel, "vantrel", "Vantrel", "dllvantrel");
}
dllmorquist_fn load_dllmorquist() {
    return load(g_exports.dllmorquist, "morquist", "Morquist", "dllmorquist");
}
dlltesmaro_fn load_dlltesmaro() {
    return load(g_exports.dlltesmaro, "tesmaro", "Tesmaro", "dlltesmaro");
}

const Exports& exports() { return g_exports; }

}  // namespace host
