// Internal routines of Quorlane: the triplet Hamiltonian, the cubic spline and
// the transition intensities that the export quorlane combines with the
// eigen-solver. Full argument blocks at the definitions.
//
// The namespace is quorlane_core, not quorlane: the export quorlane is a
// global function, and C++ forbids a namespace of the same name beside it.
#pragma once
#include <cstdint>

#include "complex32.h"

namespace quorlane_core {

using numeric::Complex32;

// Unit roundoff of single precision, 2^-24, found by halving in double.
void MACHINE_PRECISION(double& MACHEP);

// Field-independent terms of the triplet Hamiltonian: the zero-field matrix
// ZMAT and the Zeeman matrix per gauss EMAT (packed Hermitian layout).
void PREM2H(float GZ, float GY, float GX, float D, float E, float ZL, float YL, float XL,
            double* EMAT, double* ZMAT);

// The Hamiltonian at field B: lower triangles of AREAL + i AIMGY.
void DIAM2H(float B, const double* EMAT, const double* ZMAT, double* AREAL, double* AIMGY);

// Second derivatives Y2(1..N) of the natural cubic spline through (X, Y).
void SPLIN0(const float* X, const float* Y, std::int32_t N, float* Y2);

// Value YP at XP of the spline that SPLIN0 fitted.
void SPLINT(const float* XA, const float* YA, const float* Y2A, std::int32_t N, float XP,
            float& YP);

// SPLINT at the points XP(1..M): the same values and reports, faster along
// an increasing table.
void spline_sweep(const float* XA, const float* YA, const float* Y2A, std::int32_t N,
                  const float* XP, std::int32_t M, float* YP);

// Whether XA(1..N) strictly increases (N >= 2): the tables spline_sweep walks.
bool increasing_table(const float* XA, std::int32_t N);

// spline_sweep for two splines over one increasing table at the same points.
void spline_sweep_pair(const float* XA, const float* YA1, const float* Y2A1, const float* YA2,
                       const float* Y2A2, std::int32_t N, const float* XP, std::int32_t M,
                       float* YP1, float* YP2);

// Perpendicular- and parallel-mode intensities of the transition between the
// eigenvectors LEVEL1 and LEVEL2 (columns of CM).
void INTNS2H(std::int32_t LEVEL1, std::int32_t LEVEL2, float XL, float YL, float ZL, float& PERP,
             float& PARL, float GX, float GY, float GZ, const Complex32* CM);

// Intensities of the g-weighted transition moment (SX, SY, SZ) for the static
// field direction (XL, YL, ZL).
void INTENS(Complex32 SX, Complex32 SY, Complex32 SZ, float XL, float YL, float ZL, float& PERP,
            float& PARL);

}  // namespace quorlane_core
