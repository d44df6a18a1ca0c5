// api.cpp: the page's JSON API over the io readers and the engine.
#include "api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "describe.h"
#include "fit.h"
#include "fit_inputs.h"
#include "fit_report.h"
#include "maps.h"
#include "measured.h"
#include "inputs.h"
#include "powder.h"
#include "triplet_pair_inputs.h"
#include "sample_inputs.h"
#include "resonance.h"
#include "table.h"
#include "text.h"
#include "transient_map.h"

namespace web {
namespace {

using engine::format_number;
using engine::InputError;
using io::Json;  // every answer; requests are read as nlohmann::json
using nlohmann::json;

// The colour levels of a map's picture run from -kMapLevels to +kMapLevels.
constexpr int kMapLevels = 1000;

// Deeper bodies are refused before parsing: no option needs more than an
// array inside an object inside the fit's request.
constexpr int kMaxDepth = 16;

// An answer: one line of JSON, whatever bytes its texts hold.
Reply json_reply(int status, const Json& body) {
    // The body is braced in member order: status, text, content type. The newline is added after
    // the dump, so the answer ends its line when printed in a terminal.
    Reply reply{status, io::json_dump(body), "application/json"};
    reply.body += '\n';
    return reply;
}

// Depth of brackets outside strings.
int nesting_depth(std::string_view text) {
    // Runs ahead of the parser, so it has to follow strings itself: brackets inside a text do not
    // count, and the character after a backslash is skipped so that an escaped quote does not end
    // the string. For {"a": [1, "[["]} the depth goes 1, 2 and the result is 2. Brackets are not
    // matched against each other; a stray closer only lowers the count, and the parser refuses
    // such text.
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The depth is measured before json::parse sees the body, so a deeply nested one costs a single
// scan and no tree. Both failures leave as InputError, which guarded answers with 400; a bare
// json::exception would end up as 500.
json parse_json(std::string_view body) {
    if (nesting_depth(body) > kMaxDepth)
        throw InputError("the request nests deeper than " + std::to_string(kMaxDepth) + " levels");
    try {
        return json::parse(body.begin(), body.end());
    } catch (const json::exception& e) {  // a syntax error, or a number beyond double
        // The library's messages open with a bracketed tag, as in
        // "[json.exception.parse_error.101] parse error at ...". Cutting two characters past the
        // first "] " leaves the readable part, and a message without that mark is kept whole.
        const std::string what = e.what();
        const std::size_t cut = what.find("] ");
        throw InputError("the request is not JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
    }
}

// A NUL, which JSON may carry in a text, would end every message at it.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Each NUL becomes the six visible characters of its JSON escape. The replacement holds no NUL
// itself, so the loop finds one fewer on each pass and ends. Used on text that is about to go into
// an error message.
std::string without_nul(std::string text) {
    for (std::size_t at; (at = text.find('\0')) != std::string::npos;)
        text.replace(at, 1, "\\u0000");
    return text;
}

// One value of an option as the command line would have it typed.
std::string scalar_text(const std::string& name, const json& v) {
    // Texts pass through unchanged, so "0.09" and 0.09 both reach the option readers as typed
    // words. The NUL test uses a reference and copies the text only when it is needed.
    if (v.is_string()) {
        if (holds_nul(v.get_ref<const std::string&>()))
            throw InputError("--" + name + ": '" + without_nul(v.get<std::string>()) +
                             "' holds a NUL character (\\u0000), which no option takes");
        return v.get<std::string>();
    }
    // Must stand before the signed test: the library counts an unsigned number as an integer too,
    // and a value above the signed 64-bit maximum, such as 18446744073709551615, would come out
    // negative if read as int64.
    if (v.is_number_unsigned())
        return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float())
        return format_number(v.get<double>());
    if (v.is_boolean())
        return v.get<bool>() ? "true" : "false";
    // Objects end here, and so does a null inside a list: read_values drops null only as an
    // option's whole value, so [1, null] is refused.
    throw InputError("--" + name + ": give a number, a text or a list of them");
}

// Turns a JSON value into the single text the command line's readers expect: a list becomes its
// elements joined by commas, so [1, 2.5] reads as "1,2.5". Lists go one level deep; an inner list
// or object is refused here with a message of its own before scalar_text sees it.
std::string option_text(const std::string& name, const json& v) {
    if (!v.is_array())
        return scalar_text(name, v);
    std::vector<std::string> words;
    for (const json& element : v) {
        if (element.is_array() || element.is_object())
            throw InputError("--" + name + ": a list holds numbers or texts, not lists");
        words.push_back(scalar_text(name, element));
    }
    return io::join_commas(words);
}

// The options of a JSON object, by name; null stands for "not given".
io::Values read_values(const json& object, const std::vector<io::Option>& options) {
    // An array or a bare number is valid JSON, so parse_json lets it through and the shape has to
    // be tested here.
    if (!object.is_object())
        throw InputError("the request must be a JSON object of options, e.g. {\"D\": 0.09}");
    io::Values values;
    for (const auto& [name, value] : object.items()) {
        if (holds_nul(name))
            throw InputError("unknown option '" + without_nul(name) + "': an option's name holds no NUL character");
        // A null is skipped before conversion, so the name never enters values: the option keeps
        // its default, and the name check below does not see it.
        if (!value.is_null())
            values[name] = option_text(name, value);
    }
    // Names are checked once the whole object has been converted, so a value that option_text
    // refuses is reported ahead of a name the options do not know.
    io::check_names(values, options);
    return values;
}

// The page's "components": a list of texts as --add takes them, or objects
// {"kind": "radical", "g": 2.003, "width": 8}, as one --add text.
std::string components_text(const json& list) {
    // Builds the text of the add option from the page's list, one component after another with ";"
    // between them. An empty list gives an empty text. read_powder_values stores the result under
    // "add", so the components are then read just as if they had been typed.
    if (!list.is_array())
        throw InputError("components: give a list of components, e.g. [{\"kind\": \"radical\", \"g\": 2.003}]");
    std::string all;
    for (const json& c : list) {
        std::string text;
        if (c.is_string()) {
            text = c.get<std::string>();
        } else if (c.is_object() && c.contains("kind") && c["kind"].is_string()) {
            // The object is walked in the library's key order, which is alphabetical and not the
            // order sent. "kind" is left out because it goes in front as the component's own name.
            std::vector<std::pair<std::string, std::string>> keys;
            for (const auto& [key, value] : c.items())
                if (key != "kind")
                    keys.push_back({key, option_text("add " + key, value)});
            // The values have already passed option_text under the name "add " plus the key, so an
            // error about a component's g reads "--add g: ...".
            text = io::component_text(c["kind"].get<std::string>(), keys);
        } else {
            throw InputError("components: each is a text such as \"radical:g=2.003\" or an object with a \"kind\"");
        }
        all += (all.empty() ? "" : ";") + text;
    }
    return all;
}

// A powder request's options, its components among them.
io::Values read_powder_values(const json& object) {
    // A body that is no object also takes this path, so that read_values words the error. Past
    // this line the object is known to hold "components", which the lookups by operator[] below
    // rely on: on a const object that operator requires the key to exist.
    if (!object.is_object() || !object.contains("components"))
        return read_values(object, io::powder_options());
    // The request is const, and "components" is the page's own key rather than one of the command
    // line's options, so it is taken out of a copy before the names are checked.
    json rest = object;
    rest.erase("components");
    io::Values values = read_values(rest, io::powder_options());
    if (!object["components"].is_null())
        values["add"] = components_text(object["components"]);
    // A list of components replaces an "add" option sent in the same request; a null list leaves
    // that option as it was.
    return values;
}

Json inputs_json(const io::Header& header) { return io::header_json(header).at("inputs"); }

// A server limit of zero or less means no limit of its own, and the command line's default count
// is used instead.
int compute_threads(const Limits& limits) {
    io::Values all;  // read_threads's default: every core
    return limits.threads > 0 ? limits.threads : io::read_threads(all);
}

// The server's bounds on one spectrum's work, beyond the command line's:
// with auto, the grid stops growing at the limit, and every other bound
// applies to the grid auto may reach. Each of the sample's components
// costs about as much as the main triplet.
void bound(engine::PowderInput& in, const Limits& limits, std::size_t components = 1) {
    // Changes the input it is given: it lowers the automatic grid's ceiling and the thread count,
    // and throws for everything else that is too large. It therefore has to run before the
    // spectrum is computed, on the very object the engine will read.
    if (in.orientations == engine::kAutoOrientations)
        in.most_orientations = std::min(in.most_orientations, limits.orientations);
    if (in.orientations > limits.orientations)
        throw InputError("--orientations: the page's server computes at most " + std::to_string(limits.orientations) +
                         " orientations, not " + std::to_string(in.orientations) + "; the command line takes more");
    if (in.points > limits.points)
        throw InputError("--points: the page's server computes at most " + std::to_string(limits.points) +
                         " points, not " + std::to_string(in.points) + "; the command line takes more");
    // The search's calls per orientation grow as the resolution shrinks; 16
    // times the default's single call is the most a request may ask.
    const double finest = engine::default_powder_resolution(in.sweep.bmin, in.sweep.bmax) / 16.0;
    // The bound follows the window rather than being a fixed number: where the default resolution
    // is 1.6 G, anything below 0.1 G is refused.
    if (in.sweep.resolution < finest)
        throw InputError("--resolution: the page's server searches no finer than " + format_number(finest) +
                         " G in this window, not " + format_number(in.sweep.resolution) + " G");
    // The estimate is made for one species and multiplied, so a main triplet with two added
    // components passes 3 and has a third of the limit for each. It is formed in double and
    // compared with the limit before any spectrum is computed.
    const double work = engine::powder_work(in) * static_cast<double>(components);
    if (work > limits.work)
        throw InputError("--orientations, --points: the page's server computes at most " + format_number(limits.work) +
                         " resonances x points in one spectrum, and this one is about " + format_number(work) +
                         (in.line.mod_amp > 0.0 ? " (--mod-amp makes each point dear on lines this narrow)" : "") +
                         "; ask for fewer, or use the command line");
    // Threads are lowered quietly instead of refused. With a server limit of 8, a request for 16
    // runs on 8 and a request for 2 stays at 2.
    in.threads = std::min(in.threads, compute_threads(limits));
}

// One resonance as /api/fields gives it: the fields command's row, its
// numbers as that prints them, under the page's shorter keys.
Json resonance_json(const engine::ExactResonance& r, engine::Mode mode, io::FieldUnit unit) {
    // The keys are matched with the cells by position, so their order has to follow the columns of
    // resonance_cells. Being static, the list is built once; it is only read afterwards, so the
    // marker thread and other requests can share it.
    static const std::vector<std::string> keys{"pair", "field", "perp", "parl", "field_factor",
                                               "population_difference", "signal"};
    return io::row_json(keys, io::resonance_cells(r, mode, unit));
}

// The canonical lines: every resonance with the field along x, y and z, as
// /api/fields gives them for the same triplet and window.
Json markers_json(const engine::Exports& lib, const io::Values& values) {
    // Only the listed options are carried over from the powder request, since read_fields knows
    // nothing of grids, line widths or added components. A name the request left out stays out and
    // takes the default of read_fields.
    io::Values window;
    for (const char* name : {"g", "D", "E", "freq", "bmin", "bmax", "unit", "constants"})
        if (values.count(name))
            window[name] = values.at(name);
    const io::FieldUnit unit = io::read_field_unit(window);
    const struct { const char* name; const char* dir; } axes[] = {{"x", "x"}, {"y", "y"}, {"z", "z"}};
    Json out = Json::array();
    for (const auto& axis : axes) {
        // The same map serves all three axes: this assignment replaces the previous direction, and
        // the input is read afresh on each pass. The answer therefore lists the resonances of x
        // first, then y, then z.
        window["dir"] = axis.dir;
        const engine::FieldsInput in = io::read_fields(window);
        for (const engine::ExactResonance& r : engine::resonance_fields(lib, in)) {
            Json one{{"direction", axis.name}};
            const Json resonance = resonance_json(r, in.mode, unit);
            for (const auto& [key, value] : resonance.items())
                one[key] = value;
            // Each entry is a flat object: the direction comes first and the resonance's own keys
            // are copied in beside it, so the page needs no second level.
            out.push_back(std::move(one));
        }
    }
    return out;
}

// Each species' share, the main triplet's first.
Json components_json(const engine::Sample& sample, const engine::SampleSpectrum& spectra) {
    // Added species are paired with their spectra by index, so both lists must have the same order
    // and length. Each spectrum is filed under its component's name.
    Json out{{"triplet", io::json_numbers(spectra.main.spectrum)}};
    for (std::size_t c = 0; c < sample.added.size(); ++c)
        out[sample.added[c].name] = io::json_numbers(spectra.added[c]);
    return out;
}

// Uses the steady clock, so a correction of the system time during a computation cannot make the
// duration negative or wrong.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a request's work; bad input is the client's (400), anything else the server's.
template <class F>
Reply guarded(F&& work) {
    // The order of the handlers matters. bad_alloc derives from std::exception and has to be
    // caught before it, or running out of memory would be reported as 500 instead of 503.
    // Cancelled is passed on, so whoever can cancel a request must be ready to catch it outside
    // this function.
    try {
        return work();
    } catch (const InputError& e) {
        return error_reply(400, e.what());
    } catch (const engine::Cancelled&) {
        throw;  // the caller that stopped it says why
    } catch (const std::bad_alloc&) {
        return error_reply(503, "out of memory");
    } catch (const std::exception& e) {
        return error_reply(500, e.what());
    }
}

// One entry for each option, in the order of the list, with its default given as text just as the
// options table holds it.
Json options_json(const std::vector<io::Option>& options) {
    Json list = Json::array();
    for (const io::Option& o : options)
        list.push_back({{"name", o.name}, {"default", o.default_text}, {"type", o.type_name}, {"help", o.help}});
    return list;
}

// Returns a reference into the object, so the object must outlive it; calling this on a temporary
// would leave the reference dangling. A key that is present but null counts as found, and the
// caller has to test its type.
const json& member(const json& object, const char* name, const char* where) {
    const auto found = object.find(name);
    if (found == object.end())
        throw InputError(std::string(where) + ": '" + name + "' is missing");
    return *found;
}

// The length is tested before anything is reserved, so the memory taken is bounded by the limit,
// which is itself still allowed. An empty array is accepted here; the fit asks for at least two
// points itself.
std::vector<double> read_number_array(const json& v, const std::string& what, long most) {
    if (!v.is_array())
        throw InputError(what + ": give an array of numbers");
    if (static_cast<long>(v.size()) > most)
        throw InputError(what + ": at most " + std::to_string(most) + " points");
    std::vector<double> out;
    out.reserve(v.size());
    for (const json& x : v) {
        // is_number has to come first: get<double> on a text or null throws the library's own
        // exception, which guarded would report as a server error instead of bad input.
        if (!x.is_number() || !std::isfinite(x.get<double>()))
            throw InputError(what + ": every value must be a finite number");
        out.push_back(x.get<double>());
    }
    return out;
}

// What a fit is asked: the measured spectrum, the options to vary and the start.
constexpr long kFitOrientations = 3000;

// The frequency has no initial value; read_fit_request sets it, with NaN standing for "none
// given". The options are kept beside the finished input because the units and the zero-field
// style of the answer are read from them once the fit is done.
struct FitRequest {
    std::vector<double> field, intensity;
    double frequency_mhz;
    std::vector<std::string> vary;
    io::Values options;
    engine::FitInput input;
};

// Reads the data first, then the names to vary, then the options, and merges them into the one set
// of option texts that io::read_fit takes. Only after that are the grids cut down to the page's
// limits. Any bad part ends the request with an InputError that begins with the key it concerns.
FitRequest read_fit_request(const json& j, const Limits& limits) {
    if (!j.is_object())
        throw InputError("the request must be a JSON object {\"data\", \"vary\", \"options\"}");
    FitRequest r;
    const json& data = member(j, "data", "fit");
    if (!data.is_object())
        throw InputError("data: give {\"field\", \"intensity\", \"frequency_MHz\"}");
    // Both arrays are limited separately, before their lengths are compared, so neither can be
    // oversized however the other looks.
    r.field = read_number_array(member(data, "field", "data"), "data.field", limits.measured_points);
    r.intensity = read_number_array(member(data, "intensity", "data"), "data.intensity", limits.measured_points);
    if (r.field.size() != r.intensity.size() || r.field.size() < 2)
        throw InputError("data: field and intensity must have the same length, at least 2");
    // A file without a frequency (text) leaves it to the options' freq.
    const auto f = data.find("frequency_MHz");
    // NaN is the mark for a missing frequency and is what the isfinite test further down looks
    // for. A zero would be an ordinary number there and would pass as a given frequency.
    r.frequency_mhz = std::numeric_limits<double>::quiet_NaN();
    if (f != data.end() && !f->is_null()) {
        if (!f->is_number() || !(f->get<double>() > 0.0) || !std::isfinite(f->get<double>()))
            throw InputError("data.frequency_MHz: give the microwave frequency in MHz, a positive number, or null");
        r.frequency_mhz = f->get<double>();
    }

    // Unlike a missing frequency, a missing or empty list is an error: without a varied parameter
    // there is nothing to fit.
    const json& vary = member(j, "vary", "fit");
    if (!vary.is_array() || vary.empty())
        throw InputError("vary: give the options to vary, e.g. [\"D\", \"E\", \"width\"]");
    std::string names;
    for (const json& name : vary) {
        if (!name.is_string())
            throw InputError("vary: " + io::json_dump(Json(name)) + " is not a parameter's name");
        r.vary.push_back(name.get<std::string>());
        names += (names.empty() ? "" : ",") + r.vary.back();
    }
    const auto options = j.find("options");
    // Leaving the key out gives an empty set, so the defaults apply. A null in its place is no
    // object, and read_values refuses it.
    r.options = options == j.end() ? io::Values{} : read_values(*options, io::fit_options());
    // Written after the options are read, so the request's own "vary" list wins over an option of
    // the same name inside "options".
    r.options["vary"] = names;
    // Without a frequency in the data, the fit uses the one the page shows.
    if (!std::isfinite(r.frequency_mhz) && !r.options.count("freq"))
        for (const io::Option& o : io::window_options())
            if (std::string_view(o.name) == "freq")
                r.options["freq"] = o.default_text;
    // The page's arrays are dressed as a spectrum read from a file, so the fit reads them through
    // the same function as the command line. Both the names to vary and the fallback frequency
    // must be in the options by now.
    io::Spectrum measured;
    measured.field = r.field;
    measured.intensity = r.intensity;
    measured.frequency_mhz = r.frequency_mhz;
    measured.description = "data from the page";
    r.input = io::read_fit(r.options, measured);
    // A fit computes hundreds of spectra: the page's fits stay on a grid
    // that keeps them to seconds (the command line takes any); auto settles
    // on one no finer.
    engine::PowderInput& model = r.input.model;
    // The two cases differ because an automatic grid has no number yet to cut: its ceiling is set
    // here, and bound may lower that further.
    if (model.orientations == engine::kAutoOrientations) {
        model.most_orientations = kFitOrientations;
    } else {
        // A larger request is reduced rather than refused: 10000 orientations become 3000, while
        // 1000 stay 1000.
        model.orientations = std::min(model.orientations, kFitOrientations);
        // Keeps the coarse grid from being finer than the final one. If the orientations were just
        // cut from 10000 to 3000 and the coarse grid stood at 5000, it drops to 3000 as well.
        r.input.coarse_orientations = std::min(r.input.coarse_orientations, model.orientations);
    }
    // Comes after the cuts, so the server's limit is compared with the reduced grid. The work it
    // estimates is that of a single spectrum, not of the hundreds a fit may compute.
    bound(model, limits);
    return r;
}

// An upload's data set: the readers parse its bytes, the name's extension
// choosing the format (.DSC/.DTA with its companion, .par/.spc likewise, any
// other as text: two columns, or a field x time file with a '%' header);
// tabulated axes (.XGF) do not come through an upload.
io::Dataset dataset_of(const Upload& u, long most_points) {
    // The text after the last dot, in lower case: "run.1.DSC" gives "dsc", and a name without a
    // dot gives an empty text, which leads to the text reader. The cast to unsigned char is needed
    // because tolower is undefined for negative values, which bytes beyond ASCII can be.
    const auto extension = [](const std::string& name) {
        const std::size_t dot = name.rfind('.');
        std::string e = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        for (char& c : e)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return e;
    };
    // Only the main file's extension decides the format. The companion is tested for being there,
    // not for its name, and a text upload ignores it.
    const std::string ext = extension(u.name);
    // A file that comes in two: both must be sent, the second as the companion.
    const struct { const char* ext; const char* other; } pairs[] = {
        {"dsc", ".DTA data"}, {"dta", ".DSC descriptor"}, {"par", ".spc data"}, {"spc", ".par parameters"}};
    for (const auto& p : pairs)
        if (ext == p.ext && u.companion_bytes.empty())
            throw InputError("upload: '" + u.name + "' needs its " + p.other +
                             " too: send both, the second as the companion");
    // Either file of a pair may be the main one. The parsers take the descriptor or parameter file
    // first and the data second, so the two are swapped when the data file was sent as the main
    // one. The size limit is applied to the parsed values: 1000 fields by 200 times count as
    // 200000 points.
    io::Dataset d;
    if (ext == "dsc" || ext == "dta")
        d = ext == "dsc" ? io::parse_bes3t(u.bytes, u.companion_bytes, "", "", u.name)
                         : io::parse_bes3t(u.companion_bytes, u.bytes, "", "", u.name);
    else if (ext == "par" || ext == "spc")
        d = ext == "par" ? io::parse_esp(u.bytes, u.companion_bytes, u.name)
                         : io::parse_esp(u.companion_bytes, u.bytes, u.name);
    else
        d = io::parse_text_dataset(u.bytes, "", u.name);
    // As many as a fit takes: every slice of a two-dimensional set counts.
    if (static_cast<double>(d.real.size()) > static_cast<double>(most_points))
        throw InputError("upload: '" + u.name + "' holds " + std::to_string(d.real.size()) +
                         " points; the page's server takes at most " + std::to_string(most_points));
    return d;
}

// The readers' one-line ReadError as the API's InputError.
template <class F>
auto reading(F&& read) {
    // Without this, a file the readers cannot make sense of would reach guarded as an ordinary
    // exception and be answered with 500. An InputError thrown inside, such as the one for a
    // missing companion, passes through unchanged.
    try {
        return read();
    } catch (const io::ReadError& e) {
        throw InputError(e.what());
    }
}

}  // namespace

// The nested braces make an object with the single key "error", the form shared by the failures of
// all the requests here.
Reply error_reply(int status, const std::string& message) { return json_reply(status, {{"error", message}}); }

// Gives the page its forms' contents and the limits it can respect before sending anything. The
// limits shown are the same values the other requests enforce.
Reply options_reply(const Limits& limits) {
    return json_reply(200, {{"powder", options_json(io::powder_options())},
                            {"fields", options_json(io::fields_options())},
                            {"triplet-pair", options_json(io::triplet_pair_options())},
                            {"limits",
                             {{"orientations", limits.orientations},
                              {"points", limits.points},
                              {"json_bytes", limits.json_bytes},
                              {"upload_bytes", limits.upload_bytes}}}});
}

// The path is: options from JSON, the sample, the server's bounds, then spectrum and markers side
// by side, and finally one of two forms of answer. Parsing happens inside guarded, so bad input is
// answered with 400, while a cancellation raised during the spectrum leaves this function as an
// exception.
Reply powder_reply(const engine::Exports& lib, const Limits& limits, std::string_view body, bool csv,
                   const engine::Progress& progress) {
    return guarded([&] {
        const auto start = std::chrono::steady_clock::now();
        const io::Values values = read_powder_values(parse_json(body));
        engine::Sample sample = io::read_sample(values);
        // A reference, not a copy: what bound lowers here is what sample_spectrum reads from the
        // sample further down.
        engine::PowderInput& in = sample.main;
        // One for the main triplet plus the added species, so two additions count as three times
        // the work. Placed ahead of the marker thread, so a refused request starts no computation.
        bound(in, limits, 1 + sample.added.size());
        // The markers (nine searches at the fields command's resolution) run
        // beside the spectrum rather than after it.
        std::future<Json> markers;
        // The task refers to lib and values, which must outlive it. They do even when the spectrum
        // throws: a future from std::async waits in its destructor until the task is done, and
        // markers is declared after values and so destroyed before it. A cancelled request
        // therefore still waits for its markers.
        if (!csv)
            markers = std::async(std::launch::async, [&lib, &values] { return markers_json(lib, values); });
        const engine::SampleSpectrum spectra = engine::sample_spectrum(lib, sample, 0, progress);
        const engine::PowderResult& result = spectra.main;
        const io::FieldUnit unit = io::read_field_unit(values);
        io::Header header = io::powder_header(in, result, unit, io::read_zfs_style(values, in.model.constants));
        io::describe(header, sample.added);
        const char* column = in.line.harmonic == 0 ? "absorption" : "first_derivative";
        // A copy is converted to the unit asked for; the result keeps the field as it was
        // computed. Both the table and the JSON answer use the copy.
        std::vector<double> field = result.field;
        for (double& b : field)
            b = io::in_unit(b, unit);

        // The table holds only the summed spectrum. Added components are described in its header
        // but get no columns of their own, and no markers were started for this form.
        if (csv) {
            io::Table table{{io::with_unit("field", unit), column}, {}};
            for (std::size_t j = 0; j < field.size(); ++j)
                table.rows.push_back({io::cell(field[j]), io::cell(spectra.total[j])});
            std::ostringstream out;
            io::write_table(out, table, io::Format::csv, header);
            return Reply{200, out.str(), "text/csv"};
        }
        // Braced lists are evaluated from left to right, so markers.get() has waited for the
        // thread before the seconds are taken, and the time includes that wait. An exception from
        // the marker thread is thrown again by get() and handled by guarded like one from here.
        Json answer{{"command", "powder"},
                    {"version", io::program_version()},
                    {"inputs", inputs_json(header)},
                    {"column", column},
                    {"orientations", result.orientations},
                    {"triangles", result.triangles},
                    {"resonances", result.resonances},
                    {"markers", markers.get()},
                    {"seconds", io::json_number(seconds_since(start))},
                    {"unit", unit.name},
                    {"title", io::short_description(in.triplet, in.sweep, header.zfs) +
                                  io::title_extras(in.model, in.strain, header.zfs)},
                    {"field", io::json_numbers(field)},
                    {"spectrum", io::json_numbers(spectra.total)}};
        // Left out when nothing was added, because the total is then the main triplet's spectrum
        // alone.
        if (!sample.added.empty())
            answer["components"] = components_json(sample, spectra);
        return json_reply(200, answer);
    });
}

// Follows the same course as the powder request but tests its own limits on orientations and
// points, since bound takes a different input type. It has no markers to compute, so nothing runs
// beside the spectrum.
Reply triplet_pair_reply(const engine::Exports& lib, const Limits& limits, std::string_view body,
                         const engine::Progress& progress) {
    return guarded([&] {
        const auto start = std::chrono::steady_clock::now();
        const io::Values values = read_values(parse_json(body), io::triplet_pair_options());
        // Refused before the input is read: a single direction gives a list of lines, and the
        // answer below has no place for one.
        if (io::wants_direction(values))
            throw InputError("--dir: the page's pair mode draws the powder spectrum; the command line lists one direction");
        engine::TripletPairPowderInput in = io::read_triplet_pair_powder(values);
        // A pair is allowed a quarter of the orientations of a single triplet, but at least 3: a
        // limit of 20000 gives 5000, while a limit of 8 would give 2 and is raised to 3.
        const long most = std::max(3L, limits.orientations / 4);
        if (in.orientations > most)
            throw InputError("--orientations: the page's server computes a pair on at most " + std::to_string(most) +
                             " orientations, not " + std::to_string(in.orientations) + "; the command line takes more");
        if (in.points > limits.points)
            throw InputError("--points: the page's server computes at most " + std::to_string(limits.points) +
                             " points, not " + std::to_string(in.points) + "; the command line takes more");
        in.threads = std::min(in.threads, compute_threads(limits));
        const engine::TripletPairPowderResult result = engine::triplet_pair_powder(lib, in, progress);
        const io::Header header = io::triplet_pair_header(in, result, io::read_field_unit(values));
        // The empty list of markers keeps the answer's shape the same as the powder request's, so
        // a reader of both need not test for the key.
        return json_reply(200, {{"command", "triplet-pair"},
                                {"version", io::program_version()},
                                {"inputs", inputs_json(header)},
                                {"column", io::spectrum_column(in.line)},
                                {"orientations", result.orientations},
                                {"triangles", result.triangles},
                                {"resonances", result.resonances},
                                {"followed", result.followed},
                                {"unfollowed", result.unfollowed},
                                {"markers", Json::array()},
                                {"seconds", io::json_number(seconds_since(start))},
                                {"field", io::json_numbers(result.field)},
                                {"spectrum", io::json_numbers(result.spectrum)}});
    });
}

// A search along one direction, with neither server limits nor progress: it goes straight from the
// options to the resonances.
Reply fields_reply(const engine::Exports& lib, std::string_view body) {
    return guarded([&] {
        const io::Values values = read_values(parse_json(body), io::fields_options());
        const engine::FieldsInput in = io::read_fields(values);
        const engine::Direction& n = in.n;
        const std::vector<int>& pairs = in.pairs;

        const io::FieldUnit unit = io::read_field_unit(values);
        // The header serves only to produce the "inputs" part of the answer. The calls that follow
        // fill it in the order direction after triplet and sweep, then pairs, then the model.
        io::Header header{"fields", {}, unit, io::read_zfs_style(values, in.model.constants)};
        io::describe(header, in.triplet, in.sweep);
        header.add_numbers("direction", "", {n.x, n.y, n.z}, "direction");
        std::vector<std::string> pair_names;
        // Each entry of pairs is an index into kPairs, whose two numbers name the levels the
        // transition joins.
        for (const int p : pairs)
            pair_names.push_back(engine::pair_name(engine::kPairs[p][0], engine::kPairs[p][1]));
        header.add("pairs", io::join_commas(pair_names));
        io::describe(header, in.model);
        Json resonances = Json::array();
        for (const engine::ExactResonance& r : engine::resonance_fields(lib, in))
            resonances.push_back(resonance_json(r, in.mode, unit));
        return json_reply(200, {{"command", "fields"},
                                {"version", io::program_version()},
                                {"inputs", inputs_json(header)},
                                {"resonances", std::move(resonances)}});
    });
}

// Collects 6 bits from each character and writes 3 bytes whenever 4 characters, or 24 bits, are
// together. "TWFu" holds the values 19, 22, 5 and 46, which make the bytes 77, 97 and 110, or
// "Man". Missing padding is accepted; an empty text gives no bytes.
std::string decode_base64(std::string_view text, const std::string& what) {
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    // Three bytes for each full group. Without padding the last group may add one or two more, and
    // the string then grows by itself.
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    // count is the number of characters in the open group, padding the number of "=" seen. At the
    // end they must add up to 4 if there is padding. That sum alone would accept "====", with
    // count 0 and padding 4, so more than two "=" are refused as well; a single left-over
    // character carries only 6 bits and is no byte.
    int count = 0, padding = 0;
    for (const char c : text) {
        // Blanks and line breaks may stand anywhere, even between padding characters, so text
        // wrapped into lines decodes as it is.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = sextet(c);
        // Once padding has begun, any further character of the alphabet is refused too, so two
        // encoded pieces joined end to end do not pass as one.
        if (v < 0 || padding > 0)
            throw InputError(what + ": not base64 (a '" + std::string(1, c) + "' where none belongs)");
        // The bits are cleared after each group, so at most 24 are in use and the shift loses
        // nothing.
        bits = (bits << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // A last group of 2 or 3 characters carries 1 or 2 bytes; padding, if
    // any, completes it to 4.
    if (count == 1 || (padding > 0 && count + padding != 4) || padding > 2)
        throw InputError(what + ": not base64 (its length does not end a group)");
    // Two characters carry 12 bits: the upper 8 are the byte and the lower 4 are dropped. "TQ=="
    // gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, or "M".
    if (count == 2)
        out += static_cast<char>((bits >> 4) & 0xff);
    // Three characters carry 18 bits: two bytes and 2 bits that are dropped. "TWE=" gives 79236;
    // shifted by 10 it is 77, and shifted by 2 its low byte is 97, or "Ma".
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    }
    return out;
}

// Not wrapped in guarded, because it returns an Upload and not a Reply: a caller has to turn its
// InputError into an answer. It checks only shapes and encoding; empty files and long names are
// left to load_reply.
Upload read_upload_json(std::string_view body) {
    const json j = parse_json(body);
    if (!j.is_object())
        throw InputError("the upload must be a JSON object {\"name\", \"data\"}");
    // Shared by the main file and the companion, which have the same two keys. The prefix tells
    // them apart in the messages, as in "companion.data: not base64".
    auto file = [](const json& o, const char* where, std::string& name, std::string& bytes) {
        const json& n = member(o, "name", where);
        const json& d = member(o, "data", where);
        if (!n.is_string() || !d.is_string())
            throw InputError(std::string(where) + ": 'name' and 'data' (base64) are texts");
        name = n.get<std::string>();
        // The encoded text is read by reference, so a large file is not copied once more just to
        // be decoded.
        bytes = decode_base64(d.get_ref<const std::string&>(), std::string(where) + ".data");
    };
    Upload u;
    file(j, "upload", u.name, u.bytes);
    const auto companion = j.find("companion");
    // Without a companion, or with null, its name and bytes stay empty; dataset_of takes empty
    // bytes to mean that the second file was not sent.
    if (companion != j.end() && !companion->is_null()) {
        if (!companion->is_object())
            throw InputError("companion: give {\"name\", \"data\"}");
        file(*companion, "companion", u.companion_name, u.companion_bytes);
    }
    const auto pretrigger = j.find("pretrigger");
    if (pretrigger != j.end() && !pretrigger->is_null()) {
        if (!pretrigger->is_string())
            throw InputError("pretrigger: give auto, none or FROM:TO as a text, e.g. \"-500ns:-50ns\"");
        // Kept as the text it came as. It can only be applied once the file is known to be a map,
        // which map_reply does.
        u.pretrigger = pretrigger->get<std::string>();
    }
    return u;
}

namespace {

// A time of the request: a number of ns, or a text with its unit ("1.5us").
double time_of(const json& v, const char* name) {
    // A bare number is taken as nanoseconds. The test for finite values at the end covers both
    // forms and matters to the caller: every comparison with NaN is false, so a NaN would slip
    // past the range tests of slice_reply.
    double t = 0.0;
    if (v.is_number())
        t = v.get<double>();
    else if (v.is_string() && !holds_nul(v.get_ref<const std::string&>()))
        t = io::parse_time(v.get<std::string>(), name);
    else
        throw InputError(std::string(name) + ": give a time in ns, or a text such as \"1.5us\"");
    if (!std::isfinite(t))
        throw InputError(std::string(name) + ": give a finite time");
    return t;
}

// The map's picture and what the page says about it; fields in gauss, times in ns.
Json map_json(const std::string& id, const HeldMap& held, const Limits& limits) {
    // Ranges, counts and the time step are those of the whole map, while "display" holds the
    // reduced one. The map needs at least one field and one time, since front() and back() are
    // taken of both.
    const engine::TransientMap& map = held.map;
    // At least 1, also to keep a negative limit from turning into a huge unsigned number in the
    // cast.
    const auto most = static_cast<std::size_t>(std::max(1L, limits.map_display));
    const engine::TransientMap shown = display_map(map, most, most);
    double largest = 0.0;
    for (const double v : shown.values)
        largest = std::max(largest, std::fabs(v));
    // Colour levels rather than values: the picture needs no more, and its
    // answer stays small whatever the data.
    std::vector<int> levels(shown.values.size(), 0);
    // A map of nothing but zeros keeps its levels at 0 and avoids dividing by zero. Otherwise the
    // scale is symmetric about zero: with a largest magnitude of 0.5, a value of -0.25 becomes
    // -500. The page can recover it as level * largest / full_scale, to within the rounding.
    if (largest > 0.0)
        for (std::size_t j = 0; j < levels.size(); ++j)
            levels[j] = static_cast<int>(std::lround(kMapLevels * shown.values[j] / largest));
    // The step is the mean spacing: 5 times from 0 to 400 ns give 400 / 4 = 100 ns. A single time
    // has no spacing and gives 0.
    const std::size_t nt = map.time.size();
    return {{"map", id},
            {"name", held.name},
            {"fields", map.field.size()},
            {"times", nt},
            {"field_range", io::json_numbers({map.field.front(), map.field.back()})},
            {"time_range", io::json_numbers({map.time.front(), map.time.back()})},
            {"time_step", io::json_number(nt > 1 ? (map.time.back() - map.time.front()) / static_cast<double>(nt - 1) : 0.0)},
            {"frequency_MHz", io::json_number(map.frequency_mhz)},
            {"pretrigger", held.pretrigger},
            {"display", {{"field", io::json_numbers(shown.field)}, {"time", io::json_numbers(shown.time)},
                         {"levels", levels}, {"largest", io::json_number(largest)}, {"full_scale", kMapLevels}}}};
}

// A 2-D upload as a map, pre-trigger corrected and held for its slices.
Reply map_reply(const io::Dataset& data, const Upload& upload, const Limits& limits, Maps& maps,
                const std::string& client) {
    // Shared ownership lets a slice request go on using the map even if the store gives it up
    // meanwhile.
    auto held = std::make_shared<HeldMap>();
    held->map = reading([&] { return io::transient_map(data, "real"); });
    held->name = upload.name;
    // The map is corrected in place before it is stored, so the picture and every later slice
    // start from the same corrected values. The returned text goes into the answers as the
    // correction used.
    held->pretrigger = io::apply_pretrigger(held->map, upload.pretrigger);
    // From here on the map can be reached by other requests, so it must not be changed any more.
    const std::string id = maps.add(client, held);
    return json_reply(200, map_json(id, *held, limits));
}

}  // namespace

// Takes the upload by value because it empties it along the way. One spectrum is answered in full
// and forgotten; a map is stored, and the answer carries a picture and an id that slice_reply
// accepts later.
Reply load_reply(Upload upload, const Limits& limits, Maps& maps, const std::string& client) {
    return guarded([&] {
        if (upload.name.size() > 255 || upload.companion_name.size() > 255)
            throw InputError("upload: a file name is at most 255 characters");
        if (upload.bytes.empty())
            throw InputError("upload: the file '" + upload.name + "' is empty");
        if (upload.pretrigger.size() > 64 || holds_nul(upload.pretrigger))
            throw InputError("pretrigger: give auto, none or FROM:TO (at most 64 characters)");
        // The name is a hint of the format only: nothing here touches the file system.
        io::Dataset data = reading([&] { return dataset_of(upload, limits.measured_points); });
        // The values read replace the file's bytes, and the spectrum the data
        // set: a large upload is not held twice over while its answer is made.
        std::string().swap(upload.bytes);
        // Swapping with an empty temporary gives the memory back at once, whereas clear() may keep
        // the capacity. The name is left alone, as the messages and the map still need it.
        std::string().swap(upload.companion_bytes);
        // More than one value on the second axis makes it a map. A two-dimensional file with a
        // single slice goes on as an ordinary spectrum.
        if (data.y.values.size() > 1)
            return map_reply(data, upload, limits, maps, client);
        // Any text is refused here, "none" included: one spectrum has no times before the trigger
        // to correct with.
        if (!upload.pretrigger.empty())
            throw InputError("pretrigger: '" + upload.name + "' is one spectrum, not a field x time map");
        const io::Spectrum s = reading([&] { return io::select_spectrum(data, {}); });
        // The chosen spectrum is already in s, so the whole set can be released before the answer
        // is built.
        data = io::Dataset{};
        return json_reply(200, {{"field", io::json_numbers(s.field)},
                                {"intensity", io::json_numbers(s.intensity)},
                                {"frequency_MHz", io::json_number(s.frequency_mhz)},
                                {"description", s.description}});
    });
}

// Looks up a map stored by an earlier upload, checks the time against its axis, and averages the
// slices in the window. Nothing is stored, so the same request can be repeated for as long as the
// map is held.
Reply slice_reply(const Maps& maps, const std::string& client, std::string_view body) {
    return guarded([&] {
        const json j = parse_json(body);
        if (!j.is_object())
            throw InputError("the request must be a JSON object {\"map\", \"time\", \"window\"}");
        // Unknown keys are refused so that a misspelt "window" is not quietly taken as a window of
        // 0.
        for (const auto& [key, value] : j.items())
            if (key != "map" && key != "time" && key != "window")
                throw InputError("unknown key '" + without_nul(key) + "': a slice takes map, time and window");
        const json& id = member(j, "map", "slice");
        if (!id.is_string())
            throw InputError("map: give the id /api/load answered with");
        // The map is looked up under the client as well as the id. The pointer keeps it alive
        // until the answer is finished, even if a new upload pushes it out of the store.
        const std::shared_ptr<const HeldMap> held = maps.find(client, id.get<std::string>());
        // Returned rather than thrown, because guarded would turn an InputError into 400, and the
        // page can tell from 404 that the file has to be loaded again.
        if (!held)
            return error_reply(404, "map: no map '" + without_nul(id.get<std::string>()) + "' here (the server holds the " +
                                        std::to_string(maps.per_client()) + " latest of each address): load its file again");
        const engine::TransientMap& map = held->map;
        const double time = time_of(member(j, "time", "slice"), "time");
        // Leaving the window out means 0, a single slice. A null is not the same as leaving it
        // out: time_of refuses it.
        const double window = j.contains("window") ? time_of(j["window"], "window") : 0.0;
        // Half the mean spacing is allowed beyond either end, so that a time rounded by the page
        // still meets the first or last slice. With 5 times from 0 to 400 ns, anything from -50 to
        // 450 ns is accepted. A map with one time allows no margin.
        const double half_step = map.time.size() > 1 ? (map.time.back() - map.time.front()) /
                                                           static_cast<double>(map.time.size() - 1) / 2.0
                                                     : 0.0;
        if (time < map.time.front() - half_step || time > map.time.back() + half_step)
            throw InputError("time: " + io::format_short(time) + " ns lies outside the map's times, " +
                             io::format_short(map.time.front()) + " to " + io::format_short(map.time.back()) + " ns");
        if (window < 0.0)
            throw InputError("window: the window must not be negative, not " + io::format_short(window) + " ns");
        const engine::TimeRange range = io::spectrum_range(map, time, window);
        const std::vector<double> intensity = engine::mean_spectrum(map, range, "window");
        // The times of the first and last slice taken, within the data however wide the window.
        const std::vector<std::size_t> slices = engine::slices_in(map, range);
        // Needs at least one slice in the range, and takes the list to be in the order of the time
        // axis, so that its ends are the earliest and latest times.
        const double from = map.time[slices.front()], to = map.time[slices.back()];
        const std::string description = held->name + ", " + (slices.size() == 1 ? "the slice at " + io::format_short(from) + " ns"
                                        : "the mean of " + std::to_string(slices.size()) + " slices from " +
                                              io::format_short(from) + " to " + io::format_short(to) + " ns") +
                                        ", pre-trigger " + held->pretrigger;
        // Without a window, "time_ns" is the time of the slice taken, which can differ from the
        // one asked for; with a window it is the time asked for, and "from_ns" and "to_ns" tell
        // what the mean really covers.
        return json_reply(200, {{"map", id},
                                {"time_ns", io::json_number(window > 0.0 ? time : from)},
                                {"window_ns", io::json_number(window)},
                                {"from_ns", io::json_number(from)},
                                {"to_ns", io::json_number(to)},
                                {"slices", slices.size()},
                                {"field", io::json_numbers(map.field)},
                                {"intensity", io::json_numbers(intensity)},
                                {"frequency_MHz", io::json_number(map.frequency_mhz)},
                                {"description", description}});
    });
}

// 202 means accepted but not finished, and the answer then carries only the id to ask with. Any
// other status comes with its own message from Jobs and is passed on as it is.
Reply start_job(Jobs& jobs, const std::string& client, Jobs::Work work) {
    const Jobs::Started s = jobs.start(client, std::move(work));
    if (s.status == 202)
        return json_reply(202, {{"job", s.id}});
    return error_reply(s.status, s.error);
}

// The request is read in full before the job starts, so bad input is answered at once with 400.
// Errors during the fit come later, when this function has already returned, and are seen through
// the job's status.
Reply fit_start_reply(const engine::Exports& lib, const Limits& limits, Jobs& jobs, const std::string& client,
                      std::string_view body) {
    return guarded([&] {
        const FitRequest request = read_fit_request(parse_json(body), limits);
        // The work outlives this call, so it holds copies of lib, the input and the options.
        // Capturing the request by reference would leave the job reading a destroyed object.
        return start_job(jobs, client, [lib, input = request.input, options = request.options](const engine::Progress& progress) {
            const engine::FitResult r = engine::fit_spectrum(lib, input, progress);
            // A failed fit is turned into an exception, so no table of parameters is made from a
            // result that does not hold.
            if (r.status == engine::FitStatus::failed)
                throw std::runtime_error("fit failed: " + r.status_detail);
            // Units are changed only in the finished result, using the options kept from the
            // request.
            return io::fit_json(io::in_units(r, io::read_field_unit(options),
                                             io::read_zfs_style(options, input.model.model.constants)));
        });
    });
}

// A null status means that this client has no job of that id; it becomes 404 here so the page
// never receives a bare null.
Reply fit_status_reply(const Jobs& jobs, const std::string& client, const std::string& id) {
    const Json status = jobs.status(client, id);
    if (status.is_null())
        return error_reply(404, "no fit job '" + id + "'");
    return json_reply(200, status);
}

// Answers with the status read after the cancel call, so the page sees the state the job is in by
// then. An id this client does not have gives 404, as it does when asking for the status.
Reply fit_cancel_reply(Jobs& jobs, const std::string& client, const std::string& id) {
    if (!jobs.cancel(client, id))
        return error_reply(404, "no fit job '" + id + "'");
    return json_reply(200, jobs.status(client, id));
}

}  // namespace web
