// map_plot.cpp: a field x time map as a long-form CSV and a colour map.
#include "map_plot.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "text.h"

namespace cli {
namespace {

// The largest magnitude in the map: the colour scale runs from -it to +it,
// so that zero is white and absorption and emission take one colour each.
double largest_magnitude(const std::vector<double>& values) {
    double m = 0.0;
    for (const double v : values)
        if (std::isfinite(v))
            m = std::max(m, std::fabs(v));
    return m > 0.0 ? m : 1.0;
}

}  // namespace

io::Plot map_plot(const std::vector<double>& field, const std::vector<double>& time, const std::vector<double>& values,
              const std::string& title, const std::string& cblabel, io::FieldUnit unit) {
    const std::string m = io::format_short(largest_magnitude(values));
    io::Plot p;
    p.title = title;
    p.xlabel = "time t / {/Symbol m}s";
    p.ylabel = io::field_axis("magnetic field", unit);
    p.settings = "set palette defined (-1 '#2166ac', -0.5 '#92c5de', 0 '#f7f7f7', 0.5 '#f4a582', 1 '#b2182b')\n"
                 "set cbrange [-" + m + ":" + m + "]\n"
                 "set cblabel '" + cblabel + "'\n"
                 "set xrange [" + io::format_short(time.front() / 1e3) + ":" + io::format_short(time.back() / 1e3) +
                 "]\nset yrange " + io::field_range(field.front(), field.back(), unit) + "\nset grid front\n";
    p.plot = "data using ($2/1000):1:3 with image notitle";
    return p;
}

void write_long_form(std::ostream& out, const io::Header& header, const std::vector<double>& field,
                     const std::vector<double>& time, const std::vector<double>& values, const std::string& value_name) {
    io::write_comment_header(out, header);
    out << io::with_unit("field", header.unit) << ",time_ns," << value_name << '\n';
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::string f = io::cell(io::in_unit(field[i], header.unit)).text;
        for (std::size_t k = 0; k < time.size(); ++k) {
            const double v = values[i + field.size() * k];
            if (std::isfinite(v))
                out << f << ',' << io::cell(time[k]).text << ',' << io::cell(v).text << '\n';
        }
    }
}

}  // namespace cli
