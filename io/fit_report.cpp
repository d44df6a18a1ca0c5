// fit_report.cpp: the writers of a fit's result.
#include "fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "text.h"

namespace io {
namespace {

// Turns a finished fit into aligned text, CSV or JSON, and into tables of its curves and time
// trajectories. write_fit_report picks the writer by format, and write_over_time_report adds the
// time slices and an optional kinetic fit to the same writers. Text and CSV share the status,
// warning and summary lines, which CSV marks with a "# " prefix; JSON is built from fit_json, and
// kinetics_json reuses part of that. Numbers are printed in the units the result already holds, so
// in_units has to run before a writer if others are wanted. Names, values, intervals and
// correlations are parallel arrays joined by index, so code that adds a parameter must extend them
// all.
std::string text_number(double v) { return std::isfinite(v) ? format_short(v) : "nan"; }


// Six significant digits, for the summary lines.
std::string six(double v) {
    // Infinities are written as nan too. The test also keeps out printf's own spellings, which
    // differ between platforms, such as -nan.
    if (!std::isfinite(v))
        return "nan";
    // The longest result is about 13 characters, as in -1.23457e-300, so 32 leaves room.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Fixed summary lines, shared by the text and CSV forms.
void write_summary(std::ostream& out, const engine::FitResult& r, const char* prefix) {
    out << prefix << "rmsd = " << six(r.rmsd) << " over " << r.points << " points (" << r.dof
        << " degrees of freedom; 95 % intervals use t = " << six(r.t_quantile) << ")\n";
    // A NaN scale is the marker for a fit over time; it drops the whole line, baseline
    // coefficients included.
    if (!std::isnan(r.scale)) {  // a fit over time has a scale and baseline per slice instead
        // With fitted populations the amplitude lies in their differences, so no separate scale
        // number is printed.
        out << prefix << (r.populations.fitted ? "scale carried by the population differences"
                                               : "scale = " + six(r.scale))
            << ", baseline coefficients (t from -1 to 1 over the window) =";
        if (r.baseline.empty())
            out << " none";
        for (const double c : r.baseline)
            out << ' ' << six(c);
        out << '\n';
    }
    if (r.interpolated)
        out << prefix << "field axis not equally spaced: the simulation was interpolated linearly onto it\n";
    for (const std::string& u : r.undetermined)
        out << prefix << "undetermined: " << u
            << " (the data do not fix it within its bounds; nan, and left out of the others' intervals)\n";
    out << prefix << "evaluations = " << r.evaluations << " (" << r.coarse_evaluations << " in the global stage), "
        << six(r.seconds) << " s\n";
}

// The verdict, one line.
std::string status_line(const engine::FitResult& r) {
    // Starting from a std::string makes each + a concatenation; two plain character pointers could
    // not be added. The brackets appear only when there is a detail to put in them.
    return std::string("status: ") + engine::status_name(r.status) +
           (r.status_detail.empty() ? "" : " (" + r.status_detail + ")");
}

// Populations fitted linearly: the differences, the normalised triple and
// the mirror, for people.
// What the differences stand for, by kind.
std::string invariance_note(const engine::PopulationFit& p) {
    // The quintet's note quotes its first name as the reference, so names must not be empty for
    // that kind. A kind that is neither "quintet" nor "levels" gets the wording for three
    // populations.
    if (p.kind == "quintet")
        return "adding one constant to all five changes nothing where the quintet states are eigenstates; the "
               "differences are from " + p.names[0] + ", taken as 0";
    if (p.kind == "levels")
        return "adding one constant to all nine changes nothing";
    return "adding one constant to all three populations changes nothing";
}

// Puts differences and normalised populations into one table, differences first. Each row is
// rounded by its own uncertainty, so rows may show different numbers of decimals.
void write_text_populations(std::ostream& out, const engine::PopulationFit& p) {
    out << "populations (" << p.kind << ", linear unknowns; " << invariance_note(p)
        << ", so the differences and the normalised populations are what the data give)\n";
    Table t{{"population", "value", "uncertainty", "ci95_low", "ci95_high"}, {}};
    // The names, uncertainties and intervals are read at the same index as the differences, so
    // they must be at least as long.
    for (std::size_t k = 0; k < p.differences.size(); ++k) {
        const double u = p.difference_uncertainties[k];
        // The uncertainty is passed as its own rounding guide, so it has as many decimals as the
        // value and the interval's ends beside it.
        t.rows.push_back({cell(p.difference_names[k]), cell(to_uncertainty(p.differences[k], u)),
                          cell(to_uncertainty(u, u)), cell(to_uncertainty(p.difference_ci95[k][0], u)),
                          cell(to_uncertainty(p.difference_ci95[k][1], u))});
    }
    for (std::size_t k = 0; k < p.normalised.size(); ++k) {
        const double u = p.normalised_uncertainties[k];
        // The suffix tells these rows from the differences above, as both share the first column.
        t.rows.push_back({cell(p.names[k] + " (normalised)"), cell(to_uncertainty(p.normalised[k], u)),
                          cell(to_uncertainty(u, u)), cell(to_uncertainty(p.normalised_ci95[k][0], u)),
                          cell(to_uncertainty(p.normalised_ci95[k][1], u))});
    }
    // The cells were made from strings, so columns 1 to 4 are marked as numbers here. Column 0,
    // the name, stays text.
    for (auto& row : t.rows)
        for (std::size_t j = 1; j <= 4; ++j)
            row[j].number = true;
    write_aligned(out, t);
    // A single coefficient describes just one pair. populations_json gives the whole matrix for
    // other counts.
    if (p.differences.size() == 2) {
        char corr[32];
        // The buffer is filled before the finite test, but is used only if the value passes it.
        std::snprintf(corr, sizeof corr, "%.3f", p.difference_correlation);
        out << "correlation of " << p.difference_names[0] << " and " << p.difference_names[1] << " = "
            << (std::isfinite(p.difference_correlation) ? corr : "nan") << '\n';
    }
    // The mirror's D and E carry their own unit, which in_units changes together with them; they
    // are not rows of the parameter table.
    if (p.mirror)
        out << "mirror solution (the data cannot tell it apart): D = " << six(p.mirror_D) << ' ' << p.mirror_unit
            << ", E = " << six(p.mirror_E) << ' ' << p.mirror_unit
            << ", gx and gy exchanged, normalised Px = " << six(p.mirror_normalised[0])
            << ", Py = " << six(p.mirror_normalised[1]) << ", Pz = " << six(p.mirror_normalised[2])
            << "; rmsd = " << six(p.mirror_rmsd) << '\n';
}

// Whether the report lists each spectrum's own unknowns: with several
// spectra, or species beside the triplet.
bool has_spectra_section(const engine::FitResult& r) {
    // A lone triplet has one scale and its baseline coefficients as linear unknowns. With two
    // coefficients that makes 3, so a fourth name means another species' weight, which the summary
    // does not show. Fitted populations turn this count test off, but not the one for several
    // spectra.
    return r.spectra.size() > 1 ||
           (!r.spectra.empty() && r.spectra[0].linear_names.size() > r.baseline.size() + 1 && !r.populations.fitted);
}

// "scale = 2.01, radical = 0.0399, baseline t^0 = 1.3e-4"
std::string linear_text(const engine::SpectrumFit& s) {
    std::string text;
    // The separator goes before every item but the first, so no comma is left at the end and an
    // empty list gives an empty string.
    for (std::size_t j = 0; j < s.linear.size(); ++j)
        text += (j ? ", " : "") + s.linear_names[j] + " = " + six(s.linear[j]);
    return text;
}

// Each spectrum: its file, frequency, harmonic, rmsd and linear unknowns.
void write_text_spectra(std::ostream& out, const engine::FitResult& r, const char* prefix) {
    out << prefix << "spectra (each with its own scale, weights and baseline)\n";
    for (std::size_t k = 0; k < r.spectra.size(); ++k) {
        const engine::SpectrumFit& s = r.spectra[k];
        // Spectra are counted from 1, the same numbers fit_curve_table writes in its spectrum
        // column.
        out << prefix << "  " << k + 1 << ": " << s.name << ", " << six(s.frequency) << " MHz, harmonic "
            << s.harmonic << ", " << s.points << " points, rmsd " << six(s.rmsd) << "; " << linear_text(s) << '\n';
    }
}

// What the intervals leave out, one line each after the status.
void write_warnings(std::ostream& out, const engine::FitResult& r, const char* prefix) {
    for (const std::string& w : r.warnings)
        out << prefix << "warning: " << w << '\n';
}

// The parameters with their intervals, and their correlation matrix.
void write_text_parameters(std::ostream& out, const engine::FitResult& r, bool correlation = true) {
    // Callers pass correlation as false when the matrix holds nothing but NaN, as for the kinetic
    // ratios alone.
    Table t{{"parameter", "value", "uncertainty", "ci95_low", "ci95_high", "unit", "note"}, {}};
    for (std::size_t i = 0; i < r.names.size(); ++i)
        t.rows.push_back({cell(r.names[i]), cell(to_uncertainty(r.values[i], r.uncertainties[i])),
                          cell(to_uncertainty(r.uncertainties[i], r.uncertainties[i])),
                          cell(to_uncertainty(r.ci95[i][0], r.uncertainties[i])),
                          cell(to_uncertainty(r.ci95[i][1], r.uncertainties[i])), cell(r.units[i]),
                          cell(std::string(r.at_bound[i] ? "at a bound" : ""))});
    // Columns 1 to 4 hold the value, its uncertainty and the interval; unit and note stay text.
    for (auto& row : t.rows)
        for (std::size_t j = 1; j <= 4; ++j)
            row[j].number = true;
    write_aligned(out, t);
    if (!correlation)
        return;
    out << "correlation\n";
    // The blank first heading stands over the row names. One column per parameter follows, so the
    // heading and each row have the same width.
    Table c{{""}, {}};
    for (const std::string& n : r.names)
        c.columns.push_back(n);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        std::vector<Cell> row{cell(r.names[i])};
        for (std::size_t j = 0; j < r.names.size(); ++j) {
            // An entry can be NaN, for instance between a ratio and a fitted parameter, and is
            // then shown as nan.
            const double v = r.correlation[i][j];
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.3f", v);
            row.push_back({std::isfinite(v) ? buf : "nan", true});
        }
        c.rows.push_back(row);
    }
    write_aligned(out, c);
}

// The verdict and warnings come before the header and the numbers, so they are met first. The
// populations and the spectra appear only when the result has something to say about them.
void write_text_report(std::ostream& out, const engine::FitResult& r, const Header& h) {
    out << status_line(r) << '\n';
    write_warnings(out, r, "");
    write_comment_header(out, h);
    write_text_parameters(out, r);
    if (r.populations.fitted)
        write_text_populations(out, r.populations);
    if (has_spectra_section(r))
        write_text_spectra(out, r, "");
    write_summary(out, r, "");
}

// Every line this function writes itself ahead of the column names starts with "# ", so a reader
// that skips such lines finds a single table.
void write_csv_report(std::ostream& out, const engine::FitResult& r, const Header& h) {
    out << "# " << status_line(r) << '\n';
    write_warnings(out, r, "# ");
    write_comment_header(out, h);
    if (has_spectra_section(r))
        write_text_spectra(out, r, "# ");
    write_summary(out, r, "# ");
    // Ten fixed columns, then one per parameter for the correlations. A fit of D and E therefore
    // has 12 columns, the last two being correlation_D and correlation_E.
    out << "parameter,unit,value,uncertainty,ci95_low,ci95_high,start,bound_low,bound_high,at_bound";
    for (const std::string& n : r.names)
        out << ",correlation_" << n;
    out << '\n';
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        // Values are not rounded to their uncertainty here, unlike in the text table. Names and
        // units are written without quotes, so neither may contain a comma.
        out << r.names[i] << ',' << r.units[i] << ',' << text_number(r.values[i]) << ','
            << text_number(r.uncertainties[i]) << ',' << text_number(r.ci95[i][0]) << ','
            << text_number(r.ci95[i][1]) << ',' << text_number(r.start[i]) << ',' << text_number(r.bounds[i][0])
            << ',' << text_number(r.bounds[i][1]) << ',' << (r.at_bound[i] ? 1 : 0);
        // Row i of the matrix must have an entry for each name, or this reads past its end. Code
        // that appends parameters pads the matrix with NaN for this reason.
        for (std::size_t j = 0; j < r.names.size(); ++j)
            out << ',' << text_number(r.correlation[i][j]);
        out << '\n';
    }
}

Json json_pair(const std::array<double, 2>& v) { return json_numbers({v[0], v[1]}); }

// The elements of a vector<bool> are proxies, not bools. Copying each into a bool first makes the
// JSON entries plain true or false.
Json flags(const std::vector<bool>& v) {
    Json out = Json::array();
    for (const bool x : v)
        out.push_back(x);
    return out;
}

// Each spectrum's own part: name, frequency, harmonic, points, rmsd, linear
// unknowns by name and its curves.
Json spectra_json(const std::vector<engine::SpectrumFit>& spectra) {
    // Starting from an explicit array gives [] rather than null when there are no spectra.
    Json out = Json::array();
    for (const engine::SpectrumFit& s : spectra) {
        // The unknowns are keyed by name, so two with the same name within a spectrum would leave
        // only the later one.
        Json linear = Json::object();
        for (std::size_t j = 0; j < s.linear.size(); ++j)
            linear[s.linear_names[j]] = json_number(s.linear[j]);
        out.push_back({{"name", s.name},
                       {"frequency_MHz", json_number(s.frequency)},
                       {"harmonic", s.harmonic},
                       {"points", s.points},
                       {"rmsd", json_number(s.rmsd)},
                       {"linear", std::move(linear)},
                       {"field", json_numbers(s.field)},
                       {"data", json_numbers(s.data)},
                       {"fit", json_numbers(s.fit)},
                       {"residual", json_numbers(s.residual)},
                       {"masked", flags(s.masked)}});
    }
    return out;
}

// {"kind", "differences": {"Px-Pz": {value, uncertainty, ci95}, ...},
//  "correlation" (of two differences; with more their matrix in order),
//  "normalised": {"Px": {...}, ...}, "note", "mirror": {...}}, or null.
Json populations_json(const engine::PopulationFit& p) {
    // The "populations" member is thus present in every result, as null when none were fitted.
    if (!p.fitted)
        return nullptr;
    Json differences = Json::object(), normalised = Json::object();
    for (std::size_t k = 0; k < p.differences.size(); ++k)
        differences[p.difference_names[k]] = {{"value", json_number(p.differences[k])},
                                              {"uncertainty", json_number(p.difference_uncertainties[k])},
                                              {"ci95", json_pair(p.difference_ci95[k])}};
    for (std::size_t k = 0; k < p.normalised.size(); ++k)
        normalised[p.names[k]] = {{"value", json_number(p.normalised[k])},
                                  {"uncertainty", json_number(p.normalised_uncertainties[k])},
                                  {"ci95", json_pair(p.normalised_ci95[k])}};
    Json correlation = json_number(p.difference_correlation);
    if (p.differences.size() != 2) {
        correlation = Json::array();
        for (const std::vector<double>& row : p.correlation)
            correlation.push_back(json_numbers(row));
    }
    Json out{{"kind", p.kind},
             {"differences", std::move(differences)},
             {"correlation", std::move(correlation)},
             {"normalised", std::move(normalised)},
             {"note", invariance_note(p)}};
    // The "mirror" key is left out, not set to null, when there is no mirror solution, so readers
    // must test for it.
    if (p.mirror)
        out["mirror"] = {{"D", json_number(p.mirror_D)},
                         {"E", json_number(p.mirror_E)},
                         {"unit", p.mirror_unit},
                         {"normalised",
                          {{"Px", json_number(p.mirror_normalised[0])},
                           {"Py", json_number(p.mirror_normalised[1])},
                           {"Pz", json_number(p.mirror_normalised[2])}}},
                         {"rmsd", json_number(p.mirror_rmsd)}};
    return out;
}

// extra: further members (the slices of a fit over time) after the result's.
void write_json_report(std::ostream& out, const engine::FitResult& r, const Header& h,
                       const Json& extra = Json::object()) {
    Json document{{"tripletsim", header_json(h)}};
    // The result is kept in a variable because items() only refers to it; called on a temporary,
    // it would leave the loop reading a destroyed object.
    const Json result = fit_json(r);
    for (const auto& [key, value] : result.items())
        document[key] = value;
    // Extra members are copied last, so one with the same name as a result's member would replace
    // it.
    for (const auto& [key, value] : extra.items())
        document[key] = value;
    write_json_document(out, document);
}

// The slices of a fit over time as a JSON member.
Json over_time_members(const engine::OverTimeResult& r) {
    Json slices = Json::array();
    // Index j means the same slice in all of these arrays. The two differences are in the order
    // trajectory_table calls xz, yz.
    for (std::size_t j = 0; j < r.time.size(); ++j)
        slices.push_back({{"time_ns", json_number(r.time[j])},
                          {"times", r.slice_times[j]},
                          {"differences", json_numbers({r.differences[j][0], r.differences[j][1]})},
                          {"uncertainties", json_numbers({r.difference_sigma[j][0], r.difference_sigma[j][1]})},
                          {"rms", json_number(r.slice_rms[j])}});
    return {{"slices", std::move(slices)}};
}

}  // namespace

