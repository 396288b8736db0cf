// The matrix Fourier transform of a field sampled on rows x cols pixels, at
// any frequencies given per axis (cycles per pixel):
//
//     E[i, j] = sum_y sum_x c[y, x] exp(-2 pi i (qx[j] (x0 + x) + qy[i] (y0 + y)))
//
// for the column x and row y of each pixel: (x0, y0) puts the phase's zero
// anywhere (at the pixel [0, 0] when both are 0, as a padded FFT has it).
// computed as two matrix products, E = Wy (C Wx^T), with Wx[j, x] =
// exp(-2 pi i qx[j] (x0 + x)) and Wy[i, y] = exp(-2 pi i qy[i] (y0 + y)).  The field is
// real (float64, field_imag = false) or complex (complex128 as numpy stores
// it); E is written as complex128, n_qy rows of n_qx values.
//
// Every element of each product is one thread's sum over the inner index in
// increasing order, whatever the threads and bands: the bits do not depend
// on the thread count.  Each phase is reduced to [-1/2, 1/2] cycle before its
// sine and cosine, so large frequencies times far pixels lose no accuracy.
#pragma once

namespace gorvel::engine {

void matrix_dft(unsigned long field, bool field_complex, unsigned long rows, unsigned long cols,
                unsigned long qx, unsigned long n_qx, unsigned long qy, unsigned long n_qy,
                double x0, double y0, unsigned long out, unsigned threads);

// The pupil field amplitude * exp(2 pi i opd / wavelength) of n pixels into
// `out` (complex128), each phase reduced to a fraction of a cycle first.
void pupil_field(unsigned long amplitude, unsigned long opd, unsigned long n, double wavelength, unsigned long out,
                 unsigned threads);

}  // namespace gorvel::engine
