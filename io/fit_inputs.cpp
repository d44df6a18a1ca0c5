// fit_inputs.cpp: the fit's option tables and their readers.
#include "fit_inputs.h"

#include <algorithm>
#include <cmath>

#include "physics_text.h"
#include "sample_inputs.h"
#include "text.h"
#include "triplet_pair_inputs.h"

namespace io {
namespace {

// Limits for the default number of simulated field points, which follows the count of data points
// inside the window: 300 points give 1024, 5000 give 5000, 20000 give 8192. A given --points is
// not clamped by them.
constexpr long kDefaultPointsMin = 1024;
constexpr long kDefaultPointsMax = 8192;

// Returns an empty string both for an absent option and for one given an empty value, so callers
// testing empty() treat the two alike. It does not consult a table's default_text; use text_or for
// that.
std::string given(const Values& v, const char* name) {
    const auto it = v.find(name);
    return it == v.end() ? std::string() : it->second;
}

// A value present in v wins even when it is empty; the default applies only when the name is
// absent. A name that is not in the table passed gives an empty string without an error, so pass
// the table that really holds the option.
std::string text_or(const Values& v, const char* name, const std::vector<Option>& options) {
    const auto it = v.find(name);
    if (it != v.end())
        return it->second;
    for (const Option& o : options)
        if (std::string_view(o.name) == name)
            return o.default_text;
    return {};
}

// A field that may be negative (a shift): 3, -2.5G, -0.3mT.
double signed_field(const std::string& text, const std::string& option, FieldUnit unit) {
    // The sign is taken off before parse_field sees the text and put back on the result: "-2.5G"
    // is read as "2.5G" and negated. Text without a leading minus goes through unchanged.
    const std::string_view t = trim(text);
    if (!t.empty() && t.front() == '-')
        return -parse_field(t.substr(1), option, "shift's size", unit);
    return parse_field(t, option, "shift's size", unit);
}

// A parameter's value as written in --bounds, in the parameter's unit.
double bound_value(const std::string& name, const std::string& text, FieldUnit unit) {
    // Handed to the readers as the option's name, so that their messages can say which parameter
    // of --bounds was wrong.
    const std::string option = "--bounds " + name;
    if (name == "D" || name == "E" || name == "D-strain" || name == "E-strain")
        return parse_zfs(text, option);
    if (name == "width" || name == "width-gaussian" || name == "width-lorentzian")
        return parse_field(text, option, "field", unit);
    // The one parameter whose limits may carry a minus sign before a field, as in
    // field-offset=-10:10; widths go through parse_field directly.
    if (name == "field-offset")
        return signed_field(text, option, unit);
    if (name == "rise")
        return parse_time(text, option);
    if (name == "temperature") {
        // A bare number is taken as it stands; only text that read_number refuses is passed to
        // parse_temperature.
        double v = 0.0;
        if (read_number(text, v))
            return v;
        return parse_temperature(text);
    }
    // Every other name ends here as a plain number, including g, the populations, kx and slr. A
    // misspelt name is not refused at this point either.
    return parse_number(text, option);
}

// These names belong to the kinetic fit and not to the spectrum's fit. without_kinetic divides
// --vary and --bounds by this list, so a new kinetic parameter must be added here or it ends up in
// the list meant for read_fit.
bool is_kinetic(const std::string& name) {
    for (const char* k : {"kx", "ky", "kz", "rise", "slr"})
        if (name == k)
            return true;
    return false;
}

// The comma list (of --vary names or --bounds items) without the kinetic
// names, or with only them.
std::string without_kinetic(const std::string& list, bool keep_only_kinetic) {
    // For "D=0.05:0.09,kx=1e4:1e6" the result is "D=0.05:0.09" with keep_only_kinetic false and
    // "kx=1e4:1e6" with it true. The two calls split the list without overlap or loss, which lets
    // read_fit_over_time and read_kinetic_fit each take their own share.
    std::string out;
    for (const std::string& item : split(list, ',')) {
        // Without an '=' find returns npos and substr takes the whole item, so the same line
        // serves bare --vary names and --bounds items.
        const std::string name(trim(item.substr(0, item.find('='))));
        if (is_kinetic(name) == keep_only_kinetic)
            out += (out.empty() ? "" : ",") + item;
    }
    return out;
}

}  // namespace

// Starts from the powder table, so an option added there appears in the fit too, then rewrites the
// entries whose defaults differ. The static is built once, on first use, and callers may keep the
// reference.
const std::vector<Option>& fit_model_options() {
    static const std::vector<Option> options = [] {
        std::vector<Option> all;
        // The loop copies each Option because some are changed below; the powder command's own
        // table must keep its defaults.
        for (Option o : powder_options()) {
            const std::string_view n = o.name;
            if (n == "freq")
                o = {"freq", "", "F", "microwave frequency, MHz (or with suffix: 9.5GHz); default: the data's"};
            else if (n == "bmin")
                o = {"bmin", "", "B", "lower end of the fitted window, G (or with suffix: 330mT); default: the data's first field"};
            else if (n == "bmax")
                o = {"bmax", "", "B", "upper end of the fitted window, G (or with suffix: 350mT); default: the data's last field"};
            else if (n == "orientations")
                o.default_text = "2000";
            else if (n == "points")
                o = {"points", "", "N", "points of the simulation's own field axis over the window, 2 to 100001; default max(1024, data points) up to 8192"};
            all.push_back(o);
        }
        // These three are additions to the powder table, which is why fit_of_spectrum takes the
        // direction options out again before it calls read_powder.
        all.push_back({"dir", "", "DIR", "single crystal instead of powder: field direction x, y, z or a,b,c in the zero-field frame"});
        all.push_back({"theta", "", "DEG", "single crystal instead of powder: polar angle of the field from z, degrees"});
        all.push_back({"phi", "", "DEG", "single crystal: azimuth of the field from x towards y, degrees (default 0)"});
        return all;
    }();
    return options;
}

// The default texts here take effect: read_fit reads vary, bounds, baseline, mask, field-offset,
// coarse-orientations and per-spectrum through text_or with this table. Editing a default_text
// changes what a fit does, not only its help.
const std::vector<Option>& fit_own_options() {
    static const std::vector<Option> options{
        {"vary", "D,E,width", "NAMES",
         "parameters to fit, from their options' values: D, E, width, g (isotropic), gx, gy, gz, D-strain, "
         "E-strain, DE-correlation, field-offset, temperature, light-scatter; populations (all three as linear "
         "unknowns, zero-field unless --populations high:..., no start values needed), or Px, Py, Pz, P1, P2, P3 "
         "one by one as parameters"},
        {"bounds", "", "NAME=LO:HI,...",
         "ranges of the parameters, with units as their options take them, e.g. D=0.05:0.09,width=10:30; "
         "default: strains 0 to 3x the start (0.3 |D| at 0), widths 0.2 to 5x the start, D and E +-50 % of the "
         "start, g +-0.02, field-offset +-10 G, Px ... from 0 to the largest given"},
        {"field-offset", "0", "FIELD",
         "start of the shift of the model's field axis, G (or mT): the spectrometer's calibration; vary it as "
         "field-offset"},
        {"baseline", "0", "none|0..3", "polynomial baseline solved with the scale: none or its order 0 to 3"},
        {"mask", "", "FROM:TO,...", "field ranges left out of the fit, e.g. 3380:3420 or 338mT:342mT"},
        {"coarse-orientations", "200", "N", "orientations of the global stage (at most --orientations)"},
        {"per-spectrum", "", "NAMES",
         "with several files: varied parameters that take a value of their own in each spectrum, e.g. width "
         "(scales, weights of added species and populations are each spectrum's own always)"},
    };
    return options;
}

// read_fit_data fetches these with given(), so the default "real" is not filled in there: without
// --part the reader receives an empty string.
const std::vector<Option>& fit_data_options() {
    static const std::vector<Option> options{
        {"at", "", "VALUE", "2-D data: the slice nearest this value of the second axis, e.g. 800ns"},
        {"average", "", "FROM:TO", "2-D data: the mean of the slices in this range of the second axis"},
        {"part", "real", "real|imag", "which part of complex data"},
        {"field-unit", "", "G|mT|T", "unit of the field axis (G, mT or T), overriding the file's"},
    };
    return options;
}

// read_fit_over_time erases every name in this table before calling read_fit, so an option added
// here is stripped automatically. The list in fits_over_time, which refuses these options without
// --over, is separate and must be extended by hand.
const std::vector<Option>& fit_time_options() {
    static const std::vector<Option> options{
        {"over", "", "time", "fit a field x time map over its times: shared parameters, each slice's populations solved linearly"},
        {"slices", "0", "N", "with --over time: N equal time bins between --from and --to; 0 every time"},
        {"from", "", "TIME", "with --over time: the first time fitted, ns (or 500ns, 0.5us); default the first after zero"},
        {"to", "", "TIME", "with --over time: the last time fitted; default the data's last"},
        {"pretrigger", "", "auto|none|FROM:TO",
         "with --over time: subtract each field's mean over these times first (as for map)"},
        {"kinetics", "", "zero-field",
         "with --over time: fit the kinetics too: populating ratios px:py:pz, decay rates kx, ky, kz (s^-1) and the "
         "detector's rise time"},
        {"kinetics-fit", "trajectories", "trajectories|map",
         "with --kinetics: fit the slices' population differences, or the whole map (the shared parameters too)"},
        {"slr", "", "W",
         "with --kinetics: spin-lattice relaxation between neighbouring high-field levels, s^-1 (the high-field "
         "model; fitted with --vary slr)"},
    };
    return options;
}

// Only the pair options named here are added, since the others would repeat ones the fit already
// has or does not take. reads_pair refuses every name in the finished table except model itself
// when a single triplet is fitted.
const std::vector<Option>& fit_pair_options() {
    static const std::vector<Option> pair = picked(
        triplet_pair_options(),
        {"gb", "Db", "Eb", "frame-b", "J", "r", "distance", "r-theta", "r-phi", "pair-populations"});
    static const std::vector<Option> all = joined(
        {&pair},
        {{"model", "triplet", "triplet|triplet-pair",
          "the model fitted: one triplet, or a coupled pair (as triplet-pair computes it) whose triplet A is --g "
          "--D --E and B --gb --Db --Eb (B's values follow A's unless given or varied)"}});
    return all;
}

// The union of the five tables, against which read_fit checks the names it was given. Each table
// is a static inside its own function, so calling the functions here builds them in time whatever
// the order of initialisation between source files.
const std::vector<Option>& fit_options() {
    static const std::vector<Option> options = [] {
        std::vector<Option> all = fit_model_options();
        all.insert(all.end(), fit_pair_options().begin(), fit_pair_options().end());
        all.insert(all.end(), fit_own_options().begin(), fit_own_options().end());
        all.insert(all.end(), fit_data_options().begin(), fit_data_options().end());
        all.insert(all.end(), fit_time_options().begin(), fit_time_options().end());
        return all;
    }();
    return options;
}

// Turns a ReadError into an InputError that starts with "DATA: ", so a caller handles bad data
// like a bad option.
Spectrum read_fit_data(const std::string& path, const Values& v) {
    SpectrumSelection sel;
    sel.at = given(v, "at");
    sel.average = given(v, "average");
    sel.part = given(v, "part");
    sel.field_unit = given(v, "field-unit");
    try {
        return read_spectrum(path, sel);
    } catch (const ReadError& e) {
        // The hint depends on the words "no field axis" in the reader's message. If that wording
        // changes, the error still arrives but without the advice about --field-unit.
        const std::string what = e.what();
        throw engine::InputError("DATA: " + what +
                                 (what.find("no field axis") != std::string::npos
                                      ? " (--field-unit names the field axis's unit)"
                                      : ""));
    }
}

// Validates as well as answers: without --over, any of the time options with a value is an error.
// read_fit calls it for that check too, and throws itself when the answer is true.
bool fits_over_time(const Values& v) {
    const std::string over = given(v, "over");
    if (over.empty()) {
        for (const char* name : {"slices", "from", "to", "pretrigger", "kinetics", "kinetics-fit", "slr"})
            if (!given(v, name).empty())
                throw engine::InputError("--" + std::string(name) + ": only with --over time");
        return false;
    }
    if (over != "time")
        throw engine::InputError("--over: '" + over + "' is not an axis to fit over; use time");
    // Both options reduce the data to a single spectrum, which leaves no time axis to fit over.
    if (!given(v, "at").empty() || !given(v, "average").empty())
        throw engine::InputError("--over time fits every slice; leave out --at and --average");
    return true;
}

// Builds the time slices, then lets read_fit interpret the remaining options against a spectrum
// made from the map's field axis. The map must hold at least one time, in ascending order, because
// front(), back() and upper_bound are used on it.
engine::OverTimeInput read_fit_over_time(const Values& v, const engine::TransientMap& map,
                                         const std::string& description) {
    const long n = given(v, "slices").empty() ? 0 : parse_count(given(v, "slices"), "--slices", 0, 100000);
    // Finds the first time strictly above zero: for -100, 0, 50, 100 ns the default start is 50.
    // When no time is above zero the start falls back to the first time in the data.
    const auto after_zero = std::upper_bound(map.time.begin(), map.time.end(), 0.0);
    const double from = given(v, "from").empty() ? (after_zero == map.time.end() ? map.time.front() : *after_zero)
                                                 : parse_time(given(v, "from"), "--from");
    const double to = given(v, "to").empty() ? map.time.back() : parse_time(given(v, "to"), "--to");
    // Written as a negated comparison so that equal times and a NaN are refused along with
    // reversed ones.
    if (!(to > from))
        throw engine::InputError("--from, --to: the fitted times must end after they start, not run from " +
                                 format_short(from) + " to " + format_short(to) + " ns");
    engine::OverTimeInput in;
    in.map = map;
    in.slices = engine::time_bins(map, from, to, n);
    if (in.slices.empty())
        throw engine::InputError("--from, --to: no time of the data lies from " + format_short(from) + " to " +
                                 format_short(to) + " ns");
    // The bins are equal in time, not in number of points, so many bins or uneven spacing can
    // leave one empty. It is refused here, with its limits in the message, before any fitting
    // starts.
    for (const engine::TimeRange& r : in.slices)
        if (engine::slices_in(map, r).empty())
            throw engine::InputError("--slices: the bin from " + format_short(r.from) + " to " + format_short(r.to) +
                                     " ns holds no time of the data; ask for fewer");
    // read_fit needs a spectrum for its window, number of points and frequency. The intensities
    // are zeros of matching length; the measured ones stay in in.map.
    Spectrum data;
    data.field = map.field;
    data.intensity.assign(map.field.size(), 0.0);
    data.frequency_mhz = map.frequency_mhz;
    data.description = description;
    // The time options must go from the copy first: with --over still present read_fit would
    // throw, and with only --over removed fits_over_time would refuse the rest.
    Values spectrum_options = v;
    for (const Option& o : fit_time_options())
        spectrum_options.erase(o.name);
    // Only lists that were given are rewritten, so an absent --vary still gets its default. A list
    // with kinetic names alone, such as "kx,ky", becomes an empty string, which text_or takes as
    // given: D,E,width does not come back.
    for (const char* name : {"vary", "bounds"})
        if (spectrum_options.count(name))
            spectrum_options[name] = without_kinetic(spectrum_options[name], false);
    in.fit = read_fit(spectrum_options, data);
    // Can only be tested now, since read_fit is what decides triplet_pair.
    if (in.fit.triplet_pair)
        throw engine::InputError("--over time: fits a triplet's populations over time; not with --model triplet-pair");
    return in;
}

// Reads the kinetic half of the options from the full, unstripped values. Without --kinetics it
// returns the request as constructed, after making sure that no option asked for something only
// the kinetic fit can do.
KineticRequest read_kinetic_fit(const Values& v) {
    KineticRequest request;
    const std::string kinetics = given(v, "kinetics");
    if (kinetics.empty()) {
        for (const char* name : {"kinetics-fit", "slr"})
            if (!given(v, name).empty())
                throw engine::InputError("--" + std::string(name) + ": only with --kinetics zero-field");
        // read_fit_over_time drops kinetic names from --vary without a word, so this is where a
        // name like kx is reported when no kinetic fit was asked for.
        for (const std::string& name : read_vary(given(v, "vary")))
            if (is_kinetic(name))
                throw engine::InputError("--vary: '" + name + "' is a kinetic parameter: only with --kinetics");
        return request;
    }
    if (kinetics != "zero-field")
        throw engine::InputError("--kinetics: '" + kinetics + "' is not a kinetic model; use zero-field");
    request.wanted = true;
    engine::KineticFitInput& in = request.input;
    const std::vector<std::string> vary = read_vary(given(v, "vary"));
    in.vary_slr = std::find(vary.begin(), vary.end(), "slr") != vary.end();
    const std::string slr = given(v, "slr");
    // Either giving --slr or varying it selects the high-field model. With --vary slr alone the
    // rate starts from 0.
    if (!slr.empty() || in.vary_slr) {
        in.model = engine::Kinetics::Model::high_field;
        in.slr = slr.empty() ? 0.0 : parse_number(slr, "--slr");
    }
    const std::string fit = given(v, "kinetics-fit");
    // Empty text passes and means trajectories, because to_map below is set only by the word map.
    if (!fit.empty() && fit != "trajectories" && fit != "map")
        throw engine::InputError("--kinetics-fit: '" + fit + "' is neither trajectories nor map");
    request.to_map = fit == "map";
    // It follows that --slr, or slr in --vary, also needs --kinetics-fit map; the default of
    // trajectories is refused.
    if (in.model == engine::Kinetics::Model::high_field && !request.to_map)
        throw engine::InputError("--slr: the trajectories are zero-field population differences; fit the "
                                 "high-field model to the whole map (--kinetics-fit map)");
    // The complement of the bounds left for read_fit: from "D=0.05:0.09,kx=1e4:1e6" only the kx
    // item is read here.
    in.bounds = read_bounds(without_kinetic(given(v, "bounds"), true), read_field_unit(v));
    // Runs last, once the model, rate and bounds it may look at are all set.
    in.check();
    return request;
}

// Empty items are skipped, so "D,,E" gives two names and empty text gives none. The names
// themselves are not checked here.
std::vector<std::string> read_vary(const std::string& text) {
    std::vector<std::string> names;
    for (const std::string& n : split(text, ','))
        if (!n.empty())
            names.push_back(n);
    return names;
}

std::vector<engine::ParameterBounds> read_bounds(const std::string& text, FieldUnit unit) {
    std::vector<engine::ParameterBounds> out;
    // Empty text means no bounds; it returns early because an empty item would be refused below as
    // malformed.
    if (trim(text).empty())
        return out;
    for (const std::string& item : split(text, ',')) {
        const std::size_t eq = item.find('=');
        // The colon is searched for from the '=' onwards, so one before it does not count. Without
        // an '=' the search position does not matter, as the next test throws.
        const std::size_t colon = item.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos)
            throw engine::InputError("--bounds: '" + item + "' is not NAME=LO:HI, e.g. D=0.05:0.09");
        const std::string name(trim(item.substr(0, eq)));
        // For "width=10:30" the '=' is at 5 and the colon at 8, so LO is the 2 characters from 6,
        // "10", and HI is the rest from 9, "30". Each side may carry its own unit.
        out.push_back({name, bound_value(name, std::string(trim(item.substr(eq + 1, colon - eq - 1))), unit),
                       bound_value(name, std::string(trim(item.substr(colon + 1))), unit)});
    }
    return out;
}

