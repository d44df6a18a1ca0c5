// fit_problem.cpp: the model of a fit at a point, on the data's points, with
// its linear unknowns.
#include "fit_problem.h"

#include <algorithm>
#include <cmath>

#include "broadening.h"
#include "parallel.h"
#include "strain.h"

namespace engine {
namespace {

// The smoothed stages' grid: a quarter of the coarse one's vertices, at least 15.
constexpr long kRoughDivisor = 4;
constexpr long kRoughOrientationsMin = 15;

// One line per exact resonance at the direction, on the grid's fields: a
// spectrum for each population set.
std::vector<std::vector<double>> crystal_spectra(const Exports& lib, const PowderInput& in, const Direction& n,
                                                 const std::vector<double>& field,
                                                 const std::vector<Populations>& sets) {
    const double reach = std::min(line_reach(in.line, in.line.gaussian_fwhm), in.sweep.bmax - in.sweep.bmin);
    Sweep search = in.sweep;
    search.bmin = std::max(0.0, in.sweep.bmin - reach);
    search.bmax = in.sweep.bmax + reach;
    std::vector<ExactResonance> found;
    for (const auto& pair : kPairs)
        exact_resonances(lib, in.triplet, n, search, pair[0], pair[1], in.model, false, found);
    const bool strained = in.strain.D > 0.0 || in.strain.E > 0.0;
    const double base = in.line.kind == LineShape::Kind::lorentzian ? 0.0 : in.line.gaussian_fwhm;
    std::vector<std::vector<double>> spectra;
    SignalModel model = in.model;
    for (const Populations& set : sets) {
        model.populations = set;
        std::vector<Stick> sticks;
        for (ExactResonance r : found) {
            apply_populations(r, model);
            const double width = strained ? strain_width(r.detail, base, in.strain) : base;
            if (std::isfinite(width) && width <= kMaxLineWidth)
                sticks.push_back({r.detail.field, r.signal(in.mode), width});
        }
        spectra.push_back(broaden(sticks, field.front(), field.back(), static_cast<long>(field.size()), in.line, 1));
    }
    return spectra;
}

// The sets of a basis (a triplet's Populations or a pair's): the model's
// own, fitted by a scale; or, with basis.population_names set, one set per
// population but the reference, each holding that population alone.
template <class Set>
void add_sets(TripletBasis& basis, const Set& own, bool linear_populations, int reference, std::vector<Set>& sets) {
    if (!linear_populations) {
        sets = {own};
        basis.names = {"scale"};
        return;
    }
    basis.non_negative = false;
    const std::vector<std::string>& names = basis.population_names;
    for (int j = 0; j < static_cast<int>(names.size()); ++j) {
        if (j == reference)
            continue;
        Set single;
        single.kind = own.kind;
        single.p[j] = 1.0;
        sets.push_back(single);
        basis.names.push_back(names[static_cast<std::size_t>(j)] + "-" + names[static_cast<std::size_t>(reference)]);
        basis.column_population.push_back(j);
    }
}

// The single-population sets whose spectra are the basis of linearly
// fitted populations: all but the reference, whose spectrum is minus the sum
// of the others' (equal populations give no signal). Zero-field: Px and Py
// against Pz; high-field: P1 and P3 against the middle level P2, so that the
// coefficients are the polarisations of the two allowed lines.
TripletBasis triplet_basis(const ModelPoint& start, bool linear_populations) {
    TripletBasis basis;
    const Populations& own = start.powder.model.populations;
    const bool zero_field = own.kind == Populations::Kind::zero_field;
    if (linear_populations) {
        basis.kind = zero_field ? "zero-field" : "high-field";
        basis.population_names = {zero_field ? "Px" : "P1", zero_field ? "Py" : "P2", zero_field ? "Pz" : "P3"};
    }
    add_sets(basis, own, linear_populations, zero_field ? 2 : 1, basis.sets);
    return basis;
}

// The pair's basis likewise. Nine level populations all equal give no
// signal, so the eight above the lowest are fitted as differences from it.
// Five equal quintet populations give none where the quintet states are
// eigenstates (J >> D and the Zeeman term >> D_Q) and little elsewhere: the
// four are fitted as differences from P2 (m = +2), exactly so when P2 is 0,
// as it is for pairs born from the singlet.
TripletBasis pair_basis(const PairPopulations& own, bool linear_populations) {
    TripletBasis basis;
    const bool quintet = own.kind == PairPopulations::Kind::quintet;
    if (linear_populations) {
        basis.kind = quintet ? "quintet" : "levels";
        for (int j = 0; j < (quintet ? 5 : 9); ++j)
            basis.population_names.push_back("P" + std::to_string(quintet ? 2 - j : j + 1));
    }
    add_sets(basis, own, linear_populations, 0, basis.pair_sets);
    return basis;
}

// The pair's powder input of a model's spectrum input (its window, line,
// mode, points, constants and threads) with populations of the kind fitted,
// on a grid of `orientations`.
TripletPairPowderInput pair_input(const PowderInput& in, const TripletPair& pair, const PairPopulations& populations,
                                  long orientations) {
    TripletPairPowderInput out{};
    out.pair = pair;
    out.model.populations = populations;
    out.model.constants = in.model.constants;
    out.model.field_factor = in.model.field_factor;
    out.sweep = in.sweep;
    out.orientations = orientations;
    out.mode = in.mode;
    out.line = in.line;
    out.points = in.points;
    out.threads = in.threads;
    return out;
}

double sum_of_squares(const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v)
        s += x * x;
    return s;
}

// Column names carry the spectrum's number when there are several.
std::string numbered(const std::string& name, std::size_t k, std::size_t spectra) {
    return spectra > 1 ? name + "[" + std::to_string(k + 1) + "]" : name;
}

FitDataset dataset_of(const FitSpectrum& s, const FitInput& in, std::size_t k, std::size_t spectra) {
    FitDataset d;
    d.name = s.name;
    d.settings = s.settings;
    d.window = window_of(s.field, s.settings.sweep.bmin, s.settings.sweep.bmax, in.mask, spectra > 1 ? s.name : "");
    const std::size_t first = static_cast<std::size_t>(d.window.first);
    d.bmin = s.field[first];
    d.bmax = s.field[first + static_cast<std::size_t>(d.window.count) - 1];
    for (long i = 0; i < d.window.count; ++i) {
        const double b = s.field[first + static_cast<std::size_t>(i)];
        d.field.push_back(b);
        d.data.push_back(s.intensity[first + static_cast<std::size_t>(i)]);
        if (!d.window.masked[static_cast<std::size_t>(i)]) {
            d.y.push_back(d.data.back());
            d.t.push_back(2.0 * (b - d.bmin) / (d.bmax - d.bmin) - 1.0);
        }
    }
    d.baseline = baseline_columns(d.t, in.baseline);
    for (LinearColumn& c : d.baseline)
        c.name = numbered(c.name, k, spectra);
    const double norm = sum_of_squares(d.y);
    d.y_norm = norm > 0.0 ? norm : 1.0;
    const long points = s.settings.points;
    for (long j = 0; j < points; ++j)
        d.sim_field.push_back(d.bmin + (d.bmax - d.bmin) * static_cast<double>(j) / static_cast<double>(points - 1));
    return d;
}

}  // namespace

