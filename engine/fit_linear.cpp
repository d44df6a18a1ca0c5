// fit_linear.cpp: least squares over a fit's linear columns, with Eigen.
#include "fit_linear.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <Eigen/Dense>

namespace engine {
namespace {

// Relative size of a pivot below which a column counts as dependent.
constexpr double kRankTolerance = 1e-10;
// Bounds the subset search in solve_linear: n constrained columns give 2^n - 1 further solves, so
// 8 means at most 255 QR factorisations per call.
constexpr std::size_t kMostConstrained = 8;

double sum_of_squares(const std::vector<double>& y, const std::vector<double>& fit) {
    double s = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double r = y[i] - fit[i];
        s += r * r;
    }
    return s;
}

// The free least-squares solution over the columns marked in `use`; the
// others get 0.
LinearSolution solve_free(const std::vector<LinearColumn>& columns, const std::vector<bool>& use,
                          const std::vector<double>& y) {
    // Works in three steps: pick the usable columns, solve with each scaled to unit length, then
    // put the coefficients back in the caller's units and column order.
    const Eigen::Index n = static_cast<Eigen::Index>(y.size());
    std::vector<std::size_t> chosen;
    std::vector<double> norm;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (!use[j])
            continue;
        double s = 0.0;
        for (const double v : columns[j].values)
            s += v * v;
        // A column that is all zero or holds a NaN or infinity is left out, since dividing by its
        // norm would spread NaN through the whole solve. Its coefficient stays 0.
        if (s > 0.0 && std::isfinite(s)) {
            chosen.push_back(j);
            norm.push_back(std::sqrt(s));
        }
    }
    LinearSolution out;
    out.coefficients.assign(columns.size(), 0.0);
    out.held_at_zero.assign(columns.size(), false);
    if (!chosen.empty()) {
        Eigen::MatrixXd a(n, static_cast<Eigen::Index>(chosen.size()));
        // Unit-length columns let the rank test see dependence rather than units, as when t^3
        // stands beside a constant. The column (3, 4) has norm 5 and enters as (0.6, 0.8); for y =
        // (6, 8) the solver gives 10, and 10 / 5 restores the coefficient 2.
        for (std::size_t c = 0; c < chosen.size(); ++c)
            for (Eigen::Index i = 0; i < n; ++i)
                a(i, static_cast<Eigen::Index>(c)) = columns[chosen[c]].values[static_cast<std::size_t>(i)] / norm[c];
        const Eigen::Map<const Eigen::VectorXd> b(y.data(), n);
        Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
        qr.setThreshold(kRankTolerance);
        const Eigen::VectorXd x = qr.solve(b);
        out.rank = static_cast<long>(qr.rank());
        for (std::size_t c = 0; c < chosen.size(); ++c)
            out.coefficients[chosen[c]] = x(static_cast<Eigen::Index>(c)) / norm[c];
    }
    // Taken from the unscaled columns, so it also holds when no column was usable: the fit is then
    // zero and ssr is the sum of y squared.
    out.ssr = sum_of_squares(y, combine(columns, out.coefficients, y.size()));
    return out;
}

// Zero passes, so a column held at 0 cannot make a solution infeasible.
bool feasible(const std::vector<LinearColumn>& columns, const LinearSolution& s) {
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (columns[j].non_negative && s.coefficients[j] < 0.0)
            return false;
    return true;
}

}  // namespace

LinearSolution solve_linear(const std::vector<LinearColumn>& columns, const std::vector<double>& y) {
    for (const LinearColumn& c : columns)
        if (c.values.size() != y.size())
            throw std::invalid_argument("solve_linear: a column's length differs from the data's");
    std::vector<bool> use(columns.size(), true);
    // Constraints can only raise the ssr, so a free solution that already meets them is the
    // optimum and the search is skipped.
    LinearSolution best = solve_free(columns, use, y);
    if (feasible(columns, best))
        return best;
    // Some non-negative column wants a negative coefficient: the optimum
    // holds a subset of them at 0. Try every subset.
    std::vector<std::size_t> constrained;
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (columns[j].non_negative)
            constrained.push_back(j);
    if (constrained.size() > kMostConstrained)
        throw std::invalid_argument("solve_linear: more than 8 non-negative columns");
    // The free solution broke a constraint, so its lower ssr must not compete with the feasible
    // candidates.
    best.ssr = std::numeric_limits<double>::infinity();
    // Bit k of held switches off constrained[k]; 0 is skipped because it is the free solve above.
    // With constrained = {0, 2}, held = 2 keeps column 0 and drops column 2. The last mask drops
    // all of them, which is feasible.
    for (unsigned long held = 1; held < (1ul << constrained.size()); ++held) {
        for (std::size_t k = 0; k < constrained.size(); ++k)
            use[constrained[k]] = !(held & (1ul << k));
        LinearSolution s = solve_free(columns, use, y);
        // Written as a negated less-than so that a NaN ssr is rejected too; on a tie the earlier
        // subset stays.
        if (!feasible(columns, s) || !(s.ssr < best.ssr))
            continue;
        // Marks only columns dropped by the mask. One that solve_free left out for its norm has
        // coefficient 0 without this flag.
        for (std::size_t k = 0; k < constrained.size(); ++k)
            s.held_at_zero[constrained[k]] = !use[constrained[k]];
        best = s;
    }
    return best;
}

// Order 2 gives 1, t and t^2, free to take either sign; a negative order gives no columns.
std::vector<LinearColumn> baseline_columns(const std::vector<double>& t, int order) {
    std::vector<LinearColumn> out;
    for (int j = 0; j <= order; ++j) {
        LinearColumn c{"baseline t^" + std::to_string(j), std::vector<double>(t.size()), false};
        for (std::size_t i = 0; i < t.size(); ++i)
            c.values[i] = j == 0 ? 1.0 : std::pow(t[i], j);
        out.push_back(c);
    }
    return out;
}

std::vector<double> combine(const std::vector<LinearColumn>& columns, const std::vector<double>& c,
                            std::size_t points) {
    std::vector<double> out(points, 0.0);
    // Skipping zero coefficients matters beyond speed: 0 times NaN is NaN, so a column solve_free
    // rejected would otherwise spoil the sum.
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (c[j] != 0.0)
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] += c[j] * columns[j].values[i];
    return out;
}

// Each C[i] is one unknown's column over the points, all of equal length, and G holds their dot
// products. A single column (3, 4) gives G = 25 and the result 0.04.
std::vector<std::vector<double>> inverse_normal(const std::vector<std::vector<double>>& C) {
    const Eigen::Index n = static_cast<Eigen::Index>(C.size());
    Eigen::MatrixXd G(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < C[static_cast<std::size_t>(i)].size(); ++k)
                sum += C[static_cast<std::size_t>(i)][k] * C[static_cast<std::size_t>(j)][k];
            G(i, j) = sum;
        }
    // Cholesky needs a positive definite G. When it fails, as with dependent columns, the empty
    // result is the signal callers must test before indexing.
    const Eigen::LLT<Eigen::MatrixXd> llt(G);
    if (llt.info() != Eigen::Success)
        return {};
    const Eigen::MatrixXd inverse = llt.solve(Eigen::MatrixXd::Identity(n, n));
    std::vector<std::vector<double>> out(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j)
            out[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = inverse(i, j);
    return out;
}

}  // namespace engine
