// sample_inputs.cpp: the reader of --add.
#include "sample_inputs.h"

#include <algorithm>

#include "physics_text.h"
#include "text.h"

namespace io {
namespace {

using Kind = engine::Component::Kind;

// The keys each kind takes; those after `inherited` are its own only.
struct KindKeys {
    // The word before the colon in --add; read_component compares it exactly, so case matters.
    const char* kind;
    Kind value;
    // Anything outside this list is refused by read_component, which prints the list in its
    // message.
    std::vector<std::string> keys;       // what --add KIND: may give
    std::vector<std::string> inherited;  // what it takes from the main triplet's options when not given
};

// The table is built once, on the first call, and lives until the program ends. read_component
// calls this several times and keeps an iterator into the result, which works only because each
// call returns the same object. "weight" is in keys but not in inherited, so a component never
// takes it from the main options.
const std::vector<KindKeys>& kinds() {
    static const std::vector<KindKeys> table{
        {"radical", Kind::radical, {"g", "shape", "width", "width-pp", "weight"}, {"shape", "width", "width-pp"}},
        {"triplet", Kind::triplet,
         {"g", "D", "E", "shape", "width", "width-pp", "populations", "temperature", "D-strain", "E-strain",
          "DE-correlation", "weight"},
         {"g", "D", "E", "shape", "width", "width-pp", "populations", "temperature", "D-strain", "E-strain",
          "DE-correlation"}},
    };
    return table;
}

constexpr const char* kRadicalG = "2.0023";  // the free electron's, near most organic radicals'

std::string listed(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words)
        s += (s.empty() ? "" : ", ") + w;
    return s;
}

// Keys that stand for one quantity: giving one drops the main's other.
bool same_quantity(const std::string& a, const std::string& b) {
    // The set holds C strings, but k is a std::string, so == compares the text and not the
    // pointers.
    const auto in = [](const std::string& k, std::initializer_list<const char*> set) {
        return std::any_of(set.begin(), set.end(), [&](const char* s) { return k == s; });
    };
    return (in(a, {"width", "width-pp"}) && in(b, {"width", "width-pp"})) ||
           (in(a, {"populations", "temperature"}) && in(b, {"populations", "temperature"}));
}

// One "KIND:KEY=VALUE,..." read against the main triplet's options.
engine::Component read_component(const std::string& text, const Values& main,
                                 const std::vector<engine::Component>& before) {
    // Without a colon, substr(0, npos) is the whole text, so a bare "triplet" is a valid component
    // that takes all it can from the main options.
    const std::size_t colon = text.find(':');
    const std::string kind_word(trim(text.substr(0, colon)));
    const auto kind = std::find_if(kinds().begin(), kinds().end(), [&](const KindKeys& k) { return kind_word == k.kind; });
    if (kind == kinds().end())
        throw engine::InputError("--add: '" + text + "' is not KIND:KEY=VALUE,...; KIND is radical or triplet, "
                                 "e.g. radical:g=2.0030,width=8G");
    engine::Component c;
    c.kind = kind->value;
    // The name is set before the keys are read, so that the errors below can carry it.
    c.name = engine::component_name(before, c.kind);
    Values given;
    std::string last;
    // No colon gives no words at all. "radical:" differs: split returns one empty word for an
    // empty text, and that word is refused below as not KEY=VALUE.
    for (const std::string& word : colon == std::string::npos ? std::vector<std::string>{}
                                                              : split(text.substr(colon + 1), ',')) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) {
            if (last.empty())
                throw engine::InputError("--add " + c.name + ": '" + word + "' is not KEY=VALUE");
            // The comma that split removed is put back: "g=2.002,2.003,2.004" leaves "2.002", then
            // "2.002,2.003", then all three under g.
            given[last] += "," + word;
            continue;
        }
        last = std::string(trim(word.substr(0, eq)));
        if (std::find(kind->keys.begin(), kind->keys.end(), last) == kind->keys.end())
            throw engine::InputError("--add " + c.name + ": a " + kind->kind + " has no '" + last + "'; give " +
                                     listed(kind->keys));
        // This must come before the assignment below, which would silently replace the first
        // value.
        if (given.count(last))
            throw engine::InputError("--add " + c.name + ": " + last + " is given twice");
        given[last] = std::string(trim(word.substr(eq + 1)));
    }
    // v is what the shared option readers see. It is filled in the order inherited, given, then
    // unit and constants, so a component's own value overwrites the main one under the same key.
    Values v;
    for (const std::string& key : kind->inherited) {
        // A given width-pp keeps the main width out of v, and a given temperature keeps out the
        // main populations; otherwise the readers would get two statements of one quantity.
        const bool replaced = std::any_of(given.begin(), given.end(),
                                          [&](const auto& g) { return same_quantity(g.first, key); });
        if (main.count(key) && !replaced)
            v[key] = main.at(key);
    }
    for (const auto& [key, value] : given)
        if (key != "weight")
            v[key] = value;
    for (const char* key : {"unit", "constants"})  // a component reads its values as the main triplet does
        if (main.count(key))
            v[key] = main.at(key);
    // g is not inherited by a radical, so here it is missing unless the component gave it.
    if (c.kind == Kind::radical && !v.count("g"))
        v["g"] = kRadicalG;
    // The readers run inside as_component under the component's name. They fill c by reference, so
    // c is complete only after this call, and c.check() has to follow it.
    engine::as_component(c.name, [&] {
        c.triplet = read_triplet(v);
        c.line = read_line_shape(v);
        if (c.kind == Kind::radical) {
            // read_triplet is called for a radical too, for its g. Its v never holds D or E, so
            // whatever was filled in for them is replaced by zero.
            c.triplet.D = c.triplet.E = 0.0;
        } else {
            c.populations = choose_populations(v.count("populations") ? v.at("populations") : "",
                                               v.count("temperature") ? v.at("temperature") : "");
            c.strain = read_strain(v);
        }
        // Read from given and not from v, which the merge above left without a weight.
        c.weight = given.count("weight") ? parse_number(given.at("weight"), "--weight") : 1.0;
    });
    c.check();
    return c;
}

}  // namespace

// Without "add" the result is empty. Components are read from left to right, and those already in
// out are passed on, since the name of the next one depends on them. Empty pieces are skipped, so
// a trailing ';' does no harm.
std::vector<engine::Component> read_components(const Values& values) {
    std::vector<engine::Component> out;
    const auto add = values.find("add");
    if (add == values.end())
        return out;
    for (const std::string& text : split(add->second, ';'))
        if (!text.empty())
            out.push_back(read_component(text, values, out));
    return out;
}

engine::Sample read_sample(const Values& values) {
    engine::Sample s = engine::one_spectrum(read_powder(values), read_components(values));
    s.check();
    return s;
}

// Values are joined as they stand, without escaping: g = 2.003 and width = 8G give
// "radical:g=2.003,width=8G". A comma inside a value is fine, because read_component joins such
// words again, but a ';' would start another component.
std::string component_text(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = kind + ":";
    for (std::size_t i = 0; i < keys.size(); ++i)
        text += (i ? "," : "") + keys[i].first + "=" + keys[i].second;
    return text;
}

}  // namespace io
