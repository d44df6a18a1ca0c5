// core.cpp: the compiled part of the tripletsim package. Each calculation
// takes the options as the text a user gave, keyed by the command line's
// names (io::Values), and runs the readers and the engine the tool runs, so
// the numbers and the messages are the tool's. The pure-Python layer
// (tripletsim/__init__.py) turns keywords into that text and results into
// objects.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "column.h"
#include "fit.h"
#include "fit_over_time.h"
#include "fit_inputs.h"
#include "fit_report.h"
#include "inputs.h"
#include "measured.h"
#include "loader.h"
#include "nine_level.h"
#include "pair_inputs.h"
#include "powder.h"
#include "sample_inputs.h"
#include "resonance.h"
#include "rotation.h"
#include "run.h"
#include "text.h"
#include "transient_map.h"
#include "triplet_pair_inputs.h"

namespace py = pybind11;

namespace tripletsim_python {
namespace {

using engine::format_number;

// The counts the resampler holds exactly (single precision).

// The libraries each calculation calls (loader::Library bits), as the tool's
// command table has them.
constexpr unsigned kFieldsNeeds = loader::triplet;
constexpr unsigned kRotationNeeds = loader::triplet;
constexpr unsigned kPowderNeeds = loader::triplet;
constexpr unsigned kPairNeeds = loader::nine_level;
// Both bits go into one mask, so a single load call asks for the two libraries together.
constexpr unsigned kTripletPairNeeds = loader::sefmira | loader::vantrel;
constexpr unsigned kResampleNeeds = loader::tesmaro;

// The folder of this compiled module.
std::string module_dir() {
    Dl_info info{};
    // dladdr returns 0 when it cannot match the address to a loaded object, the reverse of the
    // usual C convention, so zero is the failing case here. The function probes with its own
    // address because that address lies inside this module.
    if (dladdr(reinterpret_cast<void*>(&module_dir), &info) == 0 || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    // For /a/b/_core.so the last slash is at index 4, so substr(0, 4) gives /a/b. A bare file name
    // has no slash and stands for the current folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Where the libraries are looked for without libdir: next to the module,
// then where a build tree keeps them beside its package (its bin), then the
// library folder above dist-packages of an installation; all relative to
// the module, so an installed module never reaches into a build tree.
std::vector<std::string> library_dirs() {
    const std::string here = module_dir();
    // With an unknown folder the list is empty, since joining onto an empty string would give
    // paths that start at the root of the file system.
    if (here.empty())
        return {};
    return {here, here + "/" + TRIPLETSIM_PYTHON_BUILD_LIBDIR, here + "/" + TRIPLETSIM_PYTHON_INSTALLED_LIBDIR};
}

// Turns the bits in needs into the entry points the engine calls. The calculations call it after
// reading their main input, so a mistake in that input is reported before a missing library.
engine::Exports load_libraries(unsigned needs, const std::string& libdir) {
    // A folder named by the caller is the one place passed on; the default folders are not added
    // behind it.
    if (!libdir.empty())
        return loader::load(needs, {libdir});
    return loader::load(needs, library_dirs(), "; pass libdir=DIR or call tripletsim.set_libdir(DIR)");
}

// An unknown keyword is the caller's mistake in the call, as Python has it.
void check_keywords(const io::Values& values, const std::vector<io::Option>& options) {
    // Left alone, the InputError would reach the module's translator and become a ValueError.
    // Rethrowing it as py::type_error gives Python a TypeError, while bad values of known keywords
    // remain ValueErrors.
    try {
        io::check_names(values, options);
    } catch (const engine::InputError& e) {
        throw py::type_error(e.what());
    }
}

// Every option's text as used: as given, or its default (empty ones left out).
py::dict inputs_of(const io::Values& values, const std::vector<io::Option>& options) {
    py::dict inputs;
    // The loop runs over the option table and not over the given values, so the entries follow the
    // table's order and defaulted options appear beside the given ones.
    for (const io::Option& o : options) {
        const auto given = values.find(o.name);
        const std::string text = given != values.end() ? given->second : o.default_text;
        // Text given as empty replaces the default before this test. An option with default 5 that
        // was passed as an empty string is therefore left out, not reported as 5.
        if (!text.empty())
            inputs[o.name] = text;
    }
    return inputs;
}

// The search resolution, recorded when it was worked out rather than given.
void add_resolution(py::dict& inputs, const engine::Sweep& sweep) {
    // Call this after inputs_of. Because that function drops empty text, a missing key here means
    // there was neither a given nor a default resolution. The number is stored as text to match
    // the other entries.
    if (!inputs.contains("resolution"))
        inputs["resolution"] = format_number(sweep.resolution_used());
}

// Copies the vector into a new one-dimensional array that owns its memory, so the vector may go
// out of scope afterwards. The bytes are copied as they are, so T must be trivially copyable, as
// double and int are.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    // The result is then an array of length 0.
    if (!v.empty())
        std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
}

// Fields in gauss, in the unit= of the call.
std::vector<double> in_unit(std::vector<double> gauss, io::FieldUnit unit) {
    // The vector is taken by value, so the conversion changes this function's own copy and an
    // engine result passed in as an lvalue stays in gauss.
    for (double& b : gauss)
        b = io::in_unit(b, unit);
    return gauss;
}

// Resonances as columns, fields in the call's unit: a triplet's and a
// pair's alike.
struct ResonanceColumns {
    // Applied once, as each field is added. The stored column is already converted, and put must
    // not convert it again.
    io::FieldUnit unit;
    // The columns grow in step: each add pushes one entry onto every vector, so index i means the
    // same resonance in all of them. A new column needs a push in the common add and a key in put.
    std::vector<std::string> pair;
    std::vector<int> level1, level2;
    std::vector<double> field, perp, parl;
    std::vector<double> field_factor, population_difference, signal;

    explicit ResonanceColumns(io::FieldUnit u) : unit(u) {}

    // Both overloads below reduce their own resonance type to this form, which keeps the keys and
    // units the same for a single triplet and for a pair. The field is expected in gauss.
    void add(int lower, int upper, double field_gauss, double perp_intensity, double parl_intensity,
             double factor, double difference, double signal_value) {
        pair.push_back(engine::pair_name(lower, upper));
        level1.push_back(lower);
        level2.push_back(upper);
        field.push_back(io::in_unit(field_gauss, unit));
        perp.push_back(perp_intensity);
        parl.push_back(parl_intensity);
        field_factor.push_back(factor);
        population_difference.push_back(difference);
        signal.push_back(signal_value);
    }
    // Both intensities are kept whatever the mode is; here the mode decides the signal alone.
    void add(const engine::ExactResonance& r, engine::Mode mode) {
        const engine::ResonanceDetail& d = r.detail;
        add(d.lower, d.upper, d.field, d.perp, d.parl, d.field_factor, r.population_difference, r.signal(mode));
    }
    // For a triplet pair the population difference depends on the mode as well, so it is asked for
    // with the same mode as the signal.
    void add(const engine::TripletPairResonance& r, engine::Mode mode) {
        add(r.lower, r.upper, r.field, r.perp, r.parl, r.field_factor, r.population_difference(mode), r.signal(mode));
    }
    // Adds its keys to a dict the caller owns, so callers can put their own columns, such as angle
    // or kind, before or after it.
    void put(py::dict& out) const {
        out["pair"] = pair;
        out["level1"] = to_array(level1);
        out["level2"] = to_array(level2);
        out["field"] = to_array(field);
        out["perpendicular"] = to_array(perp);
        out["parallel"] = to_array(parl);
        out["field_factor"] = to_array(field_factor);
        out["population_difference"] = to_array(population_difference);
        out["signal"] = to_array(signal);
    }
};

// Finds the resonances of one triplet for one field direction. The other calculations follow the
// same path: check the names, parse the text, load the libraries, run the engine, then build a
// dict of columns and the inputs as used.
py::dict fields(const io::Values& values, const std::string& libdir) {
    check_keywords(values, io::fields_options());
    const engine::FieldsInput in = io::read_fields(values);
    // n and sweep refer into in, which must outlive them; both are read again after the search,
    // for the direction and the resolution.
    const engine::Direction& n = in.n;
    const engine::Sweep& sweep = in.sweep;

    const engine::Exports lib = load_libraries(kFieldsNeeds, libdir);
    std::vector<engine::ExactResonance> found;
    // The result is written through a reference from the worker thread. That is sound because
    // run_interruptible returns only after the worker has been joined. The progress object is not
    // passed on, so a Ctrl-C takes effect when the search has finished.
    run_interruptible([&](const engine::Progress&) { found = engine::resonance_fields(lib, in); });
    ResonanceColumns columns(io::read_field_unit(values));
    for (const engine::ExactResonance& r : found)
        columns.add(r, in.mode);
    py::dict out;
    columns.put(out);
    out["direction"] = std::vector<double>{n.x, n.y, n.z};
    py::dict inputs = inputs_of(values, io::fields_options());
    add_resolution(inputs, sweep);
    out["inputs"] = inputs;
    return out;
}

// Follows the resonances while the field direction turns, giving one row per resonance and not one
// per angle.
py::dict rotation(const io::Values& values, const std::string& libdir) {
    check_keywords(values, io::rotation_options());
    const engine::RotationInput in = io::read_rotation(values);
    // The mode is read apart from the engine's input and is used after the run, when columns.add
    // picks the signal for each row.
    const engine::Mode mode = io::read_parallel_mode(values) ? engine::Mode::parallel : engine::Mode::perpendicular;

    const engine::Exports lib = load_libraries(kRotationNeeds, libdir);
    std::vector<engine::RotationPoint> pattern;
    // Progress is handed to the engine here, which gives it the cancel flag to look at during a
    // long pattern.
    run_interruptible([&](const engine::Progress& progress) { pattern = engine::rotation_pattern(lib, in, progress); });
    std::vector<double> angle;
    ResonanceColumns columns(io::read_field_unit(values));
    for (const engine::RotationPoint& p : pattern) {
        // Pushed once for each resonance so that angle has the length of the other columns. A
        // direction with three resonances has its angle in three rows.
        angle.push_back(p.angle);
        columns.add(p.resonance, mode);
    }
    py::dict out;
    out["angle"] = to_array(angle);
    columns.put(out);
    out["u"] = std::vector<double>{in.u.x, in.u.y, in.u.z};
    out["v"] = std::vector<double>{in.v.x, in.v.y, in.v.z};
    py::dict inputs = inputs_of(values, io::rotation_options());
    add_resolution(inputs, in.sweep);
    out["inputs"] = inputs;
    return out;
}

// Computes the powder spectrum of a sample: a main triplet and, when the options name them,
// further species added to it.
py::dict powder(const io::Values& values, const std::string& libdir) {
    check_keywords(values, io::powder_options());
    const engine::Sample sample = io::read_sample(values);
    // The sweep, and with it the resolution reported below, is that of the main triplet.
    const engine::PowderInput& in = sample.main;

    const engine::Exports lib = load_libraries(kPowderNeeds, libdir);
    engine::SampleSpectrum result;
    run_interruptible([&](const engine::Progress& progress) { result = engine::sample_spectrum(lib, sample, 0, progress); });
    py::dict out;
    // The main triplet's field axis serves for the total and for the components alike, so it is
    // returned once.
    out["field"] = to_array(in_unit(result.main.field, io::read_field_unit(values)));
    out["spectrum"] = to_array(result.total);
    // Each species' share, the main triplet first, when there are several.
    py::dict components;
    // With a single triplet the dict stays empty, as its one share would repeat the total. The key
    // is still set below, so callers can read it without a test.
    if (!sample.added.empty()) {
        components["triplet"] = to_array(result.main.spectrum);
        // Names come from the input and spectra from the result, matched by index: result.added[c]
        // belongs to sample.added[c].
        for (std::size_t c = 0; c < sample.added.size(); ++c)
            components[py::str(sample.added[c].name)] = to_array(result.added[c]);
    }
    out["components"] = components;
    // These counts are taken from the main triplet's part of the result, also when other species
    // were added.
    out["orientations"] = result.main.orientations;
    out["triangles"] = result.main.triangles;
    out["resonances"] = result.main.resonances;
    py::dict inputs = inputs_of(values, io::powder_options());
    add_resolution(inputs, in.sweep);
    out["inputs"] = inputs;
    return out;
}

// A measured spectrum: field (gauss, ascending), intensity, frequency.
py::dict load(const std::string& path, const io::Values& values) {
    check_keywords(values, io::fit_data_options());
    const io::Spectrum s = io::read_fit_data(path, values);
    py::dict out;
    out["field"] = to_array(s.field);
    out["intensity"] = to_array(s.intensity);
    out["frequency"] = s.frequency_mhz;
    out["description"] = s.description;
    return out;
}

// A fit that ran and failed: tripletsim.FitError.
struct FitFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A map as arrays: field (G), time (ns), values (field fastest, as the map
// holds them; the Python layer shapes them to field x time).
py::dict map_dict(const engine::TransientMap& map, const std::string& description) {
    py::dict out;
    out["field"] = to_array(map.field);
    out["time"] = to_array(map.time);
    out["values"] = to_array(map.values);
    out["frequency"] = map.frequency_mhz;
    out["description"] = description;
    return out;
}

// A field x time data set, whole: read as the map command reads it.
py::dict load_map(const std::string& path, const std::string& part) {
    try {
        const io::Dataset data = io::read_dataset(path);
        // An empty part is described as real. A source a.dat of format F would read: a.dat (F),
        // real part.
        return map_dict(io::transient_map(data, part), data.source + " (" + data.format + "), " +
                                                           (part.empty() ? "real" : part) + " part");
    } catch (const io::ReadError& e) {
        // The module's translator has no case for ReadError, so it is turned into an InputError,
        // which Python sees as a ValueError. The prefix tells the user which argument was at
        // fault.
        throw engine::InputError(std::string("DATA: ") + e.what());
    }
}

// Whether a file holds two axes (so that load gives a map, not a spectrum).
bool two_axes(const std::string& path) {
    try {
        const io::Dataset data = io::read_dataset(path);
        // A second axis with a single value, or with none, counts as a spectrum; a map needs at
        // least two values there.
        return data.y.values.size() > 1;
    } catch (const io::ReadError& e) {
        throw engine::InputError(std::string("DATA: ") + e.what());
    }
}

// The map command's looks at a map (field, time, values field fastest).
py::dict look_at_map(const std::vector<double>& field, const std::vector<double>& time,
                     const std::vector<double>& values, double frequency_mhz, const io::MapRequest& request) {
    engine::TransientMap map{field, time, values, frequency_mhz};
    // The check comes before look_at, so the looks are taken from a map that has passed it.
    map.check("data");
    const io::MapLooks looks = io::look_at(map, request);
    // Built after look_at, so field, time and values are those of the map as that call left it.
    py::dict out = map_dict(map, "");
    out["pretrigger"] = looks.pretrigger;
    out["trace_fields"] = to_array(looks.trace_fields);
    out["traces"] = looks.traces;
    out["spectrum_times"] = to_array(looks.spectrum_times);
    out["window"] = looks.window;
    out["spectra"] = looks.spectra;
    out["singular"] = to_array(looks.components.singular);
    out["spectral"] = looks.components.spectral;
    out["temporal"] = looks.components.temporal;
    return out;
}

// A JSON value as Python's json.loads gives it; text that is not UTF-8 gets U+FFFD.
py::object from_json(const io::Json& j) {
    // Recursive: objects and arrays convert their members through this same function, so nesting
    // of any depth ends in the scalar cases below.
    switch (j.type()) {
    case io::Json::value_t::object: {
        py::dict d;
        // The key is wrapped as a Json string so that it passes through the string case too. A
        // direct conversion of a std::string would throw on bytes that are not UTF-8.
        for (const auto& [key, value] : j.items())
            d[from_json(io::Json(key))] = from_json(value);
        return d;
    }
    case io::Json::value_t::array: {
        py::list l;
        for (const io::Json& value : j)
            l.append(from_json(value));
        return l;
    }
    case io::Json::value_t::string: {
        const std::string& s = j.get_ref<const std::string&>();
        // PyUnicode_DecodeUTF8 returns a new reference, which reinterpret_steal takes over without
        // counting it again; borrowing it instead would leak the string.
        return py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    }
    case io::Json::value_t::boolean:
        return py::bool_(j.get<bool>());
    case io::Json::value_t::number_integer:
        return py::int_(j.get<long long>());
    // Unsigned numbers keep a case of their own because the largest do not fit a long long: 2^64 -
    // 1 read as signed would come out as -1.
    case io::Json::value_t::number_unsigned:
        return py::int_(j.get<unsigned long long>());
    case io::Json::value_t::number_float:
        return py::float_(j.get<double>());
    // JSON null ends here, as does any kind without a case above.
    default:
        return py::none();
    }
}

// The fit over the times of a map (field, time, values field fastest), the
// map corrected by the pretrigger option first, as the command does.
py::dict fit_over_time(const std::vector<double>& field, const std::vector<double>& time,
                       const std::vector<double>& values, double frequency_mhz, const io::Values& options,
                       const std::string& libdir) {
    check_keywords(options, io::fit_options());
    engine::TransientMap map{field, time, values, frequency_mhz};
    map.check("data");
    const auto pretrigger = options.find("pretrigger");
    // This has to come before read_fit_over_time, which builds the engine's input from the map; in
    // the other order the fit would see uncorrected data. A missing option is passed as empty
    // text, and the returned value is reported under pretrigger.
    const std::string done = io::apply_pretrigger(map, pretrigger == options.end() ? "" : pretrigger->second);
    const engine::OverTimeInput in = io::read_fit_over_time(options, map, "map from Python");
    // Read before the long fit starts, so that a mistake in the kinetic options does not surface
    // after the fit has run.
    const io::KineticRequest kinetic = io::read_kinetic_fit(options);
    const engine::Exports lib = load_libraries(loader::triplet | loader::tesmaro, libdir);
    engine::OverTimeResult r;
    // Stays empty when no kinetic fit was asked for, and is then returned as None.
    std::optional<engine::KineticFit> kinetics;
    run_interruptible([&](const engine::Progress& progress) {
        r = engine::fit_over_time(lib, in, progress);
        // Both kinds of kinetic fit start from r, so the shared fit must have finished. Fitting to
        // the map calls the library again and takes progress; the other kind works from the
        // differences in r and takes neither.
        if (kinetic.wanted && kinetic.to_map)
            kinetics = engine::fit_kinetics_to_map(lib, in, r, kinetic.input, progress);
        else if (kinetic.wanted)
            kinetics = engine::fit_kinetics(in, r, kinetic.input);
    });
    py::dict out;
    // The status is returned as it is, a failed one included, so callers must look at it. The fit
    // function below raises FitError for that status instead.
    out["status"] = engine::status_name(r.shared.status);
    out["status_detail"] = r.shared.status_detail;
    out["undetermined"] = r.shared.undetermined;
    out["names"] = r.shared.names;
    out["units"] = r.shared.units;
    out["values"] = to_array(r.shared.values);
    out["uncertainties"] = to_array(r.shared.uncertainties);
    py::list ci95;
    for (const auto& c : r.shared.ci95)
        ci95.append(py::make_tuple(c[0], c[1]));
    out["ci95"] = ci95;
    out["correlation"] = r.shared.correlation;
    out["rmsd"] = r.shared.rmsd;
    out["points"] = r.shared.points;
    out["evaluations"] = r.shared.evaluations;
    out["seconds"] = r.shared.seconds;
    out["pretrigger"] = done;
    out["time"] = to_array(r.time);
    std::vector<double> d1, d2, s1, s2;
    // Turns one pair per time into one column per difference: with three times, differences
    // becomes a tuple of two arrays of length 3. The uncertainties are split in the same way and
    // keep the same order.
    for (std::size_t j = 0; j < r.time.size(); ++j) {
        d1.push_back(r.differences[j][0]);
        d2.push_back(r.differences[j][1]);
        s1.push_back(r.difference_sigma[j][0]);
        s2.push_back(r.difference_sigma[j][1]);
    }
    out["differences"] = py::make_tuple(to_array(d1), to_array(d2));
    out["difference_uncertainties"] = py::make_tuple(to_array(s1), to_array(s2));
    out["field"] = to_array(r.field);
    out["residual"] = to_array(r.residual);
    out["kinetics"] = kinetics ? from_json(io::kinetics_json(*kinetics)) : py::none();
    // This key exists only after a kinetic fit to the map, so readers must test for it. The
    // kinetics key is set in all cases.
    if (kinetics && kinetic.to_map)
        out["kinetics_residual"] = to_array(kinetics->residual);
    return out;
}

// The fit of spectra (field, intensity, frequency each) with the fit's
// options; several are fitted together. The result has the shape of the
// command line's JSON report and the page's API.
py::dict fit(const std::vector<std::vector<double>>& fields, const std::vector<std::vector<double>>& intensities,
             const std::vector<double>& frequencies, const io::Values& values, const std::string& libdir) {
    check_keywords(values, io::fit_options());
    std::vector<io::Spectrum> data;
    std::vector<std::string> names;
    // Entry k of the three lists describes one spectrum. The loop ends with the shortest list, so
    // no index runs past its end.
    for (std::size_t k = 0; k < fields.size() && k < intensities.size() && k < frequencies.size(); ++k) {
        io::Spectrum s;
        s.field = fields[k];
        s.intensity = intensities[k];
        s.frequency_mhz = frequencies[k];
        s.description = "data from Python";
        data.push_back(std::move(s));
        // These labels go to read_fit beside the data. A lone spectrum is called DATA; among
        // several, k = 1 gives spectrum 2, since users count from 1.
        names.push_back(fields.size() == 1 ? "DATA" : "spectrum " + std::to_string(k + 1));
    }
    const engine::FitInput in = io::read_fit(values, data, names);

    const engine::Exports lib = load_libraries(loader::triplet | loader::tesmaro | loader::vantrel, libdir);
    engine::FitResult r;
    run_interruptible([&](const engine::Progress& progress) { r = engine::fit_spectrum(lib, in, progress); });
    // Only this status becomes an exception. Any other goes into the report with its result.
    if (r.status == engine::FitStatus::failed)
        throw FitFailed("fit failed: " + r.status_detail);
    // Units are changed after the fit, on the result alone, so the engine's input is not affected
    // by how the caller wants the numbers shown. The constants come from the input model that was
    // fitted.
    r = io::in_units(std::move(r), io::read_field_unit(values), io::read_zfs_style(values, in.model.model.constants));
    // The report's top level must be a JSON object for the cast to a dict to hold.
    return from_json(io::fit_json(r)).cast<py::dict>();
}

// Sweeps the field for the nine-level pair and returns two tables of different lengths: the
// resonances that pass the intensity threshold, and the energies of the levels at the sweep's
// fields.
py::dict pair(const io::Values& values, const std::string& libdir) {
    check_keywords(values, io::pair_options());
    const io::PairInput in = io::read_pair(values);

    const engine::Exports lib = load_libraries(kPairNeeds, libdir);
    engine::PairResult result;
    run_interruptible([&](const engine::Progress& progress) {
        result = engine::run_pair_sweep(lib, in.pair, in.sweep, progress);
    });
    // The threshold works on the finished sweep. It shortens the list of resonances but leaves the
    // level table and the count of diagonalisations as they are.
    const std::vector<engine::PairResonance> shown = engine::strong_resonances(result.resonances, in.min_intensity);
    const io::FieldUnit unit = io::read_field_unit(values);

    std::vector<int> level1, level2;
    std::vector<double> field, perp, parl, energy1, energy2;
    for (const engine::PairResonance& r : shown) {
        level1.push_back(r.level1);
        level2.push_back(r.level2);
        // Kept in gauss here and converted as a whole when the dict is filled, unlike the fields
        // in ResonanceColumns.
        field.push_back(r.field);
        perp.push_back(r.perp);
        parl.push_back(r.parl);
        energy1.push_back(r.energy1);
        energy2.push_back(r.energy2);
    }
    const auto rows = static_cast<py::ssize_t>(result.levels.size());
    py::array_t<double> level_field(rows);
    // One row per field point and one column per level, so level_energy[i] belongs to
    // level_field[i].
    py::array_t<double> level_energy({rows, static_cast<py::ssize_t>(9)});
    // Unchecked access leaves out the bounds tests, so the loops below must keep to the shapes
    // just given: rows by 9.
    auto f = level_field.mutable_unchecked<1>();
    auto e = level_energy.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < rows; ++i) {
        const engine::LevelRow& row = result.levels[static_cast<std::size_t>(i)];
        f(i) = io::in_unit(row.field, unit);
        for (py::ssize_t j = 0; j < 9; ++j)
            e(i, j) = row.energy[j];
    }
    py::dict out;
    out["level1"] = to_array(level1);
    out["level2"] = to_array(level2);
    out["field"] = to_array(in_unit(field, unit));
    out["perpendicular"] = to_array(perp);
    out["parallel"] = to_array(parl);
    out["energy1"] = to_array(energy1);
    out["energy2"] = to_array(energy2);
    out["level_field"] = level_field;
    out["level_energy"] = level_energy;
    out["diagonalisations"] = result.diagonalisations;
    out["inputs"] = inputs_of(values, io::pair_options());
    return out;
}


using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Resamples N values to M points. The argument type makes pybind11 supply contiguous doubles,
// converting other input where it can, so the library can read the data as one plain run.
py::array_t<double> resample(const DoubleArray& values, const std::string& points, const std::string& libdir) {
    const long long M = io::read_resample_points(points);
    // Tested before shape(0) is read, as a zero-dimensional array has no first axis to ask for.
    if (values.ndim() != 1)
        throw engine::InputError("resample: the values must be one-dimensional, not of " +
                                 std::to_string(values.ndim()) + " dimensions");
    const py::ssize_t N = values.shape(0);
    if (N < 1)
        throw engine::InputError("resample: no values to resample");
    // The same limit applies to the input, since N is also handed to the library, as an int32_t.
    if (N > io::kMaxResamplePoints)
        throw engine::InputError("resample: at most " + std::to_string(io::kMaxResamplePoints) + " input values, not " +
                                 std::to_string(N));

    const dlltesmaro_fn dlltesmaro = load_libraries(kResampleNeeds, libdir).dlltesmaro;
    py::array_t<double> B(static_cast<py::ssize_t>(M));
    // Both pointers are fetched while the GIL is held, because the array methods belong to Python
    // objects. The released block then touches nothing but raw memory.
    const double* a = values.data();
    double* b = B.mutable_data();
    {
        // The call runs on this thread without the GIL, so other Python threads go on, but a
        // Ctrl-C is not acted on until it returns.
        py::gil_scoped_release released;
        dlltesmaro(static_cast<int32_t>(N), static_cast<int32_t>(M), a, b);
    }
    return B;
}

// Two coupled triplets: one direction's resonances (with dir or theta) or
// the powder spectrum, with "kind" saying which.
py::dict triplet_pair(const io::Values& values, const std::string& libdir) {
    check_keywords(values, io::triplet_pair_options());
    const io::FieldUnit unit = io::read_field_unit(values);
    py::dict out;
    // The two branches use different readers and return different keys; unit and the final inputs
    // are common to both.
    if (io::wants_direction(values)) {
        const engine::TripletPairFieldsInput in = io::read_triplet_pair_fields(values);
        const engine::Exports lib = load_libraries(kTripletPairNeeds, libdir);
        const std::vector<engine::TripletPairResonance> found = engine::triplet_pair_fields(lib, in);
        ResonanceColumns columns(unit);
        std::vector<int> lower_set, upper_set;
        for (const engine::TripletPairResonance& r : found) {
            columns.add(r, in.mode);
            // Pushed in the same loop as the columns, so the set numbers line up with the rows
            // that columns.put writes.
            lower_set.push_back(r.lower_set);
            upper_set.push_back(r.upper_set);
        }
        out["kind"] = "direction";
        columns.put(out);
        out["lower_set"] = to_array(lower_set);
        out["upper_set"] = to_array(upper_set);
    } else {
        const engine::TripletPairPowderInput in = io::read_triplet_pair_powder(values);
        const engine::Exports lib = load_libraries(kTripletPairNeeds, libdir);
        engine::TripletPairPowderResult result;
        run_interruptible(
            [&](const engine::Progress& progress) { result = engine::triplet_pair_powder(lib, in, progress); });
        out["kind"] = "powder";
        out["field"] = to_array(in_unit(result.field, unit));
        out["spectrum"] = to_array(result.spectrum);
        // Left empty so that the result offers the same key as the powder function's.
        out["components"] = py::dict();
        out["orientations"] = result.orientations;
        out["triangles"] = result.triangles;
        out["resonances"] = result.resonances;
        out["followed"] = result.followed;
        out["unfollowed"] = result.unfollowed;
        out["octant"] = result.octant;
    }
    out["inputs"] = inputs_of(values, io::triplet_pair_options());
    return out;
}

// The option table of a calculation as (name, default, type, help) tuples.
py::list options(const std::string& calculation) {
    // Points at the chosen table without copying it. The last branch throws, so the pointer is
    // never null when the loop below uses it.
    const std::vector<io::Option>* table = nullptr;
    if (calculation == "fields")
        table = &io::fields_options();
    else if (calculation == "rotation")
        table = &io::rotation_options();
    else if (calculation == "powder")
        table = &io::powder_options();
    else if (calculation == "pair")
        table = &io::pair_options();
    else if (calculation == "triplet_pair")
        table = &io::triplet_pair_options();
    else if (calculation == "fit")
        table = &io::fit_options();
    else if (calculation == "load")
        table = &io::fit_data_options();
    else
        throw py::value_error("no calculation '" + calculation + "'; use fields, rotation, powder or pair");
    py::list out;
    for (const io::Option& o : *table)
        out.append(py::make_tuple(o.name, o.default_text, o.type_name, o.help));
    return out;
}

}  // namespace
}  // namespace tripletsim_python

PYBIND11_MODULE(_core, m) {
    using namespace tripletsim_python;
    m.doc() = "tripletsim's compiled calculations; use the functions of the tripletsim package.";

    // The exception objects are static because the translator below must be a plain function
    // pointer and so cannot capture them. The bases let callers catch OSError or RuntimeError
    // without knowing this module.
    static py::exception<loader::LoadError> load_error(m, "LoadError", PyExc_OSError);
    static py::exception<FitFailed> fit_error(m, "FitError", PyExc_RuntimeError);
    // An exception that matches none of the cases leaves this function again, and pybind11 offers
    // it to its other translators, which is how the TypeError from check_keywords gets through.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const engine::InputError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const loader::LoadError& e) {
            load_error(e.what());
        } catch (const FitFailed& e) {
            fit_error(e.what());
        } catch (const engine::Cancelled&) {
            // Cancelled carries no message for the user. Work stopped by a signal handler normally
            // ends with that handler's own exception, which run_interruptible raises first.
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });

    m.def("fields", &fields, py::arg("values"), py::arg("libdir"));
    m.def("rotation", &rotation, py::arg("values"), py::arg("libdir"));
    m.def("powder", &powder, py::arg("values"), py::arg("libdir"));
    m.def("pair", &pair, py::arg("values"), py::arg("libdir"));
    m.def("triplet_pair", &triplet_pair, py::arg("values"), py::arg("libdir"));
    m.def("load", &load, py::arg("path"), py::arg("values"));
    m.def("load_map", &load_map, py::arg("path"), py::arg("part"));
    m.def("two_axes", &two_axes, py::arg("path"));
    m.def(
        "map",
        [](const std::vector<double>& field, const std::vector<double>& time, const std::vector<double>& values,
           double frequency, const std::string& pretrigger, const std::string& traces, const std::string& spectra,
           const std::string& window, int svd) {
            // The braces fill the MapRequest by position, so their order must follow the order of
            // its members.
            return look_at_map(field, time, values, frequency, {pretrigger, traces, spectra, window, svd});
        },
        py::arg("field"), py::arg("time"), py::arg("values"), py::arg("frequency"), py::arg("pretrigger"),
        py::arg("traces"), py::arg("spectra"), py::arg("window"), py::arg("svd"));
    m.def("fit", &fit, py::arg("fields"), py::arg("intensities"), py::arg("frequencies"), py::arg("values"),
          py::arg("libdir"));
    // The options are called values_options here because values already names the map's data.
    m.def("fit_over_time", &fit_over_time, py::arg("field"), py::arg("time"), py::arg("values"),
          py::arg("frequency"), py::arg("values_options"), py::arg("libdir"));
    m.def("resample", &resample, py::arg("values"), py::arg("points"), py::arg("libdir"));
    m.def("options", &options, py::arg("calculation"));
    m.def("library_dirs", &library_dirs);
    m.attr("version") = TRIPLETSIM_VERSION;
}