Window window_of(const FitInput& in) {
    return window_of(in.field, in.model.sweep.bmin, in.model.sweep.bmax, in.mask);
}

std::vector<FitSpectrum> fit_spectra(const FitInput& in) {
    std::vector<FitSpectrum> all{{in.name, settings_of(in.model), in.field, in.intensity}};
    all.insert(all.end(), in.more.begin(), in.more.end());
    return all;
}

Window window_of(const std::vector<double>& f, double bmin, double bmax, const std::vector<FieldRange>& mask,
                 const std::string& name) {
    Window w;
    long last = -1;
    w.first = -1;
    for (long i = 0; i < static_cast<long>(f.size()); ++i)
        if (f[static_cast<std::size_t>(i)] >= bmin && f[static_cast<std::size_t>(i)] <= bmax) {
            if (w.first < 0)
                w.first = i;
            last = i;
        }
    w.count = w.first < 0 ? 0 : last - w.first + 1;
    if (w.count < 2)
        throw InputError("--bmin, --bmax: the window " + format_number(bmin) + " to " + format_number(bmax) +
                         " G holds " + std::to_string(w.count) + " of " + (name.empty() ? "the data's" : name + "'s") +
                         " points; a fit needs more");
    w.masked.assign(static_cast<std::size_t>(w.count), false);
    for (long i = 0; i < w.count; ++i) {
        const double b = f[static_cast<std::size_t>(w.first + i)];
        for (const FieldRange& r : mask)
            if (b >= r.from && b <= r.to)
                w.masked[static_cast<std::size_t>(i)] = true;
        if (!w.masked[static_cast<std::size_t>(i)])
            ++w.used;
    }
    // Equally spaced within 1e-6 of the window's width: dlltesmaro's case.
    const double a = f[static_cast<std::size_t>(w.first)], z = f[static_cast<std::size_t>(last)];
    for (long i = 0; i < w.count; ++i) {
        const double ideal = a + (z - a) * static_cast<double>(i) / static_cast<double>(w.count - 1);
        if (std::fabs(f[static_cast<std::size_t>(w.first + i)] - ideal) > 1e-6 * (z - a))
            w.equally_spaced = false;
    }
    return w;
}