Json fit_json(const engine::FitResult& r) {
    Json parameters = Json::object();
    // Each parameter becomes a member under its own name, so names must be unique. at_bound is
    // cast because an element of a vector<bool> is a proxy.
    for (std::size_t i = 0; i < r.names.size(); ++i)
        parameters[r.names[i]] = {{"value", json_number(r.values[i])},
                                  {"unit", r.units[i]},
                                  {"uncertainty", json_number(r.uncertainties[i])},
                                  {"ci95", json_numbers({r.ci95[i][0], r.ci95[i][1]})},
                                  {"start", json_number(r.start[i])},
                                  {"bounds", json_numbers({r.bounds[i][0], r.bounds[i][1]})},
                                  {"at_bound", static_cast<bool>(r.at_bound[i])}};
    Json matrix = Json::array();
    for (const std::vector<double>& row : r.correlation)
        matrix.push_back(json_numbers(row));
    // The correlation carries its own list of names, which gives the order of the matrix's rows
    // and columns; the members of "parameters" need not be read in that order.
    return {{"status", engine::status_name(r.status)},
            {"status_detail", r.status_detail},
            {"undetermined", r.undetermined},
            {"warnings", r.warnings},
            {"parameters", std::move(parameters)},
            {"correlation", {{"names", r.names}, {"matrix", std::move(matrix)}}},
            {"rmsd", json_number(r.rmsd)},
            {"points", r.points},
            {"degrees_of_freedom", r.dof},
            {"t_quantile", json_number(r.t_quantile)},
            {"scale", json_number(r.scale)},
            {"baseline", json_numbers(r.baseline)},
            {"spectra", spectra_json(r.spectra)},
            {"populations", populations_json(r.populations)},
            {"interpolated", r.interpolated},
            {"orientations", r.orientations},
            {"evaluations", r.evaluations},
            {"coarse_evaluations", r.coarse_evaluations},
            {"seconds", json_number(r.seconds)},
            {"field", json_numbers(r.field)},
            {"data", json_numbers(r.data)},
            {"fit", json_numbers(r.fit)},
            {"residual", json_numbers(r.residual)},
            {"masked", flags(r.masked)}};
}

