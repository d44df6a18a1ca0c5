// describe.h: what a calculation used, in the words of output headers and
// picture titles, the same from every front end.
#pragma once

#include <string>
#include <vector>

#include "lines.h"
#include "model.h"
#include "powder.h"
#include "resonance_signal.h"
#include "triplet_pair.h"
#include "sample.h"
#include "table.h"

namespace io {

// "g = 2.003, D = 0.1003 cm^-1 (3006.93 MHz), E = ..., 9500 MHz", for picture titles.
std::string short_description(const engine::Triplet& triplet, const engine::Sweep& sweep, ZfsStyle zfs);

// For |E| > |D|/3, the line that gives the same triplet in the standard
// convention (engine::standard_convention); "" otherwise.
std::string convention_note(const engine::Triplet& triplet, ZfsStyle zfs);

// "D 30 MHz (...), E 0 cm^-1 (...) (FWHM), correlation 0"
std::string describe_strain(const engine::Strain& strain, ZfsStyle zfs, bool exact = true);

// What a picture's title adds when it is not the default: "; populations
// xyz:0,0,1 (...); photoselection tdm 0,0,1, light parallel; strain D ...".
std::string title_extras(const engine::SignalModel& model, const engine::Strain& strain, ZfsStyle zfs);

// "0.6 0.8 0 (direction cosines x y z)"
std::string describe_direction(const engine::Direction& n);

// "gaussian 20 G", "voigt 3 G + 1.5 G" (Gaussian and Lorentzian FWHM).
std::string describe_line(const engine::LineShape& line, FieldUnit unit = kGauss);

// Header lines, fields in the header's unit: the triplet and the sweep; the factors of the signal
// (constants, field factor, populations, photoselection); the line shape,
// harmonic and modulation.
void describe(Header& header, const engine::Triplet& triplet, const engine::Sweep& sweep);
void describe(Header& header, const engine::SignalModel& model);
void describe(Header& header, const engine::LineShape& line);

// The coupled pair: both triplets, B's frame, J, the separation; its
// constants, field factor and populations; and for titles
// "A: g = 2.003, D = ...; B: same; J = 10 cm^-1, no dipole, 9500 MHz".
void describe(Header& header, const engine::TripletPair& pair);
void describe(Header& header, const engine::PairSignalModel& model);
std::string short_description(const engine::TripletPair& pair, const engine::PairSignalModel& model,
                              const engine::Sweep& sweep);

// The header of the pair's direction table and of its powder spectrum.
Header triplet_pair_header(const engine::TripletPairFieldsInput& in, FieldUnit unit);
Header triplet_pair_header(const engine::TripletPairPowderInput& in, const engine::TripletPairPowderResult& result,
                           FieldUnit unit);
// "radical: g 2.003, gaussian 8 G, weight 1" and "triplet2: g 2.003, D 0.05
// cm^-1, E 0.005 cm^-1, populations xyz:0,0,1 (...), gaussian 20 G, weight 0.5".
std::string describe_component(const engine::Component& c, FieldUnit unit = kGauss,
                               ZfsStyle zfs = {"cm-1", 1.0 / 29979.2458});
// One header line per component, under its name.
void describe(Header& header, const std::vector<engine::Component>& added);

// The header of a powder spectrum: every input used, and what the grid was.
Header powder_header(const engine::PowderInput& in, const engine::PowderResult& result, FieldUnit unit,
                     ZfsStyle zfs);

// The CSV column of the spectrum: "absorption", "first_derivative" or "second_derivative".
const char* spectrum_column(const engine::LineShape& line);

// A table row of one resonance: pair, exact field, both intensities, the
// field factor, the population difference and the signal in `mode`.
// The field in `unit`, to 1e-4 G.
std::vector<std::string> resonance_columns(FieldUnit unit = kGauss);
std::vector<Cell> resonance_cells(const engine::ExactResonance& r, engine::Mode mode, FieldUnit unit = kGauss);

}  // namespace io
