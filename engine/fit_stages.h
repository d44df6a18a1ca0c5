// fit_stages.h: the searches of a fit, in the problem's unit cube.
//   global stage  the start and a Latin hypercube over the whole box (fixed
//                 seed), smoothed on a rough grid of orientations, the best
//                 few refined there by BOBYQA, then unsmoothed on the coarse
//                 grid;
//   local stage   BOBYQA from there on the requested grid, its steps scaled
//                 by the uncertainties the coarse grid gives.
#pragma once

#include <functional>
#include <vector>

#include "fit_problem.h"

namespace engine {

// Latin hypercube of `count` points in the unit cube, from a fixed seed; the
// values are the generator's raw bits scaled by hand, so a seed gives the
// same points with any standard library.
std::vector<std::vector<double>> latin_hypercube(std::size_t dims, std::size_t count);

// Model evaluations the stages make at most, for the progress bar.
long stage_budget(std::size_t parameters);

// The best unit point the global stage finds from the start start_u.
std::vector<double> global_stage(Problem& p, const std::vector<double>& start_u);

// The local stage from u, which it moves to the best point found.
void local_stage(Problem& p, std::vector<double>& u);

// BOBYQA (Nelder-Mead for one unknown) of f from u in the unit cube, which
// it moves to the best point found; an exception in f is rethrown here.
void minimise_in_unit_cube(const std::function<double(const double*)>& f, std::vector<double>& u, double first_step,
                           double tolerance, int evaluations);

}  // namespace engine
