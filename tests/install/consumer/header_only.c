/* Compiles against tripletsim::headers alone: the pointer types, no library. */
#include <tripletsim/exports.h>

dlltesmaro_fn header_only_resample;
