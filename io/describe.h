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

// "g = 2.003, D = 0.1003 cm^-1, E = 0.0137 cm^-1, 9500 MHz", for picture titles.
std::string short_description(const engine::Triplet& triplet, const engine::Sweep& sweep);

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
// "radical: g 2.003, gaussian 8 G, weight 1" and "triplet2: g 2.003, D 0.05
// cm^-1, E 0.005 cm^-1, populations xyz:0,0,1 (...), gaussian 20 G, weight 0.5".
std::string describe_component(const engine::Component& c, FieldUnit unit = kGauss);
// One header line per component, under its name.
void describe(Header& header, const std::vector<engine::Component>& added);

// The header of a powder spectrum: every input used, and what the grid was.
Header powder_header(const engine::PowderInput& in, const engine::PowderResult& result, FieldUnit unit = kGauss);

// The CSV column of the spectrum: "absorption", "first_derivative" or "second_derivative".
const char* spectrum_column(const engine::LineShape& line);

// A table row of one resonance: pair, exact field, both intensities, the
// field factor, the population difference and the signal in `mode`.
// The field in `unit`, to 1e-4 G.
std::vector<std::string> resonance_columns(FieldUnit unit = kGauss);
std::vector<Cell> resonance_cells(const engine::ExactResonance& r, engine::Mode mode, FieldUnit unit = kGauss);

}  // namespace io
