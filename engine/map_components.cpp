// map_components: the singular value decomposition of a field x time map,
// by Eigen's divide-and-conquer SVD.
#include <Eigen/SVD>
#include <string>

#include "model.h"
#include "transient.h"

namespace engine {

// Splits a field by time map into K spectra and their time courses, strongest first, whose
// products sum to its best rank-K approximation.
MapComponents map_components(const TransientMap& map, int K) {
    const std::size_t nf = map.field.size(), nt = map.time.size();
    const std::size_t most = std::min(nf, nt);
    if (K < 1 || static_cast<std::size_t>(K) > most)
        throw InputError("--svd: the components must be from 1 to " + std::to_string(most) +
                         " (the smaller of the fields and times), not " + std::to_string(K));
    // MatrixXd is column-major, so values must hold every field of the first time, then every
    // field of the next.
    const Eigen::Map<const Eigen::MatrixXd> A(map.values.data(), static_cast<Eigen::Index>(nf),
                                              static_cast<Eigen::Index>(nt));
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    MapComponents c;
    c.singular.assign(svd.singularValues().data(), svd.singularValues().data() + most);
    for (int j = 0; j < K; ++j) {
        Eigen::VectorXd u = svd.matrixU().col(j);
        // The time course carries the singular value; u keeps unit length.
        Eigen::VectorXd v = svd.matrixV().col(j) * svd.singularValues()(j);
        Eigen::Index largest = 0;
        u.cwiseAbs().maxCoeff(&largest);
        // The SVD leaves the sign of each pair open; flipping both keeps their product and makes
        // the spectrum's largest entry positive.
        if (u(largest) < 0.0) {
            u = -u;
            v = -v;
        }
        c.spectral.emplace_back(u.data(), u.data() + u.size());
        c.temporal.emplace_back(v.data(), v.data() + v.size());
    }
    return c;
}

}  // namespace engine