std::vector<engine::FieldRange> read_mask(const std::string& text, FieldUnit unit) {
    std::vector<engine::FieldRange> out;
    if (trim(text).empty())
        return out;
    for (const std::string& item : split(text, ',')) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos)
            throw engine::InputError("--mask: '" + item + "' is not FROM:TO, e.g. 3380:3420 or 338mT:342mT");
        // A side without a suffix is read in the unit passed in. Both sides go through
        // parse_field, not signed_field.
        out.push_back({parse_field(trim(item.substr(0, colon)), "--mask", "field", unit),
                       parse_field(trim(item.substr(colon + 1)), "--mask", "field", unit)});
    }
    return out;
}

// Returns -1 for none, which keeps it apart from 0, a constant baseline.
int read_baseline(const std::string& text) {
    if (trim(text) == "none")
        return -1;
    double v = 0.0;
    // A NaN differs from its own floor and is refused by that test; infinity passes it but fails v
    // > 3. So the cast below only sees 0, 1, 2 or 3.
    if (!read_number(text, v) || v != std::floor(v) || v < 0.0 || v > 3.0)
        throw engine::InputError("--baseline: '" + text + "' is not none or an order from 0 to 3");
    return static_cast<int>(v);
}

// With several spectra, a comma in one of these options separates values for the files in order.
// An option whose own syntax uses commas must not be listed.
const std::vector<std::string>& per_file_options() {
    static const std::vector<std::string> names{"freq", "harmonic", "mod-amp", "bmin", "bmax", "points"};
    return names;
}

