// canvas.cpp - coverage sampling and blending of the artwork generator's primitives.
#include "canvas.h"

#include <algorithm>
#include <cmath>

namespace artgen {
namespace {

// Sixteen samples per pixel give coverage in steps of 1/16.
constexpr int kSamples = 4;  // per pixel and axis

// The point is projected onto the segment and the parameter t clamped to [0, 1], so past either
// end the distance is to the nearest endpoint; this is what gives strokes round ends. A
// zero-length segment measures distance to its single point.
double DistanceToSegment(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = x0 + t * dx - px, ey = y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

struct Bounds {
    double x0, y0, x1, y1;
};

// The smallest rectangle holding every point (points must not be empty).
Bounds BoundsOf(const std::vector<Point>& points) {
    // Starting from the first point avoids sentinel values; callers check that the vector is not
    // empty first.
    Bounds b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) {
        b.x0 = std::min(b.x0, p.x);
        b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

}  // namespace

// Negative sizes become 0, so the pixel buffer is empty and every Fill loop runs zero times.
Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

void Canvas::Fill(double x0, double y0, double x1, double y1,
                  const std::function<bool(double, double)>& inside,
                  const std::function<Rgb(double, double)>& colour_at) {
    // floor and ceil widen the range to every pixel it touches, and the clamps keep the loops
    // inside the canvas, so shapes may extend past its edges.
    const int px0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int py0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int px1 = std::min(width_, static_cast<int>(std::ceil(x1)));
    const int py1 = std::min(height_, static_cast<int>(std::ceil(y1)));
    for (int y = py0; y < py1; ++y) {
        for (int x = px0; x < px1; ++x) {
            int covered = 0;
            double r = 0, g = 0, b = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Sample points sit at offsets 0.125, 0.375, 0.625 and 0.875 within the pixel,
                    // never on its edges.
                    const double qx = x + (sx + 0.5) / kSamples;
                    const double qy = y + (sy + 0.5) / kSamples;
                    if (!inside(qx, qy)) continue;
                    const Rgb c = colour_at(qx, qy);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    ++covered;
                }
            }
            // Untouched pixels keep their value; this also avoids dividing by out_a, which would
            // be 0 over a transparent pixel.
            if (covered == 0) continue;
            // Coverage is the covered fraction; 12 of 16 samples gives a = 0.75.
            const double a = static_cast<double>(covered) / (kSamples * kSamples);
            Rgba& d = pixels_[static_cast<size_t>(y) * width_ + x];
            // Source-over compositing with straight alpha: 0.75 over a pixel with alpha 0.5 gives
            // 0.75 + 0.5 * 0.25 = 0.875.
            const double out_a = a + d.a * (1.0 - a);
            const double keep = d.a * (1.0 - a);
            // The mean colour of the covered samples, scaled to 0..1 and weighted by a, is added
            // to the old colour weighted by what shows through; dividing by out_a, which is
            // positive here, returns to straight alpha.
            d.r = (r / covered / 255.0 * a + d.r * keep) / out_a;
            d.g = (g / covered / 255.0 * a + d.g * keep) / out_a;
            d.b = (b / covered / 255.0 * a + d.b * keep) / out_a;
            d.a = out_a;
        }
    }
}

void Canvas::FillRect(double x0, double y0, double x1, double y1, Rgb colour) {
    // The half-open test means FillRect(49, 27, 143, 28) covers exactly one row of pixels with
    // full coverage.
    Fill(
        x0, y0, x1, y1, [&](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; },
        [&](double, double) { return colour; });
}

void Canvas::FillRectGradient(double x0, double y0, double x1, double y1, Rgb top, Rgb bottom) {
    const double span = y1 - y0;
    Fill(
        x0, y0, x1, y1, [&](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; },
        [&](double, double y) {
            // t runs from 0 at y0 to 1 at y1; a zero-height rectangle uses the top colour.
            const double t = span > 0 ? std::clamp((y - y0) / span, 0.0, 1.0) : 0.0;
            auto mix = [t](std::uint8_t a, std::uint8_t b) {
                // b - a is computed in int and may be negative; lround then rounds the mixed value
                // to the nearest integer.
                return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
            };
            return Rgb{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
        });
}

void Canvas::FillPolygon(const std::vector<Point>& points, Rgb colour) {
    // Fewer than three points enclose no area, so nothing is drawn.
    if (points.size() < 3) return;
    const Bounds b = BoundsOf(points);
    auto inside = [&](double x, double y) {
        int winding = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % points.size()];
            // The sign of this cross product tells which side of the edge a->b the sample lies on.
            const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
            // Each edge whose y range contains the sample's y, including the lower end and
            // excluding the upper, adds +1 or -1 depending on direction and side. A vertex shared
            // by two edges is thus counted once, and a non-zero total means inside.
            if (a.y <= y) {
                if (b.y > y && side > 0) ++winding;
            } else if (b.y <= y && side < 0) {
                --winding;
            }
        }
        return winding != 0;
    };
    Fill(b.x0, b.y0, b.x1, b.y1, inside, [&](double, double) { return colour; });
}

