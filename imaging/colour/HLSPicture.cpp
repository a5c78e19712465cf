/*
 * Computes the geometry and the 24-bit pictures of the HLS picker and caches them across repaints.
 * HLSGeometry::Calculate picks one of two layouts: separation, a hue/saturation disk beside a
 * lightness triangle, or union, a hue ring around a lightness/saturation triangle. It derives the
 * radii and triangle parameters from the control size. Render is the entry point: it keeps
 * marker-free base images per geometry and per hue, then copies them and XORs the markers for the
 * current values. Its validity flags make sure each layer is rebuilt only when something it
 * depends on has changed.
 */
#include "imaging/colour/HLSPicture.h"

#include "imaging/colour/ColorModel.h"
#include "imaging/colour/XorMarkers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

double Degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

// Writes one pixel of a 24-bit bitmap from HLS; pixels outside the bitmap are left out.
void PutPixel(gdi::Bitmap& bitmap, int x, int y, double hue, double l, double s) {
    if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) {
        return;
    }
    // Pixels are stored as blue, green, red, three bytes each, so HLS2RGB's red output goes to
    // byte 2.
    std::uint8_t* pixel = bitmap.Row(y) + 3 * x;
    HLS2RGB(hue, l, s, pixel[2], pixel[1], pixel[0]);
}

gdi::Bitmap ButtonFaceBitmap(int width, int height) {
    // Negative sizes give an empty bitmap. Every pixel is filled with the button face colour as
    // gdi::ColorToRGB resolves it.
    gdi::Bitmap bitmap(std::max(0, width), std::max(0, height), 24);
    const gdi::ColorRef face = gdi::ColorToRGB(gdi::clBtnFace);
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            row[3 * x] = gdi::GetBValue(face);
            row[3 * x + 1] = gdi::GetGValue(face);
            row[3 * x + 2] = gdi::GetRValue(face);
        }
    }
    return bitmap;
}

} // namespace

