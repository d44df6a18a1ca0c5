// library.h: run-time loading of the five libraries. The tool never links them;
// this is the only code that opens a shared library.
#pragma once

#include <string>

#include <tripletsim/exports.h>

namespace host {

// Typed pointers to the exports, filled lazily: a member is null until its
// library has been required, so a command that needs only quorlane runs even
// when the other libraries are absent.
struct Exports {
    dllsefmira_fn dllsefmira;
    quorlane_fn quorlane;
    dllvantrel_fn dllvantrel;
    dllmorquist_fn dllmorquist;
    dlltesmaro_fn dlltesmaro;
};

// The directory to load from (--libdir). Without it the libraries are looked
// for next to the executable, then in the build tree the tool was built in.
void set_library_dir(const std::string& dir);

// Each loads its library and resolves its export once per process (safe from
// any thread) and returns the pointer; a missing library or symbol throws
// HostError naming the file and the symbol.
dllsefmira_fn load_dllsefmira();
quorlane_fn load_quorlane();
dllvantrel_fn load_dllvantrel();
dllmorquist_fn load_dllmorquist();
dlltesmaro_fn load_dlltesmaro();

// The table of what has been loaded so far.
const Exports& exports();

}  // namespace host