// Rounds v to the decimal place of the second significant digit of u, so a value shows no more
// digits than its uncertainty supports.
std::string to_uncertainty(double v, double u) {
    if (!std::isfinite(v))
        return "nan";
    // A zero, negative or non-finite uncertainty has no usable logarithm, and converting the
    // outcome to int would be undefined, so the value gets the short general form. Written as a
    // negated test so that NaN lands here too.
    if (!(std::isfinite(u) && u > 0.0))
        return format_short(v);
    // For u = 0.0056 the logarithm is about -2.25, its floor -3, so 4 decimals: 0.12346 becomes
    // 0.1235. For u = 250 the floor is 2, giving -1, which the clamp raises to 0, so the value is
    // printed as a whole number.
    const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(u))), 0, 17);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

namespace {

// The choices need their brackets, since + binds tighter than ?: and would otherwise become part
// of the condition.
std::string kinetics_title(const engine::KineticFit& k) {
    return std::string("kinetics: ") +
           (k.kinetics.model == engine::Kinetics::Model::zero_field ? "zero-field" : "high-field") +
           " model fitted to the " + k.fitted_to + " (" + (k.fitted_to == "map" ? "every parameter above refitted "
                                                                                    "with it; "
                                                                                  : "") +
           "ratios relative, normalised to sum 1: the scale absorbs the norm)";
}

// The order must match the index of ratios, ratio_sigma and ratio_ci95. The same names serve the
// text, CSV and JSON forms.
const char* const kRatioNames[] = {"px", "py", "pz"};

// The ratios as rows of a result's parameter table (value, uncertainty, ci95,
// unit ""), their correlations NaN.
engine::FitResult with_ratios(engine::FitResult r, const engine::KineticFit& k) {
    const double nan = std::nan("");
    // Taken before the loop lengthens names, as the matrix is sized from the old count. Four
    // parameters give a 7 x 7 matrix, and an empty result a 3 x 3 one, all NaN.
    const std::size_t n = r.names.size();
    for (std::size_t i = 0; i < 3; ++i) {
        r.names.push_back(kRatioNames[i]);
        r.units.push_back("");
        r.values.push_back(k.ratios[i]);
        r.uncertainties.push_back(k.ratio_sigma[i]);
        r.ci95.push_back(k.ratio_ci95[i]);
        // The ratios come here without a start or bounds, but the arrays must keep the length of
        // names, so NaN fills the places.
        r.start.push_back(nan);
        r.bounds.push_back({nan, nan});
        r.at_bound.push_back(false);
    }
    // The old rows are widened, then three full rows are added below. The correlations already
    // there stay in the upper left corner.
    for (std::vector<double>& row : r.correlation)
        row.resize(n + 3, nan);
    r.correlation.resize(n + 3, std::vector<double>(n + 3, nan));
    return r;
}

// The prefix is repeated on each of the three lines, so that in CSV all of them stay comments. The
// status is the kinetic fit's own, not that of the shared parameters.
void write_text_kinetics(std::ostream& out, const engine::KineticFit& k, const char* prefix) {
    out << prefix << kinetics_title(k) << '\n' << prefix << status_line(k.fit) << '\n';
    out << prefix << "chi2 = " << six(k.chi2) << " over " << k.fit.points << " points (" << k.fit.dof
        << " degrees of freedom), rmsd = " << six(k.fit.rmsd) << ", scale = " << six(k.scale) << " +- "
        << six(k.scale_sigma) << ", " << k.fit.evaluations << " evaluations, " << six(k.fit.seconds) << " s\n";
}

}  // namespace