namespace {

// Spectrum k's own values: the k-th of a list given once per spectrum.
Values values_of_spectrum(const Values& values, std::size_t k, std::size_t spectra) {
    Values own = values;
    // With a single spectrum nothing is split, and a stray comma is left for the option's own
    // reader to judge.
    if (spectra < 2)
        return own;
    for (const std::string& name : per_file_options()) {
        const auto it = values.find(name);
        if (it == values.end())
            continue;
        const std::vector<std::string> words = split(it->second, ',');
        // With three spectra "9500" serves all of them, "9500,9600,9700" gives 9600 to k = 1, and
        // two values are an error. k must be below spectra.
        if (words.size() != 1 && words.size() != spectra)
            throw engine::InputError("--" + name + ": give one value for every spectrum or one per "
                                     "spectrum in order (" + std::to_string(spectra) + "), not " +
                                     std::to_string(words.size()));
        own[name] = words.size() == 1 ? words[0] : words[k];
    }
    return own;
}

// The fit of one spectrum as read_fit makes it; `name` names it in messages.
engine::FitInput fit_of_spectrum(const Values& values, const Spectrum& data, const std::string& name, bool pair) {
    if (data.field.size() < 2)
        throw engine::InputError(name + ": " + data.description + " holds " + std::to_string(data.field.size()) +
                                 " point(s); a fit needs more");
    // The model's options with the fit's defaults filled in from the data.
    Values model;
    // Only what was given: the powder reader has its own defaults, and some
    // (--light) count as given when present.
    for (const Option& o : fit_model_options())
        if (values.count(o.name))
            model[o.name] = values.at(o.name);
    // Taken from the fit's table, whose default of 2000 would otherwise give way to the powder
    // reader's own.
    if (!model.count("orientations"))
        model["orientations"] = text_or(values, "orientations", fit_model_options());
    if (pair && model["orientations"] == "auto")
        throw engine::InputError("--orientations: --model triplet-pair takes a number of orientations, from 3 to " +
                                 std::to_string(engine::kMostPairOrientations));
    // A given --freq wins over the data's. A non-finite frequency_mhz means the data carry none,
    // and then the option is required.
    if (!model.count("freq")) {
        if (!std::isfinite(data.frequency_mhz))
            throw engine::InputError("--freq: " + (name == "DATA" ? std::string("the data give") : name + " gives") +
                                     " no microwave frequency; give --freq" +
                                     (name == "DATA" ? "" : " once per file, in order"));
        model["freq"] = engine::format_number(data.frequency_mhz);
    }
    // The suffix G fixes the unit, since a bare number could be read in another one. A field axis
    // starting at -5 G gives a window from 0G.
    if (!model.count("bmin"))
        model["bmin"] = engine::format_number(std::max(0.0, data.field.front())) + "G";
    if (!model.count("bmax"))
        model["bmax"] = engine::format_number(data.field.back()) + "G";
    if (!model.count("points")) {
        // Must come after bmin and bmax are filled in, because both are read back from model,
        // whether given or taken from the data. Points on either limit count as inside.
        const double lo = read_field(model, "bmin", {}), hi = read_field(model, "bmax", {});
        const long inside = static_cast<long>(std::count_if(data.field.begin(), data.field.end(),
                                                            [&](double b) { return b >= lo && b <= hi; }));
        model["points"] = std::to_string(std::clamp(inside, kDefaultPointsMin, kDefaultPointsMax));
    }
    // read_powder gets a copy without the direction options; model keeps them for read_direction
    // below.
    Values powder = model;
    for (const Option& o : direction_options())
        powder.erase(o.name);

    engine::FitInput in;
    in.model = read_powder(powder);
    // Presence alone selects a single crystal, so --phi by itself does so too, and read_direction
    // then has to make sense of it.
    const bool crystal = model.count("dir") || model.count("theta") || model.count("phi");
    if (crystal) {
        in.single_crystal = true;
        in.direction = read_direction(model);
    }
    // The whole spectrum is copied, including points outside bmin to bmax; the window is carried
    // by the model.
    in.field = data.field;
    in.intensity = data.intensity;
    in.name = name;
    return in;
}

// --model: whether the pair is fitted; refuses the options of the model not fitted.
bool reads_pair(const Values& v) {
    const std::string model = text_or(v, "model", fit_pair_options());
    if (model != "triplet" && model != "triplet-pair")
        throw engine::InputError("--model: '" + model + "' is not a model; use triplet or triplet-pair");
    const bool pair = model == "triplet-pair";
    for (const auto& [name, text] : v) {
        // Tells whether the option now being looked at is in a table; it captures name from the
        // loop.
        const auto in = [&](const std::vector<Option>& options) {
            return std::any_of(options.begin(), options.end(), [&](const Option& o) { return name == o.name; });
        };
        // model is itself in the pair table, so without the exception an explicit "--model
        // triplet" would be refused.
        if (!pair && name != "model" && in(fit_pair_options()))
            throw engine::InputError("--" + name + ": only with --model triplet-pair");
        // An option shared with the pair's table passes; one that only the single triplet has,
        // such as a strain, is an error and not silently ignored. Options outside the model table,
        // like --vary, are not touched by this test.
        if (pair && name != "add" && in(fit_model_options()) && !in(triplet_pair_options()))
            throw engine::InputError("--" + name + ": not an option of --model triplet-pair (the pair has no "
                                     "strain, photoselection or triplet populations; give --pair-populations)");
    }
    return pair;
}

// The pair's B, frame, exchange, separation and populations.
void read_pair_model(const Values& v, engine::FitInput& in) {
    in.triplet_pair = true;
    in.pair = read_triplet_pair(v);
    in.pair_populations = parse_pair_populations(text_of(v, "pair-populations", triplet_pair_options()));
    // The flags stand in the order D, E, g and are true when B's value was not given, so that it
    // follows A's. Giving a value, even one equal to A's, breaks the link.
    in.b_follows = {!v.count("Db"), !v.count("Eb"), !v.count("gb")};
}

}  // namespace

