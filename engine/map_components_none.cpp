// map_components where the build has no Eigen (the Windows tool): refused.
#include "model.h"
#include "transient.h"

namespace engine {

MapComponents map_components(const TransientMap&, int) {
    throw InputError("--svd: this build has no singular value decomposition (the Windows tool leaves it out)");
}

}  // namespace engine