Json kinetics_json(const engine::KineticFit& k) {
    Json core = fit_json(k.fit);
    Json out = Json::object();
    // Only these members are taken over; the curves, spectra and populations of the inner fit are
    // dropped. Each key must be spelt as in fit_json. The scale is left out because it is set
    // below, together with its uncertainty.
    for (const char* key : {"status", "status_detail", "undetermined", "parameters", "correlation", "rmsd", "points",
                            "degrees_of_freedom", "t_quantile", "evaluations", "seconds"})
        out[key] = core[key];
    out["model"] = k.kinetics.model == engine::Kinetics::Model::zero_field ? "zero-field" : "high-field";
    out["fitted_to"] = k.fitted_to;
    out["chi2"] = json_number(k.chi2);
    Json ratios = Json::object();
    for (std::size_t i = 0; i < 3; ++i)
        ratios[kRatioNames[i]] = {{"value", json_number(k.ratios[i])},
                                  {"uncertainty", json_number(k.ratio_sigma[i])},
                                  {"ci95", json_pair(k.ratio_ci95[i])}};
    out["ratios"] = std::move(ratios);
    out["scale"] = {{"value", json_number(k.scale)}, {"uncertainty", json_number(k.scale_sigma)}};
    out["note"] = "ratios relative, normalised to sum 1; the scale absorbs the norm";
    Json model = Json::array();
    // One pair per entry, in the same xz, yz order as the model columns of trajectory_table.
    for (const auto& d : k.model)
        model.push_back(json_pair(d));
    out["model_differences"] = std::move(model);
    return out;
}

