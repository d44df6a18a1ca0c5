// commands.h: the tool's commands, one file cmd_<command>.cpp each.
//
// A command's define function adds its options to the CLI11 subcommand it is
// given (every option's help names its unit; the shared ones come from
// options.h) and returns its handler, which main runs once the line is
// parsed. A handler reads as parse, check, load, compute, write: it turns
// its options into the engine's model types (whose checks throw
// engine::InputError naming the option), asks for the libraries only then,
// computes through the engine and writes through io/ (table.h, and plot.h
// for pictures).
#pragma once

#include <CLI/CLI.hpp>

#include "options.h"

namespace cli {

Handler define_fields(CLI::App& command);
Handler define_rotation(CLI::App& command);
Handler define_powder(CLI::App& command);
Handler define_pair(CLI::App& command);
Handler define_triplet_pair(CLI::App& command);
Handler define_resample(CLI::App& command);
#ifdef TRIPLETSIM_WEB
Handler define_serve(CLI::App& command);
#endif
Handler define_convert(CLI::App& command);
Handler define_map(CLI::App& command);
#ifdef TRIPLETSIM_FIT
Handler define_fit(CLI::App& command);
#endif

}  // namespace cli
