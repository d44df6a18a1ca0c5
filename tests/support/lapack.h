// LAPACK's zheev, the independent reference of the solver tests, the physics
// tests and the benchmarks: every eigenvalue (JOBZ = "N") or every eigenpair
// (JOBZ = "V") of a complex Hermitian matrix, from the triangle UPLO names.
// Fortran convention: every argument by address, and the lengths of the two
// character arguments appended by value.
#pragma once
#include <complex>
#include <cstddef>

extern "C" void zheev_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
                       const int* lda, double* w, std::complex<double>* work, const int* lwork,
                       double* rwork, int* info, std::size_t jobz_len, std::size_t uplo_len);

// LAPACK's dstev: every eigenvalue (ascending, into D) and, with JOBZ = "V",
// every eigenvector (columns of Z) of the real symmetric tridiagonal matrix
// of diagonal D(1..N) and off-diagonal E(1..N-1); WORK holds 2N - 2 doubles.
extern "C" void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz,
                       double* work, int* info, std::size_t jobz_len);
