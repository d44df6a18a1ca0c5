// commands.h: the tool's commands, one file cmd_<command>.cpp each.
//
// A command's define function adds its options to the CLI11 subcommand it is
// given (every option's help names its unit) and sets the handler with
// command.callback(...). The handler reads as parse, check, compute, write:
//
//   - Parse: keep options as strings and convert them with units.h
//     (parse_frequency, parse_field, parse_zfs, parse_g, parse_direction, ...),
//     which throw HostError naming the option, e.g.
//     "--freq: '9.5 Ghz' is not a frequency; write 9500 or 9.5GHz".
//   - Check everything before computing or writing; throw HostError for
//     anything else a user got wrong. main prints "tripletsim: error: <what>"
//     and exits with status 2.
//   - Compute through library.h: `const quorlane_fn quorlane = load_quorlane();`
//     (likewise load_dllsefmira, load_dllvantrel, load_dllmorquist,
//     load_dlltesmaro). Load only what the command calls, and load before
//     starting threads; a missing library is a HostError naming file and symbol.
//     --libdir is handled by main, before any handler runs.
//   - Write through output.h: fill a Table of cells (cell(double) prints the
//     shortest text that reads back exactly), describe the inputs in a Header,
//     and write_table() as text, CSV or JSON (parse_format for --format) via
//     write_output(path, ...) (standard output for "" or "-") or
//     write_file_atomic(path, ...) (name.tmp, then rename). For a picture,
//     write the CSV first and then plot.h's draw() with a Plot.
//
// Sources: cmd_<command>.cpp are part of host_core. Further sources of the pair
// and resample commands go into host/pair.cmake as
// `target_sources(host_core PRIVATE pair.cpp resample.cpp)`; host_core is what
// tests and benchmarks link (the tool's main.cpp is not in it).
#pragma once

#include <CLI/CLI.hpp>

namespace host {

void define_fields(CLI::App& command);
void define_rotation(CLI::App& command);
void define_powder(CLI::App& command);
void define_pair(CLI::App& command);
void define_resample(CLI::App& command);

}  // namespace host