// A null kinetics means no kinetic fit was made, and nothing about one is then written. JSON and
// CSV with kinetics each return early, as they merge the kinetic part into their one document or
// table.
void write_over_time_report(std::ostream& out, const engine::OverTimeResult& r, Format format, const Header& h,
                            const engine::KineticFit* kinetics) {
    if (format == Format::json) {
        Json members = over_time_members(r);
        if (kinetics)
            members["kinetics"] = kinetics_json(*kinetics);
        write_json_report(out, r.shared, h, members);
        return;
    }
    // A second table after the first would have a different number of columns, so the kinetic rows
    // are merged into one result before it is written.
    if (format == Format::csv && kinetics) {
        // One parameter table: the shared parameters, the kinetic ones, the ratios.
        engine::FitResult all = r.shared;
        const engine::FitResult k = with_ratios(kinetics->fit, *kinetics);
        // Both counts are fixed before the loop below adds to all.names; the padding depends on
        // the original n.
        const std::size_t n = all.names.size(), m = k.names.size();
        const double nan = std::nan("");
        // No correlations between shared and kinetic parameters are given, so those places are
        // NaN. With 3 shared parameters, 2 kinetic ones and the 3 ratios, n is 3, m is 5 and the
        // matrix becomes 8 x 8.
        for (std::vector<double>& row : all.correlation)
            row.resize(n + m, nan);
        for (std::size_t i = 0; i < m; ++i) {
            // The prefix keeps a kinetic parameter apart from a shared one of the same name.
            all.names.push_back("kinetics." + k.names[i]);
            all.units.push_back(k.units[i]);
            all.values.push_back(k.values[i]);
            all.uncertainties.push_back(k.uncertainties[i]);
            all.ci95.push_back(k.ci95[i]);
            all.start.push_back(k.start[i]);
            all.bounds.push_back(k.bounds[i]);
            all.at_bound.push_back(k.at_bound[i]);
            // The first n places, against the shared parameters, are NaN; the kinetic fit's own
            // row of m entries follows, which brings the row to the full width.
            std::vector<double> row(n, nan);
            row.insert(row.end(), k.correlation[i].begin(), k.correlation[i].end());
            all.correlation.push_back(std::move(row));
        }
        // Written before the report because comment lines belong above the table; after it they
        // would follow the data rows.
        write_text_kinetics(out, *kinetics, "# ");
        write_fit_report(out, all, format, h);
        return;
    }
    write_fit_report(out, r.shared, format, h);
    const char* prefix = format == Format::csv ? "# " : "";
    out << prefix << r.time.size() << " time slices, each with its population differences and baseline solved "
        << "linearly (the trajectories are in the populations table)\n";
    // Only the text format gets here with kinetics, so the lines need no prefix.
    if (kinetics) {
        write_text_kinetics(out, *kinetics, "");
        write_text_parameters(out, kinetics->fit);
        // Starting from an empty result gives a table of the three ratios alone. Their
        // correlations are all NaN, so the matrix is suppressed.
        write_text_parameters(out, with_ratios(engine::FitResult{}, *kinetics), false);
    }
}

