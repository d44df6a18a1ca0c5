// options.cpp: the shared options on the command line.
#include "options.h"

#include <algorithm>

#include <iostream>

#include "files.h"
#include "loader.h"
#include "text.h"

namespace cli {
namespace {

// Each --add is one component.
std::string join_components(const std::vector<std::string>& words) {
    std::string all;
    for (const std::string& w : words)
        all += (all.empty() ? "" : ";") + w;
    return all;
}

}  // namespace

engine::Exports Libraries::load() const {
    if (!libdir_.empty())
        return loader::load(needs_, {libdir_});
    return loader::load(needs_, loader::default_dirs(), "; use --libdir DIR");
}

void declare(CLI::App& c, const std::vector<io::Option>& options, io::Values& values, const std::string& whose,
             const std::vector<std::string>& repeatable) {
    for (const io::Option& o : options) {
        const std::string name = o.name;
        CLI::Option* option = c.add_option_function<std::vector<std::string>>(
            "--" + name, [&values, name](const std::vector<std::string>& words) {
                values[name] = name == "add" ? join_components(words) : io::join_commas(words);
            },
            whose + o.help);
        // g takes one or three words, spin B's g up to nine; every other option one.
        option->type_name(o.type_name)->expected(1, name == "g" ? 3 : name == "gb" ? 9 : 1);
        if (name == "add" || std::find(repeatable.begin(), repeatable.end(), name) != repeatable.end())
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        if (*o.default_text)
            option->default_str(o.default_text);
    }
}

void warn(const std::string& message) {
    if (!message.empty())
        std::cerr << "tripletsim: warning: " << message << '\n';
}

}  // namespace cli
