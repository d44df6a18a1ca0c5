// linked_exports.h: the engine's table of exports filled from the five
// libraries linked into the program, for tests and benchmarks that call the
// engine without loading anything (link all five).
#pragma once

#include "model.h"

inline engine::Exports linked_exports() {
    engine::Exports lib;
    lib.dllsefmira = &dllsefmira;
    lib.quorlane = &quorlane;
    lib.dllvantrel = &dllvantrel;
    lib.dllmorquist = &dllmorquist;
    lib.dlltesmaro = &dlltesmaro;
    return lib;
}