Table trajectory_table(const engine::OverTimeResult& r, const engine::KineticFit* kinetics) {
    Table t{{"time_ns", "difference_xz", "difference_xz_sigma", "difference_yz", "difference_yz_sigma", "times",
             "rms"},
            {}};
    // The heading grows under the same test as each row below, which keeps their widths equal.
    if (kinetics)
        t.columns.insert(t.columns.end(), {"model_xz", "model_yz"});
    for (std::size_t j = 0; j < r.time.size(); ++j) {
        t.rows.push_back({cell(r.time[j]), cell(r.differences[j][0]), cell(r.difference_sigma[j][0]),
                          cell(r.differences[j][1]), cell(r.difference_sigma[j][1]), cell(r.slice_times[j]),
                          cell(r.slice_rms[j])});
        // The model must have an entry for each time slice, as it is read at the slice's index.
        if (kinetics)
            t.rows.back().insert(t.rows.back().end(), {cell(kinetics->model[j][0]), cell(kinetics->model[j][1])});
    }
    return t;
}

// The one entry point for a plain fit, also used for the shared part of a fit over time in text
// and CSV.
void write_fit_report(std::ostream& out, const engine::FitResult& r, Format format, const Header& h) {
    switch (format) {
    case Format::text:
        write_text_report(out, r, h);
        break;
    case Format::csv:
        write_csv_report(out, r, h);
        break;
    case Format::json:
        write_json_report(out, r, h);
        break;
    }
}