// At least one degree of freedom beyond the parameters and the linear unknowns.
void check_enough_points(const Window& w, std::size_t parameters, std::size_t linear, bool masked) {
    const long needed = static_cast<long>(parameters + linear) + 1;
    if (w.used < needed)
        throw InputError(std::string(masked ? "--mask: " : "DATA: ") + count_of(w.used, "point") +
                         (w.used == 1 ? " is" : " are") + " left to fit, fewer than " + std::to_string(needed) +
                         " (the parameters, the linear unknowns (scale or populations, baseline), and one more)");
}

std::size_t model_unknowns(const FitInput& in, const ParameterTable& table) {
    if (!table.linear_populations)
        return 1;
    if (!in.triplet_pair)
        return 2;
    return in.pair_populations.kind == PairPopulations::Kind::quintet ? 4 : 8;
}

std::size_t linear_unknowns(const FitInput& in, const ParameterTable& table) {
    return model_unknowns(in, table) + static_cast<std::size_t>(in.baseline + 1);
}

std::vector<double> onto_data(const Exports& lib, const std::vector<double>& sim, double bmin, double bmax,
                              const std::vector<double>& field, const Window& w) {
    const std::size_t n = sim.size(), m = static_cast<std::size_t>(w.count);
    if (w.equally_spaced) {
        if (n == m)
            return sim;
        std::vector<double> out(m);
        lib.dlltesmaro(static_cast<int32_t>(n), static_cast<int32_t>(m), sim.data(), out.data());
        return out;
    }
    // Not equally spaced: linear interpolation at each data field.
    std::vector<double> out(m);
    const double spacing = (bmax - bmin) / static_cast<double>(n - 1);
    for (std::size_t i = 0; i < m; ++i) {
        const double u = (field[i] - bmin) / spacing;
        const std::size_t k = std::min(n - 2, static_cast<std::size_t>(std::max(0.0, u)));
        const double t = std::clamp(u - static_cast<double>(k), 0.0, 1.0);
        out[i] = sim[k] * (1.0 - t) + sim[k + 1] * t;
    }
    return out;
}

std::vector<double> FitDataset::used(const std::vector<double>& all) const {
    std::vector<double> out;
    out.reserve(y.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!window.masked[i])
            out.push_back(all[i]);
    return out;
}

// The weights are renormalised where the kernel reaches past the window's ends.
std::vector<double> FitDataset::smooth(const std::vector<double>& a) const {
    const long n = static_cast<long>(a.size()), reach = static_cast<long>(kernel.size()) - 1;
    std::vector<double> out(a.size());
    for (long i = 0; i < n; ++i) {
        double sum = 0.0, weight = 0.0;
        for (long k = std::max(-reach, -i); k <= std::min(reach, n - 1 - i); ++k) {
            const double w = kernel[static_cast<std::size_t>(k < 0 ? -k : k)];
            sum += w * a[static_cast<std::size_t>(i + k)];
            weight += w;
        }
        out[static_cast<std::size_t>(i)] = sum / weight;
    }
    return out;
}

