#pragma once
// An affine transform of the plane as a 3 × 3 matrix in row order, applied to row vectors:
// (x, y) maps to (x·m11 + y·m21 + m31, x·m12 + y·m22 + m32). Each operation multiplies the
// matrix on the right, so it acts after the ones before it.

class TTransfer {
public:
    TTransfer() { init(); }

    // The identity.
    void init();
    // The first column times sx, the second times sy.
    void scaling(long double sx, long double sy);
    // The first column plus tx times the third, the second plus ty times the third.
    void translation(long double tx, long double ty);
    // A counter-clockwise turn by angle radians in a y-up frame.
    void rotation(long double angle);

    void convert(double& x, double& y) const;
    void convert2(double x, double y, double& X, double& Y) const;

    long double m11, m12, m13, m21, m22, m23, m31, m32, m33;
};