// Works on its own copy, so the caller's result keeps its units. Apply it once: parameters are
// recognised by their unit's name, but the field axes are converted on every call.
engine::FitResult in_units(engine::FitResult r, FieldUnit unit, ZfsStyle zfs) {
    for (double& b : r.field)
        b = in_unit(b, unit);
    for (engine::SpectrumFit& s : r.spectra)
        for (double& b : s.field)
            b = in_unit(b, unit);
    const std::string zfs_unit = zfs.first;
    // Parameters come in cm^-1. Dividing by cm^-1 per MHz gives MHz, and a further 1e-3 gives GHz:
    // 1 cm^-1 is about 29979 MHz or 29.979 GHz. For cm-1 the factor is computed but not used.
    const double per_zfs_unit = zfs_unit == "MHz" ? 1.0 / zfs.cm1_per_mhz : 1e-3 / zfs.cm1_per_mhz;
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        double factor = 1.0;
        // Parameters in other units keep a factor of 1. For a field unit the factor is one over
        // its size in gauss, so with mT, which is 10 G, a width of 25 G becomes 2.5 mT.
        if (r.units[i] == kGauss.name) {
            r.units[i] = unit.name;
            factor = 1.0 / unit.gauss;
        } else if (r.units[i] == "cm^-1" && zfs_unit != "cm-1") {
            r.units[i] = zfs_unit;
            factor = per_zfs_unit;
        }
        // Everything that shares the parameter's unit must be scaled together, or value, interval
        // and bounds would disagree. Correlations have no unit and stay as they are; NaN entries
        // remain NaN.
        for (double* v : {&r.values[i], &r.uncertainties[i], &r.start[i], &r.ci95[i][0], &r.ci95[i][1],
                          &r.bounds[i][0], &r.bounds[i][1]})
            *v *= factor;
    }
    // The mirror's D and E are not among the named parameters, so the loop above misses them. Its
    // normalised populations have no unit and are not touched.
    if (zfs_unit != "cm-1") {
        r.populations.mirror_D *= per_zfs_unit;
        r.populations.mirror_E *= per_zfs_unit;
        r.populations.mirror_unit = zfs_unit;
    }
    return r;
}

