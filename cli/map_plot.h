// map_plot.h: a field x time map as a long-form CSV and a colour map.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "outputs.h"

namespace cli {

// The colour map of values (field fastest over field, gauss, and time, ns):
// time in us across, field up, a palette symmetric about zero (blue
// negative, white zero, red positive) scaled to the largest magnitude, with
// a colour bar labelled cblabel; the field axis in `unit`. The CSV is the
// long form below.
io::Plot map_plot(const std::vector<double>& field, const std::vector<double>& time, const std::vector<double>& values,
              const std::string& title, const std::string& cblabel, io::FieldUnit unit = io::kGauss);

// The header, "field_G,time_ns,<value_name>" (the field in the header's
// unit), then a row per field and time
// (field by field), written as it goes rather than as a table of texts;
// NaN values (masked points) are left out.
void write_long_form(std::ostream& out, const io::Header& header, const std::vector<double>& field,
                     const std::vector<double>& time, const std::vector<double>& values, const std::string& value_name);

}  // namespace cli
