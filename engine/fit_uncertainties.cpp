// fit_uncertainties.cpp: the Jacobian of a fit in all its unknowns and the
// covariance its singular value decomposition gives.
#include "fit_uncertainties.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

namespace engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A singular value below this share of the largest is taken as zero.
constexpr double kNegligible = 1e-9;
// A parameter belongs to an undetermined direction where its share of the
// direction's unit vector is at least this.
constexpr double kMember = 0.3;

// Column i of the Jacobian of the fitted curves: central differences of a
// ten-thousandth of the box, one-sided at a bound, with the linear
// coefficients held at c.
std::vector<double> parameter_column(Problem& p, const std::vector<double>& x, std::size_t i,
                                     const std::vector<std::vector<double>>& c, bool coarse) {
    const auto& b = p.parameters().rows[i].bounds;
    const double h = 1e-4 * (b[1] - b[0]);
    const double up = std::min(b[1], x[i] + h), down = std::max(b[0], x[i] - h);
    std::vector<double> at = x;
    at[i] = up;
    const std::vector<double> f_up = p.fitted(p.point_at(at), c, coarse);
    at[i] = down;
    const std::vector<double> f_down = p.fitted(p.point_at(at), c, coarse);
    std::vector<double> col(f_up.size());
    for (std::size_t k = 0; k < col.size(); ++k)
        col[k] = (f_up[k] - f_down[k]) / (up - down);
    return col;
}

// The undetermined directions among the active unknowns of the scaled
// Jacobian a: each one's members (indices into active). Empty when all are
// determined.
std::vector<std::vector<std::size_t>> undetermined_directions(const Eigen::MatrixXd& a, double s,
                                                              Eigen::JacobiSVD<Eigen::MatrixXd>& svd) {
    svd.compute(a, Eigen::ComputeFullV);
    const Eigen::VectorXd& sv = svd.singularValues();
    const double largest = sv.size() > 0 ? sv(0) : 0.0;
    std::vector<std::vector<std::size_t>> out;
    for (Eigen::Index k = 0; k < sv.size(); ++k) {
        if (sv(k) > kNegligible * largest && s < sv(k))
            continue;
        const Eigen::VectorXd v = svd.matrixV().col(k);
        std::vector<std::size_t> members;
        Eigen::Index biggest = 0;
        for (Eigen::Index j = 0; j < v.size(); ++j) {
            if (std::fabs(v(j)) >= kMember)
                members.push_back(static_cast<std::size_t>(j));
            if (std::fabs(v(j)) > std::fabs(v(biggest)))
                biggest = j;
        }
        if (members.empty())
            members.push_back(static_cast<std::size_t>(biggest));
        out.push_back(members);
    }
    return out;
}

std::string direction_name(const std::vector<std::string>& names, const std::vector<std::size_t>& members) {
    if (members.size() == 1)
        return names[members[0]];
    std::string s = "combination of ";
    for (std::size_t k = 0; k < members.size(); ++k)
        s += (k ? ", " : "") + names[members[k]];
    return s;
}

// Spectra fitted together differ in their noise: each one's rows are
// weighted by one over its own rms residual, so that each counts by its
// precision and s^2 is the weighted mean square. One spectrum is left as it is.
void weigh_datasets(const Problem& p, const std::vector<Evaluation>& evals, std::vector<Eigen::VectorXd>& columns,
                    double& ssr) {
    if (evals.size() < 2)
        return;
    ssr = 0.0;
    Eigen::Index offset = 0;
    for (std::size_t di = 0; di < evals.size(); ++di) {
        const Eigen::Index n = static_cast<Eigen::Index>(p.datasets()[di].y.size());
        const double rms = std::sqrt(evals[di].linear.ssr / static_cast<double>(n));
        const double w = rms > 0.0 ? 1.0 / rms : 1.0;
        for (Eigen::VectorXd& col : columns)
            col.segment(offset, n) *= w;
        ssr += w * w * evals[di].linear.ssr;
        offset += n;
    }
}

}  // namespace

