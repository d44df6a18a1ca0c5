// transient_map.h: the field x time map of a measured 2-D data set, and the
// readers of the options that look at it (--pretrigger, lists of fields and
// times), for the command line, the module and the page alike.
#pragma once

#include "units.h"

#include <string>
#include <vector>

#include "measured.h"
#include "transient.h"

namespace io {

// The map of a data set with one field axis (G, mT or T) and one time axis
// (ns, us, ms or s) in either order, in gauss and ns, both ascending (axes
// stored descending are reversed); part is "real" (or empty) or "imag".
// ReadError naming the file when the axes are not a field and a time.
engine::TransientMap transient_map(const Dataset& data, const std::string& part);

// read_dataset, then transient_map.
engine::TransientMap read_transient_map(const std::string& path, const std::string& part);

// Applies --pretrigger to the map and returns what was done, for headers:
//   ""        auto when the map has times before zero, else nothing
//   "auto"    the mean over the times before zero (an error when there are none)
//   "none"    nothing
//   FROM:TO   the mean over that range ("0:1.4us", "-200ns:-20ns")
std::string apply_pretrigger(engine::TransientMap& map, const std::string& text);

// "3400G,3520G" or "340mT": fields in gauss; "500ns,1.5us": times in ns.
std::vector<double> parse_field_list(const std::string& text, const char* option);
std::vector<double> parse_time_list(const std::string& text, const char* option);

// "500ns:1.5us": a time range, ns.
engine::TimeRange parse_time_range(const std::string& text, const char* option);

// What a look at a map asks for, as the options spell it (empty: not asked).
struct MapRequest {
    std::string pretrigger;   // as for apply_pretrigger
    std::string traces;       // "3400G,3520G"
    std::string spectra;      // "500ns,1.5us"
    std::string window = "0"; // each spectrum's time window; 0: the nearest slice
    int svd = 0;              // components; 0: none
    FieldUnit unit = kGauss;  // of bare fields in traces (--unit)
};

// The slices of a spectrum at `time` over a window (ns): the window centred
// on the time, or for a window of 0 the slice nearest the time alone.
engine::TimeRange spectrum_range(const engine::TransientMap& map, double time, double window);

// The looks, in the map's units (gauss, ns).
struct MapLooks {
    std::string pretrigger;                  // what apply_pretrigger did
    std::vector<double> trace_fields;        // the data's fields nearest those asked
    std::vector<std::vector<double>> traces; // one per field, over the map's times
    std::vector<double> spectrum_times;      // as asked
    double window = 0.0;                     // ns
    std::vector<std::vector<double>> spectra;  // one per time, over the map's fields
    engine::MapComponents components;        // empty unless svd
};

// Checks the request's words (InputError naming --window, --traces, ...)
// before anything is computed.
void check_request(const MapRequest& request);

// Corrects the map by request.pretrigger, then takes the looks at it.
MapLooks look_at(engine::TransientMap& map, const MapRequest& request);

}  // namespace io
