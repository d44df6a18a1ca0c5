// loader.h: finds and opens the five libraries and fills the engine's table
// of exports. The only code that opens a shared library.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "model.h"

namespace loader {

// A library or export that cannot be had: names the file and the symbol.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The libraries, as a set of bits: what a command needs.
enum Library : unsigned {
    sefmira = 1u,
    quorlane = 2u,
    vantrel = 4u,
    morquist = 8u,
    tesmaro = 16u,
    triplet = quorlane | sefmira,  // located by quorlane, refined by dllsefmira
    nine_level = sefmira | vantrel | morquist,
};

// Where to look when no folder is given: next to the running program (the
// build tree's bin, or a Windows install), then the library folder of an
// install beside the program's bin folder (../lib/<multiarch>, ../lib).
std::vector<std::string> default_dirs();

// Opens each library of `needs` from the first of `dirs` that has it and
// resolves its export; the other members of the table stay null. `hint`
// ends the message of a library that is nowhere, e.g. "; use --libdir DIR".
// Safe from any thread; a library is opened once per process.
engine::Exports load(unsigned needs, const std::vector<std::string>& dirs, const std::string& hint = "");

}  // namespace loader