ParameterErrors parameter_errors(Problem& p, const std::vector<double>& x, bool coarse) {
    const std::size_t n = p.size();
    const ModelPoint point = p.point_at(x);
    const std::vector<Evaluation> evals = p.evaluate(point, coarse);
    ParameterErrors out;
    out.names = p.parameters().names();
    out.values = x;

    // The Jacobian's columns in natural units, with their scales.
    std::vector<std::vector<double>> c;
    for (const Evaluation& e : evals) {
        c.push_back(e.linear.coefficients);
        out.ssr += e.linear.ssr;
    }
    const Eigen::Index rows = static_cast<Eigen::Index>(p.used_count());
    std::vector<Eigen::VectorXd> columns;
    std::vector<double> scale;
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double> col = parameter_column(p, x, i, c, coarse);
        columns.push_back(Eigen::Map<const Eigen::VectorXd>(col.data(), rows));
        scale.push_back(p.parameters().rows[i].bounds[1] - p.parameters().rows[i].bounds[0]);
    }
    Eigen::Index offset = 0;
    for (std::size_t di = 0; di < evals.size(); ++di) {
        const FitDataset& d = p.datasets()[di];
        const Evaluation& e = evals[di];
        for (std::size_t j = 0; j < e.columns.size(); ++j) {
            if (e.linear.held_at_zero[j])
                continue;
            Eigen::VectorXd col = Eigen::VectorXd::Zero(rows);
            for (std::size_t k = 0; k < d.y.size(); ++k)
                col(offset + static_cast<Eigen::Index>(k)) = e.columns[j].values[k];
            const double size = col.norm();
            out.names.push_back(e.columns[j].name);
            out.values.push_back(e.linear.coefficients[j]);
            scale.push_back(size > 0.0 ? std::sqrt(d.y_norm) / size : 1.0);
            columns.push_back(col);
        }
        offset += static_cast<Eigen::Index>(d.y.size());
    }
    weigh_datasets(p, evals, columns, out.ssr);
    const std::size_t q = columns.size();
    out.dof = p.used_count() - static_cast<long>(q);
    const double s2 = out.ssr / static_cast<double>(std::max(1L, out.dof));
    const double s = std::sqrt(s2);

    // Leave out what the data do not fix until the rest is determined.
    std::vector<std::size_t> active(q);
    for (std::size_t k = 0; k < q; ++k)
        active[k] = k;
    out.left_out.assign(q, false);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd;
    while (!active.empty()) {
        Eigen::MatrixXd a(rows, static_cast<Eigen::Index>(active.size()));
        for (std::size_t k = 0; k < active.size(); ++k)
            a.col(static_cast<Eigen::Index>(k)) = columns[active[k]] * scale[active[k]];
        const std::vector<std::vector<std::size_t>> flagged = undetermined_directions(a, s, svd);
        if (flagged.empty())
            break;
        for (const std::vector<std::size_t>& members : flagged) {
            std::vector<std::size_t> named;
            for (const std::size_t m : members)
                if (!out.left_out[active[m]]) {
                    out.left_out[active[m]] = true;
                    named.push_back(active[m]);
                }
            if (!named.empty())
                out.undetermined.push_back(direction_name(out.names, named));
        }
        std::vector<std::size_t> rest;
        for (const std::size_t k : active)
            if (!out.left_out[k])
                rest.push_back(k);
        active = rest;
    }

    // Covariance of the determined: s^2 V S^-2 V^T in natural units, scaled back.
    out.sigma.assign(q, kNaN);
    out.covariance.assign(q, std::vector<double>(q, kNaN));
    out.correlation.assign(q, std::vector<double>(q, kNaN));
    if (active.empty())
        return out;
    const Eigen::VectorXd& sv = svd.singularValues();
    const Eigen::MatrixXd v = svd.matrixV();
    const Eigen::MatrixXd inv = v * sv.array().square().inverse().matrix().asDiagonal() * v.transpose();
    for (std::size_t r = 0; r < active.size(); ++r)
        for (std::size_t k = 0; k < active.size(); ++k)
            out.covariance[active[r]][active[k]] = s2 * inv(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(k)) *
                                                   scale[active[r]] * scale[active[k]];
    for (const std::size_t r : active)
        out.sigma[r] = std::sqrt(out.covariance[r][r]);
    for (const std::size_t r : active)
        for (const std::size_t k : active)
            out.correlation[r][k] = out.covariance[r][k] / (out.sigma[r] * out.sigma[k]);
    return out;
}

}  // namespace engine
