#pragma once
// The pictures of the HLS picker: its geometry for each layout and size, and the 24-bit
// images of the hue/saturation disk, the lightness triangle, and the hue ring around the
// lightness/saturation triangle, with their markers.
//
// The images are computed pixel by pixel with HLS2RGB. What does not depend on the current
// values (the disk, the ring) is computed once per geometry, the triangles once per hue, so a
// repaint during a drag recomputes only what the change affects; the pixels are the same as a
// full recomputation gives.

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Geometry.h"

#include <QObject>

#include <cstdint>

// The layouts of the HLS picker. The enum is known to Qt's meta-object system so that the
// picker's Kind property can be chosen by name in a form.
namespace hls {
Q_NAMESPACE
enum class TKindHLS { HSeparation = 0, VSeparation = 1, Union = 2 };
Q_ENUM_NS(TKindHLS)
} // namespace hls
using hls::TKindHLS;

struct HLSGeometry {
    TKindHLS kind = TKindHLS::HSeparation;
    gdi::Rect hsRect;  // where the HS bitmap is shown
    gdi::Rect lRect;   // where the L bitmap is shown (separation layouts)
    int areaWidth = 0; // size of both bitmaps
    int areaHeight = 0;
    int R = 0;      // outer radius
    int r = 0;      // inner radius of the ring (union)
    int T = 0;      // half the side of the union triangle
    int P = 0;      // diameter of the union markers
    int M = 0;      // radius of the ring marker's path
    int X0 = 0;     // x of the union triangle's vertical side
    int Y0 = 0;     // offset giving the triangle's width at a height
    double k = 0.0; // slope of the triangle's slanted sides
    int scale = 1;  // device pixels per control pixel

    // The layout of a control of width × height pixels.
    static HLSGeometry Calculate(TKindHLS kind, int width, int height);
    // The same layout with every length multiplied by factor, for high-resolution screens.
    HLSGeometry Scaled(int factor) const;

    // Width of the union triangle at vertical distance q from its axis (0 at q = T).
    double TriangleWidth(double q) const { return (Y0 - q) / k - X0; }
    bool HasTriangle() const { return T > 0 && k > 0.0; }
    friend bool operator==(const HLSGeometry&, const HLSGeometry&) = default;

private:
    static HLSGeometry Separation(TKindHLS kind, int cell);
    static HLSGeometry Union(int side, int offset);
};

// trunc into an int: NaN gives 0, values beyond the int range are limited to it.
int TruncToInt(double value);

// The hue of the point (dx, dy) from a centre, y growing downward: in (0, 360], 0 east,
// counter-clockwise.
double HueAngle(int dx, int dy);

class HLSPicture {
public:
    // Brings both bitmaps up to date for the geometry and values, recomputing only the parts
    // that changed since the last call.
    void Render(const HLSGeometry& geometry, int hue, int lig, int sat);

    const gdi::Bitmap& HSBitmap() const { return hs_; }
    const gdi::Bitmap& LBitmap() const { return l_; }

    // How often each base image was computed (the disk or ring; a triangle).
    int RingRenders() const { return ringRenders_; }
    int TriangleRenders() const { return triangleRenders_; }

    // The drawing steps, each on a 24-bit bitmap of the area's size.
    static void Draw_Circle(gdi::Bitmap& bitmap, const HLSGeometry& g);
    static void Draw_TriAngle(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue);
    static void Draw_RingPoint(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue);
    static void Draw_TPoint(gdi::Bitmap& bitmap, const HLSGeometry& g, int sat, int lig);
    static void CDrawHS(gdi::Bitmap& bitmap, const HLSGeometry& g);
    static void CDrawL(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue);
    static void CDrawHSBar(gdi::Bitmap& bitmap, const HLSGeometry& g, int hue, int sat);
    static void CDrawLBar(gdi::Bitmap& bitmap, const HLSGeometry& g, int lig);

private:
    HLSGeometry geometry_;
    bool valid_ = false;
    // Images without markers: the disk or the ring, and the triangle for triangleHue_.
    gdi::Bitmap ringBase_;
    gdi::Bitmap triangleBase_;
    int triangleHue_ = 0;
    bool triangleValid_ = false;
    // The finished bitmaps and the values their markers show.
    gdi::Bitmap hs_;
    gdi::Bitmap l_;
    int hsHue_ = -1, hsSat_ = -1, hsLig_ = -1, lLig_ = -1;
    bool hsValid_ = false;
    bool lValid_ = false;
    int ringRenders_ = 0;
    int triangleRenders_ = 0;
};
