/*
 * Builds an affine transform by chaining init, scaling, translation and rotation on the nine
 * fields, then maps points in long double with convert or convert2.
 */
#include "imaging/ruler/Transfer.h"

#include <cmath>

void TTransfer::init() {
    m11 = 1, m12 = 0, m13 = 0;
    m21 = 0, m22 = 1, m23 = 0;
    m31 = 0, m32 = 0, m33 = 1;
}

void TTransfer::scaling(long double sx, long double sy) {
    // scaling(2, 2) followed by translation(3, 0) maps (1, 1) to (5, 2): the scale acts first,
    // then the shift.
    m11 *= sx, m21 *= sx, m31 *= sx;
    m12 *= sy, m22 *= sy, m32 *= sy;
}

void TTransfer::translation(long double tx, long double ty) {
    m11 += tx * m13, m21 += tx * m23, m31 += tx * m33;
    m12 += ty * m13, m22 += ty * m23, m32 += ty * m33;
}

void TTransfer::rotation(long double angle) {
    const long double c = std::cos(angle);
    const long double s = std::sin(angle);
    // The old first column is saved because m11, m21 and m31 are overwritten before the second
    // column needs them.
    const long double f1 = m11, f2 = m21, f3 = m31;
    m11 = c * f1 - s * m12, m21 = c * f2 - s * m22, m31 = c * f3 - s * m32;
    m12 = s * f1 + c * m12, m22 = s * f2 + c * m22, m32 = s * f3 + c * m32;
}

void TTransfer::convert(double& x, double& y) const {
    // convert2 takes x and y by value, so they can also be its outputs.
    convert2(x, y, x, y);
}

void TTransfer::convert2(double x, double y, double& X, double& Y) const {
    const long double px = x;
    const long double py = y;
    X = static_cast<double>(px * m11 + py * m21 + m31);
    Y = static_cast<double>(px * m12 + py * m22 + m32);
}
