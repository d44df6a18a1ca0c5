// fit_stages.h: the searches of a fit, in the problem's unit cube.
//   global stage  the start and a Latin hypercube over the whole box (fixed
//                 seed), smoothed on a rough grid of orientations, the best
//                 few refined there by BOBYQA, then unsmoothed on the coarse
//                 grid;
//   local stage   BOBYQA from there on the requested grid, its steps scaled
//                 by the uncertainties the coarse grid gives.
#pragma once

#include <vector>

#include "fit_problem.h"

namespace engine {

// Model evaluations the stages make at most, for the progress bar.
long stage_budget(std::size_t parameters);

// The best unit point the global stage finds from the start start_u.
std::vector<double> global_stage(Problem& p, const std::vector<double>& start_u);

// The local stage from u, which it moves to the best point found.
void local_stage(Problem& p, std::vector<double>& u);

}  // namespace engine
