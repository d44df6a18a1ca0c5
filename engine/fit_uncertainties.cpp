// fit_uncertainties.cpp: the Jacobian of a fit's residuals and the
// covariance it gives.
#include "fit_uncertainties.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

// By Cholesky on the diagonally scaled matrix.
std::vector<std::vector<double>> inverse_normal(const std::vector<std::vector<double>>& J) {
    const std::size_t p = J.size();
    std::vector<double> a(p * p, 0.0), d(p, 0.0);
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t c = 0; c < p; ++c) {
            double s = 0.0;
            for (std::size_t i = 0; i < J[r].size(); ++i)
                s += J[r][i] * J[c][i];
            a[r * p + c] = s;
        }
    for (std::size_t i = 0; i < p; ++i) {
        d[i] = std::sqrt(a[i * p + i]);
        if (!(d[i] > 0.0))
            return {};
    }
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t c = 0; c < p; ++c)
            a[r * p + c] /= d[r] * d[c];
    // Cholesky a = L L^T, in place in the lower triangle.
    for (std::size_t j = 0; j < p; ++j) {
        double s = a[j * p + j];
        for (std::size_t k = 0; k < j; ++k)
            s -= a[j * p + k] * a[j * p + k];
        if (!(s > 1e-12))
            return {};
        a[j * p + j] = std::sqrt(s);
        for (std::size_t i = j + 1; i < p; ++i) {
            double t = a[i * p + j];
            for (std::size_t k = 0; k < j; ++k)
                t -= a[i * p + k] * a[j * p + k];
            a[i * p + j] = t / a[j * p + j];
        }
    }
    // Columns of the inverse: solve L L^T x = e_c.
    std::vector<std::vector<double>> inv(p, std::vector<double>(p, 0.0));
    for (std::size_t c = 0; c < p; ++c) {
        std::vector<double> z(p, 0.0);
        for (std::size_t i = 0; i < p; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k)
                s -= a[i * p + k] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t i = p; i-- > 0;) {
            double s = z[i];
            for (std::size_t k = i + 1; k < p; ++k)
                s -= a[k * p + i] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t r = 0; r < p; ++r)
            inv[r][c] = z[r] / (d[r] * d[c]);
    }
    return inv;
}

std::vector<double> jacobian_column(Problem& p, std::vector<double> x, std::size_t i, bool coarse) {
    const auto& b = p.parameters().rows[i].bounds;
    const double h = 1e-4 * (b[1] - b[0]);
    const double x0 = x[i];
    const double up = std::min(b[1], x0 + h), down = std::max(b[0], x0 - h);
    x[i] = up;
    const std::vector<double> r_up = p.residuals(x, coarse);
    x[i] = down;
    const std::vector<double> r_down = p.residuals(x, coarse);
    std::vector<double> col(r_up.size());
    for (std::size_t k = 0; k < col.size(); ++k)
        col[k] = (r_up[k] - r_down[k]) / (up - down);
    return col;
}

std::vector<double> unit_uncertainties(Problem& p, const std::vector<double>& x, bool coarse) {
    const std::size_t n = p.size();
    std::vector<std::vector<double>> J(n);
    for (std::size_t i = 0; i < n; ++i)
        J[i] = jacobian_column(p, x, i, coarse);
    const std::vector<double> r = p.residuals(x, coarse);
    double ssr = 0.0;
    for (const double v : r)
        ssr += v * v;
    const std::vector<std::vector<double>> inv = inverse_normal(J);
    if (inv.empty() || r.size() <= n)
        return {};
    const double s2 = ssr / static_cast<double>(r.size() - n);
    std::vector<double> sigma(n);
    for (std::size_t i = 0; i < n; ++i)
        sigma[i] = std::sqrt(s2 * inv[i][i]) / (p.parameters().rows[i].bounds[1] - p.parameters().rows[i].bounds[0]);
    return sigma;
}

ParameterErrors parameter_errors(Problem& p, const std::vector<double>& x, double s2) {
    const std::size_t n = p.size();
    std::vector<std::vector<double>> J(n);
    for (std::size_t i = 0; i < n; ++i)
        J[i] = jacobian_column(p, x, i);
    const std::vector<std::vector<double>> inv = inverse_normal(J);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ParameterErrors out{std::vector<double>(n, nan), std::vector<std::vector<double>>(n, std::vector<double>(n, nan))};
    if (inv.empty())
        return out;
    for (std::size_t i = 0; i < n; ++i)
        out.sigma[i] = std::sqrt(s2 * inv[i][i]);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            out.correlation[r][c] = inv[r][c] / std::sqrt(inv[r][r] * inv[c][c]);
    return out;
}

}  // namespace engine
