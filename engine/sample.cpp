// sample.cpp: the sample's check, and its spectra as the weighted sum of its
// components' on one grid.
#include "sample.h"

#include <algorithm>
#include <cmath>

#include "radical.h"

namespace engine {
namespace {

// "radical" and "triplet" followed by nothing or a whole number (>= 2 for a triplet).
bool valid_name(const std::string& name, Component::Kind kind) {
    const std::string stem = kind == Component::Kind::radical ? "radical" : "triplet";
    // Searching from position 0 only makes this a prefix test, so "myradical" fails.
    if (name.rfind(stem, 0) != 0)
        return false;
    const std::string number = name.substr(stem.size());
    // The bare stem is a radical's name only; an added triplet must carry a number.
    if (number.empty())
        return kind == Component::Kind::radical;
    // At most three digits without a leading zero keep std::stoi within range and give each number
    // one spelling: "radical02" is refused.
    if (number.size() > 3 || number[0] == '0' || !std::all_of(number.begin(), number.end(), ::isdigit))
        return false;
    // "radical1" is refused, because component_name writes the first radical without a number.
    return std::stoi(number) >= 2;
}

// The line of a component in a spectrum: its shape and widths, the
// spectrum's detection.
LineShape component_line(const Component& c, const LineShape& spectrum) {
    // Starts from the component's own line and overwrites only the detection, so the harmonic and
    // modulation stored in c.line have no effect.
    LineShape line = c.line;
    line.harmonic = spectrum.harmonic;
    line.mod_amp = spectrum.mod_amp;
    return line;
}

}  // namespace

void as_component(const std::string& name, const std::function<void()>& work) {
    // Only InputError is reworded; any other exception passes through unchanged.
    try {
        work();
    } catch (const InputError& e) {
        const std::string what = e.what();
        // Strips one leading "--" so that the inner option reads as a parameter of the component;
        // a message without it is kept whole.
        throw InputError("--add " + name + ": " + (what.rfind("--", 0) == 0 ? what.substr(2) : what));
    }
}

// The name is checked first, outside as_component, because the later messages are prefixed with
// it.
void Component::check() const {
    const bool radical = kind == Kind::radical;
    if (!valid_name(name, kind))
        throw InputError("--add: '" + name + "' is not a component's name; a " + (radical ? "radical" : "triplet") +
                         " is named " + (radical ? "radical, radical2, ..." : "triplet2, triplet3, ..."));
    as_component(name, [&] {
        triplet.check();
        line.check();
        // A radical's populations and strain go unchecked, since component_spectrum never passes
        // them on for a radical.
        if (!radical) {
            populations.check();
            strain.check();
        }
        // The negated comparison also refuses NaN, which fails every ordering test.
        if (!(std::fabs(weight) <= 1e6))
            throw InputError("--weight: the weight must be a number from -1e6 to 1e6, not '" + format_number(weight) + "'");
    });
}

SpectrumSettings settings_of(const PowderInput& in) {
    // The values follow the member order of SpectrumSettings; reordering that struct would
    // silently misassign them here.
    return {in.sweep, in.line.harmonic, in.line.mod_amp, in.points};
}

// Takes the input by value, so the caller's copy keeps its own settings.
PowderInput with_settings(PowderInput in, const SpectrumSettings& s) {
    in.sweep = s.sweep;
    in.line.harmonic = s.harmonic;
    in.line.mod_amp = s.mod_amp;
    in.points = s.points;
    return in;
}

void Sample::check() const {
    main.check();
    for (std::size_t i = 0; i < added.size(); ++i) {
        added[i].check();
        // Compares each name with the earlier ones only, so every pair is tested once.
        for (std::size_t j = 0; j < i; ++j)
            if (added[j].name == added[i].name)
                throw InputError("--add: two components are named '" + added[i].name + "'");
    }
    if (added.size() > 16)
        throw InputError("--add: at most 16 components beside the main triplet, not " + std::to_string(added.size()));
    if (spectra.empty())
        throw InputError("a sample needs one spectrum at least");
    // The settings have no check of their own; each set is checked merged into main, as the
    // computation will use it.
    for (std::size_t k = 0; k < spectra.size(); ++k)
        spectrum_input(k).check();
}

// An index past the last spectrum throws std::out_of_range.
PowderInput Sample::spectrum_input(std::size_t k) const { return with_settings(main, spectra.at(k)); }

// Begins from spectrum k's input and replaces what belongs to the species, so the grid, mode,
// constants and threads stay main's. The caller must ensure that component c is a triplet, as its
// kind is not tested.
PowderInput Sample::triplet_input(std::size_t c, std::size_t k) const {
    PowderInput in = spectrum_input(k);
    if (c == 0)
        return in;
    const Component& t = added.at(c - 1);
    in.triplet = t.triplet;
    // Only the populations change within the model; its constants and field factor remain those of
    // main.
    in.model.populations = t.populations;
    in.strain = t.strain;
    // in.line still holds spectrum k's harmonic and modulation here, and component_line reads them
    // before the assignment replaces it.
    in.line = component_line(t, in.line);
    return in;
}

Sample one_spectrum(const PowderInput& main, std::vector<Component> added) {
    return {main, std::move(added), {settings_of(main)}};
}

std::string component_name(const std::vector<Component>& added, Component::Kind kind) {
    const bool radical = kind == Component::Kind::radical;
    // Tries numbers upwards and so fills gaps: with "radical" and "radical3" present the result is
    // "radical2". It ends because the list is finite.
    for (int n = radical ? 1 : 2;; ++n) {
        const std::string name = std::string(radical ? "radical" : "triplet") + (n == 1 ? "" : std::to_string(n));
        if (std::none_of(added.begin(), added.end(), [&](const Component& c) { return c.name == name; }))
            return name;
    }
}

std::vector<double> component_spectrum(const Exports& lib, const Sample& s, std::size_t c, std::size_t k,
                                       const OctantGrid& grid, const Progress& progress) {
    // c == 0 must be tested first, as c - 1 would wrap round to a huge index.
    if (c == 0 || s.added.at(c - 1).kind == Component::Kind::triplet)
        return powder_spectrum(lib, s.triplet_input(c, k), grid, progress).spectrum;
    // A radical contributes its g and line shape; the window, mode, constants, points and threads
    // come from spectrum k's input.
    const PowderInput in = s.spectrum_input(k);
    const Component& r = s.added.at(c - 1);
    return radical_spectrum({r.triplet.g, in.sweep, in.mode, in.model.constants, in.model.field_factor,
                             component_line(r, in.line), in.points, in.threads},
                            grid);
}

SampleSpectrum sample_spectrum(const Exports& lib, const Sample& s, std::size_t k, const Progress& progress) {
    s.check();
    const PowderInput main = s.spectrum_input(k);
    // The automatic count is settled once, on the main triplet, and then used for all the
    // components.
    const long orientations =
        main.orientations == kAutoOrientations ? settled_orientations(lib, main, progress) : main.orientations;
    const OctantGrid grid = octant_grid(orientations);
    SampleSpectrum out;
    out.main = powder_spectrum(lib, main, grid, progress);
    // The main triplet enters with weight 1, so the sum starts as a copy of its spectrum.
    out.total = out.main.spectrum;
    for (std::size_t c = 1; c <= s.added.size(); ++c) {
        std::vector<double> part = component_spectrum(lib, s, c, k, grid, progress);
        for (std::size_t j = 0; j < part.size(); ++j) {
            // Scaled in place before summing, so the stored part is already weighted. With 2.0
            // from the main triplet, 3.0 from the component and weight -0.5, the part becomes -1.5
            // and the total 0.5.
            part[j] *= s.added[c - 1].weight;
            out.total[j] += part[j];
        }
        out.added.push_back(std::move(part));
    }
    return out;
}

}  // namespace engine