Problem::Problem(const Exports& lib, const FitInput& in, const Progress& progress)
    : lib_(lib), in_(in), progress_(progress) {
    table_ = parameter_table(in);
    start_ = start_point(in);
    basis_ = in.triplet_pair ? pair_basis(in.pair_populations, table_.linear_populations)
                             : triplet_basis(start_, table_.linear_populations);
    const std::vector<FitSpectrum> spectra = fit_spectra(in);
    for (std::size_t k = 0; k < spectra.size(); ++k) {
        datasets_.push_back(dataset_of(spectra[k], in, k, spectra.size()));
        const FitDataset& d = datasets_.back();
        check_enough_points(d.window, table_.size(), linear_unknowns(in, table_) + in.added.size(),
                            !in.mask.empty());
        if (lib.dlltesmaro == nullptr && d.window.equally_spaced && d.settings.points != d.window.count)
            throw InputError("fit: the resampler dlltesmaro is not loaded");
    }
    if (!in.single_crystal) {
        const long coarse = in.coarse_orientations > 0 ? in.coarse_orientations
                                                       : std::min(in.model.orientations, 200L);
        // A pair's spectrum on a grid that rough is far from its own (its
        // lines are followed over fewer triangles): its smoothed stages
        // keep the coarse grid.
        fine_count_ = in.model.orientations;
        coarse_count_ = coarse;
        rough_count_ = in.triplet_pair ? coarse : std::max(kRoughOrientationsMin, coarse / kRoughDivisor);
        fine_grid_ = octant_grid(fine_count_);
        coarse_grid_ = coarse == fine_count_ ? fine_grid_ : octant_grid(coarse);
        rough_grid_ = rough_count_ == coarse ? coarse_grid_ : octant_grid(rough_count_);
    }
}

void Problem::count_evaluation(bool coarse) {
    if (progress_.cancelled())
        throw Cancelled();
    ++evaluations;
    if (coarse)
        ++coarse_evaluations;
    progress_(std::min(evaluations, budget), budget);
}

std::vector<LinearColumn> Problem::model_columns(const ModelPoint& point, bool coarse, std::size_t di) {
    count_evaluation(coarse);
    return columns_of(point, coarse, di, in_.model.threads);
}

// Spectra fitted together are computed side by side, the threads shared
// among them: each spectrum's result is the same for any thread count.
std::vector<std::vector<LinearColumn>> Problem::all_model_columns(const ModelPoint& point, bool coarse) {
    const std::size_t n = datasets_.size();
    for (std::size_t di = 0; di < n; ++di)
        count_evaluation(coarse);
    std::vector<std::vector<LinearColumn>> out(n);
    const int threads = std::max(1, in_.model.threads);
    const int each = std::max(1, threads / static_cast<int>(n));
    parallel_blocks(n == 1 ? 1 : std::min(threads, static_cast<int>(n)), static_cast<long>(n), [&](long di) {
        const std::size_t k = static_cast<std::size_t>(di);
        out[k] = columns_of(point, coarse, k, n == 1 ? threads : each);
    });
    return out;
}

std::vector<LinearColumn> Problem::columns_of(const ModelPoint& point, bool coarse, std::size_t di, int threads) {
    const FitDataset& d = datasets_[di];
    // The model of this spectrum, over its window shifted by the field
    // offset: S(B - offset) at B.
    const ModelPoint own = point.in_spectrum(di);
    PowderInput in = own.powder;
    SpectrumSettings settings = d.settings;
    settings.sweep.bmin = d.bmin - own.field_offset;
    settings.sweep.bmax = d.bmax - own.field_offset;
    in.threads = threads;
    const Sample sample{in, own.added, {settings}};
    in = sample.spectrum_input(0);
    // The model's own populations (varied, perhaps, as parameters), or the
    // single-population basis.
    const std::vector<Populations> sets =
        table_.linear_populations ? basis_.sets : std::vector<Populations>{in.model.populations};
    std::vector<std::vector<double>> spectra;
    if (in_.single_crystal) {
        std::vector<double> field = d.sim_field;
        for (double& b : field)
            b -= own.field_offset;
        spectra = crystal_spectra(lib_, in, in_.direction, field, sets);
    } else {
        // Smoothing hides the artefacts of a rough grid; without it the
        // coarse grid must be fine enough not to bias the width.
        const bool rough = coarse && !d.kernel.empty();
        const OctantGrid& grid = !coarse ? fine_grid_ : rough ? rough_grid_ : coarse_grid_;
        if (in_.triplet_pair) {
            const long orientations = !coarse ? fine_count_ : rough ? rough_count_ : coarse_count_;
            spectra = triplet_pair_powder_sets(lib_, pair_input(in, own.pair_of(), basis_.pair_sets[0], orientations), basis_.pair_sets);
        } else {
            in.orientations = in_.model.orientations;
            spectra = powder_spectra(lib_, in, grid, sets);
        }
        // Each further species at unit weight: its weight is its column's coefficient.
        for (std::size_t c = 1; c <= own.added.size(); ++c)
            spectra.push_back(component_spectrum(lib_, sample, c, 0, grid));
    }
    std::vector<LinearColumn> columns;
    for (std::size_t k = 0; k < spectra.size(); ++k) {
        const bool species = k >= basis_.names.size();
        const std::string name = species ? own.added[k - basis_.names.size()].name : basis_.names[k];
        columns.push_back({numbered(name, di, datasets_.size()),
                           onto_data(lib_, spectra[k], d.bmin, d.bmax, d.field, d.window),
                           !species && basis_.non_negative});
    }
    return columns;
}

