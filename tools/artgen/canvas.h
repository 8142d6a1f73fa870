// canvas.h - the drawing surface of the artwork generator.
//
// Pictures are drawn from geometry onto an RGBA canvas the size of the finished image. Every
// primitive decides, for 4 x 4 sample points in each pixel, which points it covers, and blends
// its colour over the pixel in proportion: edges come out anti-aliased, and the result depends
// on nothing but the arithmetic below, so the same program always writes the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace artgen {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Point {
    double x = 0, y = 0;
};

// A pixel in linear 0..1 components with straight (not premultiplied) alpha.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

class Canvas {
  public:
    // A transparent canvas; the origin is the top-left corner of the top-left pixel, y grows
    // downwards, and one unit is one pixel.
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    const Rgba& at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

    void FillRect(double x0, double y0, double x1, double y1, Rgb colour);
    // Top to bottom from `top` to `bottom`.
    void FillRectGradient(double x0, double y0, double x1, double y1, Rgb top, Rgb bottom);
    // Non-zero winding rule: a polygon may be concave or cross itself.
    void FillPolygon(const std::vector<Point>& points, Rgb colour);
    void FillEllipse(double cx, double cy, double rx, double ry, Rgb colour);
    // Lines have round ends, so that polylines join without gaps.
    void StrokeLine(double x0, double y0, double x1, double y1, double width, Rgb colour);
    void StrokePolyline(const std::vector<Point>& points, double width, Rgb colour, bool closed);
    void StrokeEllipse(double cx, double cy, double rx, double ry, double width, Rgb colour);

    // The general primitive: `inside` says whether a sample point belongs to the shape, and
    // `colour_at` gives its colour there. Only pixels meeting [x0, x1) x [y0, y1) are sampled.
    void Fill(double x0, double y0, double x1, double y1,
              const std::function<bool(double, double)>& inside,
              const std::function<Rgb(double, double)>& colour_at);

  private:
    int width_;
    int height_;
    std::vector<Rgba> pixels_;
};

}  // namespace artgen