int TruncToInt(double value) {
    // NaN is the only value that is unequal to itself.
    if (!(value == value)) {
        return 0;
    }
    // Clamping before the cast keeps the conversion defined for huge values: 1e12 gives
    // 2147483647.
    return static_cast<int>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

double HueAngle(int dx, int dy) {
    // For a point above the centre (dy < 0), atan2(−dy, dx) lies in (0, 180). Otherwise the
    // mirrored atan2 plus 180 lies in (180, 360]. For example, (0, 5) gives 90 + 180 = 270,
    // straight down, and (1, 0) gives 360.
    if (dy < 0) {
        return Degrees(std::atan2(static_cast<double>(-dy), static_cast<double>(dx)));
    }
    return Degrees(std::atan2(static_cast<double>(dy), static_cast<double>(-dx))) + 180.0;
}

HLSGeometry HLSGeometry::Calculate(TKindHLS kind, int width, int height) {
    switch (kind) {
    case TKindHLS::HSeparation:
        // Separation layouts split one side into seven cells: three for the disk, one for the gap
        // and three for the triangle. A width of 350 gives a cell of 50.
        return Separation(kind, std::max(0, width) / 7);
    case TKindHLS::VSeparation:
        return Separation(kind, std::max(0, height) / 7);
    case TKindHLS::Union:
        break;
    }
    // The union square is the smaller side, made even and shrunk by 4, and it is placed 2 pixels
    // in from the corner. A 200 × 151 control gives 151 − 1 − 4 = 146.
    const int m = std::min(width, height);
    return Union(m - (m % 2) - 4, 2);
}

HLSGeometry HLSGeometry::Scaled(int factor) const {
    // Union keeps its offset and scales it. Separation recovers the cell as areaWidth / 3 and
    // rebuilds from that, so its rectangles scale as well.
    HLSGeometry scaled = kind == TKindHLS::Union ? Union(areaWidth * factor, hsRect.left * factor)
                                                 : Separation(kind, areaWidth / 3 * factor);
    // The factor multiplies the existing scale, so calling Scaled twice compounds.
    scaled.scale = scale * factor;
    return scaled;
}

HLSGeometry HLSGeometry::Separation(TKindHLS kind, int cell) {
    HLSGeometry g;
    g.kind = kind;
    const int c = std::max(0, cell);
    g.hsRect = {0, 0, 3 * c, 3 * c};
    g.lRect = kind == TKindHLS::HSeparation ? gdi::Rect{4 * c, 0, 7 * c, 3 * c}
                                            : gdi::Rect{0, 4 * c, 3 * c, 7 * c};
    const int s = 3 * c;
    g.areaWidth = g.areaHeight = s;
    // R leaves one pixel spare on an even side: a side of 150 gives R 74, and a side of 151 gives
    // R 75.
    g.R = std::max(0, s % 2 == 0 ? (s - 2) / 2 : (s - 1) / 2);
    return g;
}

HLSGeometry HLSGeometry::Union(int side, int offset) {
    HLSGeometry g;
    g.kind = TKindHLS::Union;
    const int s = std::max(0, side);
    g.areaWidth = g.areaHeight = s;
    g.R = s / 2;
    // For a side of 146: R is 73, r is 58, P is 7 and M is 65.
    g.r = TruncToInt(0.8 * g.R);
    // P is half the ring's thickness R − r, and M is the ring's middle radius, so markers centred
    // at M sit in the middle of the ring.
    g.P = (g.R - g.r) / 2;
    g.M = g.r + g.P;
    // The triangle is inscribed in the inner circle. Its vertical side lies r/2 left of the
    // centre, and its half-side comes from Pythagoras with 0.5 removed before truncation. For r
    // 58: h is 29, T = trunc(√2523 − 0.5) = 49, and X0 = 44.
    const int h = g.r / 2;
    g.T = TruncToInt(std::sqrt(static_cast<double>(g.r * g.r - h * h)) - 0.5);
    g.X0 = g.R - g.r + h;
    // The slanted sides meet at (R + r, R); a control too small for a ring has no triangle.
    const int run = g.R + g.r - g.X0;
    g.k = run > 0 ? static_cast<double>(g.T) / run : 0.0;
    // Y0 makes TriangleWidth(q) shrink from roughly the run at the axis to roughly zero at q = T.
    // For a side of 146, k ≈ 0.563 and Y0 is 73, which gives a width of about 85.6 at q 0.
    g.Y0 = TruncToInt(g.X0 * g.k - (g.R - g.T) + g.R);
    g.hsRect = {offset, offset, s + offset, s + offset};
    return g;
}

void HLSPicture::Draw_Circle(gdi::Bitmap& bitmap, const HLSGeometry& g) {
    const int R = g.R;
    // Each row i spans the half-width w of the outer circle. Only points whose truncated distance
    // is at least r are painted, which leaves the hole showing the button face.
    for (int i = -R; i < R; ++i) {
        const int w = TruncToInt(std::sqrt(static_cast<double>(R * R - i * i)));
        // At i = 0 the span reaches column 2R, one past the bitmap: it is left out.
        const int last = std::min(w, bitmap.Width() - 1 - R);
        for (int j = -w; j <= last; ++j) {
            if (TruncToInt(std::sqrt(static_cast<double>(j * j + i * i))) >= g.r) {
                PutPixel(bitmap, R + j, R + i, HueAngle(j, i), 0.5, 1.0);
            }
        }
    }
}

void HLSPicture::Draw_TriAngle(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue) {
    if (!g.HasTriangle()) {
        return;
    }
    const int T = g.T;
    // For each distance q, the rows both below and above the axis are filled. Lightness runs from
    // 0 at the bottom corner through 0.5 on the axis to 1 at the top. Saturation runs from 0 at
    // the vertical side to 1 at the slanted edge.
    for (int q = 0; q <= T; ++q) {
        const double w = g.TriangleWidth(q);
        const double limit = std::min(w, static_cast<double>(bitmap.Width()));
        const double below = (T - q) / (2.0 * T);
        const double above = (T + q) / (2.0 * T);
        // An int is compared with the fractional width, so the last column is floor(w), and a
        // negative width paints nothing.
        for (int p = 0; p <= limit; ++p) {
            const double s = w == 0.0 ? 0.0 : p / w;
            PutPixel(bitmap, g.X0 + p, g.R + q, hue, below, s);
            PutPixel(bitmap, g.X0 + p, g.R - q, hue, above, s);
        }
    }
}

void HLSPicture::Draw_RingPoint(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue) {
    // The marker sits on radius M at the hue angle. y is subtracted because rows grow downward, so
    // hue 90 is straight above the centre.
    const double theta = hue * std::numbers::pi / 180.0;
    const int half = g.P / 2;
    const double x = g.M * std::cos(theta);
    const double y = g.M * std::sin(theta);
    XorEllipse(bitmap,
               {TruncToInt(x + g.R - half), TruncToInt(g.R - half - y), TruncToInt(x + g.R + half),
                TruncToInt(g.R + half - y)},
               g.scale);
}

void HLSPicture::Draw_TPoint(gdi::Bitmap& bitmap, const HLSGeometry& g, int sat, int lig) {
    // Lightness 100 maps to the top corner row R − T and 0 to the bottom row R + T. Saturation
    // then scales the triangle's width at that row. With T 49 and lig 50, y = R + 49 − 49 = R.
    const int y = g.R + g.T - (lig * g.T * 2) / 100;
    const int x = g.X0 + (sat * TruncToInt(g.TriangleWidth(std::abs(y - g.R)))) / 100;
    const int half = g.P / 2;
    XorEllipse(bitmap, {x - half, y - half, x + half, y + half}, g.scale);
}

void HLSPicture::CDrawHS(gdi::Bitmap& bitmap, const HLSGeometry& g) {
    const int R = g.R;
    // The disk is drawn as mirrored pairs of rows above and below the centre. Hue is the
    // counter-clockwise angle from east, saturation is the distance divided by R, and lightness is
    // fixed at 0.5.
    for (int i = 0; i < R; ++i) {
        const int w = TruncToInt(std::sqrt(static_cast<double>(R * R - i * i)));
        for (int j = -w; j <= w; ++j) {
            const double s = std::sqrt(static_cast<double>(j * j + i * i)) / R;
            const double up = Degrees(std::atan2(static_cast<double>(i), static_cast<double>(j)));
            const double down =
                Degrees(std::atan2(static_cast<double>(i), static_cast<double>(-j))) + 180.0;
            PutPixel(bitmap, R + j, R - i, up, 0.5, s);
            PutPixel(bitmap, R + j, R + i, down, 0.5, s);
        }
    }
}

void HLSPicture::CDrawL(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue) {
    const int R = g.R;
    if (R <= 0) {
        return;
    }
    // Column 0 is the triangle's vertical side, and each row pair R ∓ i is 2(R − i) wide.
    // Lightness rises from 0.5 on the axis to 1 at the top and falls to 0 at the bottom, while
    // saturation runs from 0 to 1 across each row.
    for (int i = 0; i <= R; ++i) {
        const int w = 2 * (R - i);
        const double upper = 0.5 + i / (2.0 * R);
        const double lower = 0.5 - i / (2.0 * R);
        for (int j = 0; j <= w; ++j) {
            const double s = w == 0 ? 0.0 : static_cast<double>(j) / w;
            PutPixel(bitmap, j, R - i, hue, upper, s);
            PutPixel(bitmap, j, R + i, hue, lower, s);
        }
    }
}

void HLSPicture::CDrawHSBar(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue, int sat) {
    const double theta = hue * std::numbers::pi / 180.0;
    const int R = g.R;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // The hue line runs from the centre to the disk's edge. The square marker lies on it at sat
    // percent of R and reaches 2·scale pixels to either side.
    XorLine(bitmap, {R, R}, {R + TruncToInt(R * c), R - TruncToInt(R * s)}, g.scale);
    const int mx = TruncToInt(R * c * sat * 0.01 + R);
    const int my = TruncToInt(R - R * s * sat * 0.01);
    const int half = 2 * g.scale;
    XorRectangle(bitmap, {mx - half, my - half, mx + half, my + half}, g.scale);
}

void HLSPicture::CDrawLBar(gdi::Bitmap& bitmap, const HLSGeometry& g, int lig) {
    // Lightness 100 gives row 0 and lightness 0 gives row 2R, with integer division truncating.
    // With R 74 and lig 50, y = 148 − 74 = 74.
    const int y = 2 * g.R - (lig * g.R * 2) / 100;
    XorLine(bitmap, {0, y}, {2 * g.R, y}, g.scale);
}

void HLSPicture::Render(const HLSGeometry& geometry, int hue, int lig, int sat) {
    const bool unionLayout = geometry.kind == TKindHLS::Union;
    // A first or changed geometry invalidates every later layer, because each of those layers is
    // copied from an earlier one.
    if (!valid_ || !(geometry == geometry_)) {
        geometry_ = geometry;
        valid_ = true;
        triangleValid_ = hsValid_ = lValid_ = false;
        ringBase_ = ButtonFaceBitmap(geometry.areaWidth, geometry.areaHeight);
        if (unionLayout) {
            Draw_Circle(ringBase_, geometry);
            // The union layout has no lightness bitmap.
            l_ = gdi::Bitmap();
        } else {
            CDrawHS(ringBase_, geometry);
        }
        ++ringRenders_;
    }
    // The triangle depends only on the hue. In the union layout it is painted over a copy of the
    // ring.
    if (!triangleValid_ || triangleHue_ != hue) {
        if (unionLayout) {
            triangleBase_ = ringBase_;
            Draw_TriAngle(triangleBase_, geometry, hue);
        } else {
            triangleBase_ = ButtonFaceBitmap(geometry.areaWidth, geometry.areaHeight);
            CDrawL(triangleBase_, geometry, hue);
        }
        triangleHue_ = hue;
        triangleValid_ = true;
        // The lightness bar always sits on the triangle, so it becomes stale here. In the union
        // layout the markers sit on the triangle too, so they become stale as well.
        lValid_ = false;
        if (unionLayout) {
            hsValid_ = false;
        }
        ++triangleRenders_;
    }
    if (unionLayout) {
        // Markers are XORed onto a fresh copy of the base instead of being erased from the old
        // image.
        if (!hsValid_ || hsHue_ != hue || hsSat_ != sat || hsLig_ != lig) {
            hs_ = triangleBase_;
            Draw_RingPoint(hs_, geometry, hue);
            Draw_TPoint(hs_, geometry, sat, lig);
            hsHue_ = hue;
            hsSat_ = sat;
            hsLig_ = lig;
            hsValid_ = true;
        }
        return;
    }
    // In separation, the disk markers do not depend on lightness and the lightness bar does not
    // depend on hue or saturation, so each bitmap is rebuilt only for its own values.
    if (!hsValid_ || hsHue_ != hue || hsSat_ != sat) {
        hs_ = ringBase_;
        CDrawHSBar(hs_, geometry, hue, sat);
        hsHue_ = hue;
        hsSat_ = sat;
        hsValid_ = true;
    }
    if (!lValid_ || lLig_ != lig) {
        l_ = triangleBase_;
        CDrawLBar(l_, geometry, lig);
        lLig_ = lig;
        lValid_ = true;
    }
}