// The name DATA is more than a label: fit_of_spectrum compares against it to word its message
// about a missing frequency for a single file.
engine::FitInput read_fit(const Values& values, const Spectrum& data) {
    return read_fit(values, {data}, {"DATA"});
}

// The first spectrum supplies the full model and the shared settings; each further one adds only
// its own settings, field and intensities. data and names must match in length, as names[k] labels
// data[k].
engine::FitInput read_fit(const Values& values, const std::vector<Spectrum>& data,
                          const std::vector<std::string>& names) {
    if (fits_over_time(values))
        throw engine::InputError("--over time: fits a field x time map, not one spectrum");
    check_names(values, fit_options());
    if (data.empty() || data.size() != names.size())
        throw engine::InputError("DATA: give the spectra to fit");
    // Decided before any spectrum is read, since fit_of_spectrum refuses automatic orientations
    // for a pair.
    const bool pair = reads_pair(values);
    engine::FitInput in = fit_of_spectrum(values_of_spectrum(values, 0, data.size()), data[0], names[0], pair);
    // Each further spectrum passes through the same reader as the first, so its defaults come from
    // its own data: its window, points and frequency may all differ.
    for (std::size_t k = 1; k < data.size(); ++k) {
        const engine::FitInput one =
            fit_of_spectrum(values_of_spectrum(values, k, data.size()), data[k], names[k], pair);
        in.more.push_back({names[k], engine::settings_of(one.model), one.field, one.intensity});
    }
    // The added components and the pair are read with the first spectrum's values, because a list
    // such as --freq 9500,9600 is not one frequency.
    const Values first = values_of_spectrum(values, 0, data.size());
    in.added = read_components(first);
    const auto& own = fit_own_options();
    in.vary = read_vary(text_or(values, "vary", own));
    in.per_spectrum = read_vary(text_or(values, "per-spectrum", own));
    const FieldUnit unit = read_field_unit(values);
    in.bounds = read_bounds(text_or(values, "bounds", own), unit);
    in.baseline = read_baseline(text_or(values, "baseline", own));
    in.mask = read_mask(text_or(values, "mask", own), unit);
    in.field_offset = signed_field(text_or(values, "field-offset", own), "--field-offset", unit);
    if (pair)
        read_pair_model(first, in);
    // The global stage never uses more orientations than the final one: --orientations 100 with
    // the default of 200 gives 100. The automatic setting is a marker and not a count, so it is
    // kept out of the minimum.
    const long coarse = parse_count(text_or(values, "coarse-orientations", own), "--coarse-orientations", 3, 1000000);
    // With --orientations auto the fit settles the grid first (engine::fit_spectrum).
    in.coarse_orientations =
        in.model.orientations == engine::kAutoOrientations ? coarse : std::min(in.model.orientations, coarse);
    // Comes last because the checks need the complete input, with all spectra, bounds and the pair
    // in place.
    in.check();
    return in;
}

}  // namespace io