std::vector<Evaluation> Problem::evaluate(const ModelPoint& point, bool coarse) {
    std::vector<std::vector<LinearColumn>> all = all_model_columns(point, coarse);
    std::vector<Evaluation> out;
    for (std::size_t di = 0; di < datasets_.size(); ++di) {
        const FitDataset& d = datasets_[di];
        Evaluation e;
        e.columns = std::move(all[di]);
        e.model_columns = e.columns.size();
        const bool smoothing = !d.kernel.empty();
        for (LinearColumn& c : e.columns)
            c.values = d.used(smoothing ? d.smooth(c.values) : c.values);
        e.columns.insert(e.columns.end(), d.baseline.begin(), d.baseline.end());
        e.linear = solve_linear(e.columns, smoothing ? d.y_smooth : d.y);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<double> Problem::fitted(const ModelPoint& point, const std::vector<std::vector<double>>& c, bool coarse) {
    std::vector<std::vector<LinearColumn>> all = all_model_columns(point, coarse);
    std::vector<double> out;
    for (std::size_t di = 0; di < datasets_.size(); ++di) {
        const FitDataset& d = datasets_[di];
        std::vector<LinearColumn> columns = std::move(all[di]);
        for (LinearColumn& col : columns)
            col.values = d.used(col.values);
        columns.insert(columns.end(), d.baseline.begin(), d.baseline.end());
        const std::vector<double> f = combine(columns, c[di], d.y.size());
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

double Problem::objective(const double* u, bool coarse) {
    const std::vector<Evaluation> e = evaluate(point_at(table_.values(u)), coarse);
    double f = 0.0;
    for (std::size_t di = 0; di < datasets_.size(); ++di) {
        const FitDataset& d = datasets_[di];
        f += e[di].linear.ssr / (d.kernel.empty() ? d.y_norm : d.y_smooth_norm);
    }
    return f;
}

// Smoothing widens the basins of the sum of squares, which the global stage
// needs: a narrow line's spectrum moves out of step with the data long
// before it is far off.
void Problem::set_smoothing(double sigma) {
    for (FitDataset& d : datasets_) {
        d.kernel.clear();
        if (!(sigma > 0.0))
            continue;
        const double spacing = (d.bmax - d.bmin) / static_cast<double>(d.window.count - 1);
        const long reach = std::min(d.window.count, static_cast<long>(std::ceil(3.0 * sigma / spacing)));
        for (long k = 0; k <= reach; ++k) {
            const double x = static_cast<double>(k) * spacing / sigma;
            d.kernel.push_back(std::exp(-0.5 * x * x));
        }
        d.y_smooth = d.used(d.smooth(d.data));
        const double norm = sum_of_squares(d.y_smooth);
        d.y_smooth_norm = norm > 0.0 ? norm : 1.0;
    }
}

long Problem::used_count() const {
    long n = 0;
    for (const FitDataset& d : datasets_)
        n += static_cast<long>(d.y.size());
    return n;
}

}  // namespace engine
