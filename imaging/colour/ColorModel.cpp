/*
 * Converts between HLS triples and 8-bit RGB channels, and wraps that conversion for the framework
 * colour value and palette entries. HLS2RGB builds two bounds, m1 and m2, from lightness and
 * saturation, and HueValue picks each channel from the hue shifted by 120 degrees. RGB2HLS goes
 * the other way, starting from the largest and smallest channel. The remaining functions only
 * unpack or pack channels around these two.
 */
#include "imaging/colour/ColorModel.h"

#include <algorithm>
#include <cmath>

namespace {

// A channel from a value in [0, 1]: times 255, cut toward zero, limited to a byte (NaN gives 0).
std::uint8_t Channel(double value) {
    const double scaled = std::trunc(value * 255.0);
    // The negated test sends both non-positive values and NaN to 0, because every comparison with
    // NaN is false.
    if (!(scaled > 0.0)) {
        return 0;
    }
    return scaled >= 255.0 ? std::uint8_t{255} : static_cast<std::uint8_t>(scaled);
}

// One channel of the HLS model; h is corrected once into [0, 360].
double HueValue(double p, double q, double h) {
    // A single step is enough to bring h ± 120 back into [0, 360] when h is in [0, 360). For
    // example, 350 + 120 gives 110 and 10 − 120 gives 250.
    if (h > 360.0) {
        h -= 360.0;
    } else if (h < 0.0) {
        h += 360.0;
    }
    // The curve rises from p to q over 0–60, stays at q until 180, falls back to p until 240 and
    // stays at p after that. With p 0, q 1 and h 30 it gives 0.5.
    if (h < 60.0) {
        return p + (q - p) * h / 60.0;
    }
    if (h < 180.0) {
        return q;
    }
    if (h < 240.0) {
        return p + (q - p) * (240.0 - h) / 60.0;
    }
    return p;
}

} // namespace

void HLS2RGB(double h, double l, double s, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    // m2 is the upper channel bound. For l 0.5 and s 1 it is 1 and m1 is 0, so pure hues reach
    // both 0 and 255.
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    if (s == 0.0) {
        r = g = b = Channel(l);
        return;
    }
    // Red reads the curve 120 degrees ahead and blue 120 degrees behind. At h 0, red reads 120 and
    // gets q, green reads 0 and gets p, and blue reads 240 and gets p, which is pure red.
    r = Channel(HueValue(m1, m2, h + 120.0));
    g = Channel(HueValue(m1, m2, h));
    b = Channel(HueValue(m1, m2, h - 120.0));
}

void RGB2HLS(std::uint8_t red, std::uint8_t green, std::uint8_t blue, double& h, double& l,
             double& s) {
    const double r = red / 255.0;
    const double g = green / 255.0;
    const double b = blue / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    l = (max + min) / 2.0;
    // Equal channels give a grey: saturation is 0 and the hue is kAchromaticHue, a value outside
    // [0, 360).
    if (max == min) {
        s = 0.0;
        h = kAchromaticHue;
        return;
    }
    const double d = max - min;
    s = l <= 0.5 ? d / (max + min) : d / (2.0 - max - min);
    // The sector is chosen by the largest channel, and ties go to red first, then green. For
    // example, (255, 128, 0) gives d 1 and h = 128/255 ≈ 0.502, which becomes about 30.1 degrees.
    if (r == max) {
        h = (g - b) / d;
    } else if (g == max) {
        h = 2.0 + (b - r) / d;
    } else {
        h = 4.0 + (r - g) / d;
    }
    h *= 60.0;
    // Only the red sector gives negative values (when g < b), and adding 360 keeps h in [0, 360).
    if (h < 0.0) {
        h += 360.0;
    }
}

TColor HLS2TColor(double h, double l, double s) {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    HLS2RGB(h, l, s, r, g, b);
    return RGB2TColor(r, g, b);
}

void TColor2HLS(TColor color, double& h, double& l, double& s) {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    TColor2RGB(color, r, g, b);
    RGB2HLS(r, g, b, h, l, s);
}

RGBQUAD HLS2RGBQUAD(double h, double l, double s) {
    RGBQUAD quad;
    HLS2RGB(h, l, s, quad.red, quad.green, quad.blue);
    return quad;
}

void RGBQUAD2HLS(const RGBQUAD& quad, double& h, double& l, double& s) {
    RGB2HLS(quad.red, quad.green, quad.blue, h, l, s);
}
