// sample.h: the description of a sample and its spectra that every front end
// fills: the main triplet, the species beside it (further triplets, S = 1/2
// radicals), and the settings of each spectrum recorded from it (frequency,
// window, detection). One check refuses what cannot be computed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "powder.h"

namespace engine {

// A species beside the main triplet.
struct Component {
    enum class Kind { triplet, radical };
    Kind kind = Kind::triplet;
    std::string name;         // "triplet2", "radical", "radical2": the prefix of its parameters (radical.g)
    Triplet triplet;          // a radical uses g only
    Populations populations;  // triplet only
    Strain strain;            // triplet only
    LineShape line;           // shape and widths; the harmonic and modulation are the spectrum's
    double weight = 1.0;      // amplitude against the main triplet's 1; negative: emission
    // Names "tripletN" (N >= 2) or "radical", "radicalN"; the triplet, line
    // and (for a triplet) populations and strain checked; |weight| up to 1e6.
    // Messages name --add and the component.
    void check() const;
};

// Runs work, an InputError it throws naming the component:
// "--add radical: width: ..." for "--width: ...".
void as_component(const std::string& name, const std::function<void()>& work);

// What differs between spectra of one sample.
struct SpectrumSettings {
    Sweep sweep;           // window and microwave frequency
    int harmonic = 0;      // 0 absorption, 1 first derivative, 2 second
    double mod_amp = 0.0;  // peak-to-peak field modulation, gauss
    long points = 2001;    // of the spectrum's field axis
};

// The settings of a spectrum as `in` holds them, and `in` with others.
SpectrumSettings settings_of(const PowderInput& in);
PowderInput with_settings(PowderInput in, const SpectrumSettings& s);

struct Sample {
    PowderInput main;                       // the main triplet and what every spectrum shares (grid, mode, constants)
    std::vector<Component> added;           // in the order given; names unique
    std::vector<SpectrumSettings> spectra;  // at least one; each stands in for main's sweep, harmonic, modulation, points
    void check() const;
    // main with spectrum k's settings.
    PowderInput spectrum_input(std::size_t k) const;
    // The main triplet's input for component c (0 the main triplet, c >= 1
    // added[c - 1], a triplet) in spectrum k.
    PowderInput triplet_input(std::size_t c, std::size_t k) const;
};

// A sample of one spectrum, the one `main` holds.
Sample one_spectrum(const PowderInput& main, std::vector<Component> added = {});

// The next free name for a component of this kind: "triplet2", "triplet3"
// ...; "radical", "radical2" ...
std::string component_name(const std::vector<Component>& added, Component::Kind kind);

struct SampleSpectrum {
    PowderResult main;                       // the main triplet's spectrum, with its field axis and grid
    std::vector<std::vector<double>> added;  // each added component's, times its weight
    std::vector<double> total;               // the sum of them all
};

// Component c's spectrum of unit weight in spectrum k on the grid: the
// terms a fit weighs linearly.
std::vector<double> component_spectrum(const Exports& lib, const Sample& s, std::size_t c, std::size_t k,
                                       const OctantGrid& grid, const Progress& progress = {});

// Spectrum k: every component on one grid (main.orientations, or with
// kAutoOrientations the count at which the main triplet's spectrum
// settles), weighted and summed.
SampleSpectrum sample_spectrum(const Exports& lib, const Sample& s, std::size_t k, const Progress& progress = {});

}  // namespace engine