void Canvas::FillEllipse(double cx, double cy, double rx, double ry, Rgb colour) {
    // A zero or negative radius gives no area, so nothing is drawn.
    if (rx <= 0 || ry <= 0) return;
    Fill(
        cx - rx, cy - ry, cx + rx, cy + ry,
        [&](double x, double y) {
            const double u = (x - cx) / rx, v = (y - cy) / ry;
            // Points exactly on the outline count as inside.
            return u * u + v * v <= 1.0;
        },
        [&](double, double) { return colour; });
}

void Canvas::StrokeLine(double x0, double y0, double x1, double y1, double width, Rgb colour) {
    StrokePolyline({{x0, y0}, {x1, y1}}, width, colour, false);
}

void Canvas::StrokePolyline(const std::vector<Point>& points, double width, Rgb colour,
                            bool closed) {
    if (points.empty() || width <= 0) return;
    const double half = width / 2;
    const Bounds b = BoundsOf(points);
    // An open polyline of n points has n - 1 segments and a closed one n, counting the edge back
    // to the start; a single point makes one zero-length segment, drawn as a dot of diameter
    // `width`.
    const size_t segments = points.size() == 1 ? 1 : points.size() - (closed ? 0 : 1);
    auto inside = [&](double x, double y) {
        for (size_t i = 0; i < segments; ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % points.size()];
            if (DistanceToSegment(x, y, a.x, a.y, b.x, b.y) <= half) return true;
        }
        return false;
    };
    // The box grows by half the width on each side so that the round ends and the outer half of
    // the stroke are sampled.
    Fill(b.x0 - half, b.y0 - half, b.x1 + half, b.y1 + half, inside,
         [&](double, double) { return colour; });
}

void Canvas::StrokeEllipse(double cx, double cy, double rx, double ry, double width, Rgb colour) {
    if (rx <= 0 || ry <= 0 || width <= 0) return;
    const double half = width / 2;
    // Distance to the outline to first order: |f - 1| / |grad f| with f the normalised radius.
    auto inside = [&](double x, double y) {
        const double u = (x - cx) / rx, v = (y - cy) / ry;
        const double f = std::sqrt(u * u + v * v);
        // At the centre the gradient is undefined; the centre is covered only when half the width
        // reaches the smaller radius.
        if (f == 0) return std::min(rx, ry) <= half;
        const double gx = u / rx / f, gy = v / ry / f;
        // For a circle of radius 10, f is the distance divided by 10 and the gradient's length is
        // 1/10, so this is exactly |distance - 10|. With width 1.6, a sample 10.5 away is 0.5 <=
        // 0.8 from the outline and is covered.
        return std::abs(f - 1.0) / std::sqrt(gx * gx + gy * gy) <= half;
    };
    Fill(cx - rx - half, cy - ry - half, cx + rx + half, cy + ry + half, inside,
         [&](double, double) { return colour; });
}

}  // namespace artgen