// The unit only names the first column; the field values are written as stored, so the result must
// already have been through in_units with the same unit.
Table fit_curve_table(const engine::FitResult& r, FieldUnit unit) {
    Table t{{with_unit("field", unit), "data", "fit", "residual", "masked"}, {}};
    // With one spectrum or none the result's own curves are used, and there is no spectrum column.
    if (r.spectra.size() < 2) {
        t.rows.reserve(r.field.size());
        for (std::size_t i = 0; i < r.field.size(); ++i)
            t.rows.push_back({cell(r.field[i]), cell(r.data[i]), cell(r.fit[i]), cell(r.residual[i]),
                              cell(r.masked[i] ? 1 : 0)});
        return t;
    }
    // With several spectra their points are listed one spectrum after another, and the added
    // column, counted from 1, tells which one a row belongs to.
    t.columns.push_back("spectrum");
    for (std::size_t k = 0; k < r.spectra.size(); ++k) {
        const engine::SpectrumFit& s = r.spectra[k];
        for (std::size_t i = 0; i < s.field.size(); ++i)
            t.rows.push_back({cell(s.field[i]), cell(s.data[i]), cell(s.fit[i]), cell(s.residual[i]),
                              cell(s.masked[i] ? 1 : 0), cell(static_cast<long>(k + 1))});
    }
    return t;
}

}  // namespace io
