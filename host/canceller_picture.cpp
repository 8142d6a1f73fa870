// canceller_picture.cpp - drawing the canceller picture with cairo (host/canceller_picture.h).
//
// The page: a title; at the left the separation per octave (all three ways of feeding the
// loudspeakers, each with the head as designed and turned) and below it the colour on the head
// as designed; at the right the set-up seen from above, the legend with the mean separations,
// and a few words on how to read it. Each way has one colour (plain stereo grey, the fixed
// canceller orange, the designed one blue); the turned heads are the same colour dashed and
// dotted.
#include "host/canceller_picture.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "host/audio_io.h"

namespace halvora {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kPlainColour{0.56, 0.56, 0.56};
constexpr Rgb kFixedColour{0.87, 0.42, 0.02};
constexpr Rgb kDesignedColour{0.09, 0.36, 0.74};
constexpr Rgb kInk{0.12, 0.12, 0.12};
constexpr Rgb kMuted{0.40, 0.40, 0.40};
constexpr Rgb kGrid{0.89, 0.89, 0.89};
constexpr Rgb kPanel{0.972, 0.972, 0.965};

// The frequency axis spans the octave bands of xtalk::kOctaves from edge to edge.
const double kLowestFrequency = xtalk::kOctaves.front() / std::sqrt(2.0);
const double kHighestFrequency = xtalk::kOctaves.back() * std::sqrt(2.0);

// Separation above this is drawn off the top of its chart: only the head the filters were
// designed on gets there, where the simulation is exact and the figure says nothing about a
// real listener.
constexpr double kSeparationTop = 50.0;

void SetColour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Solid for the head as designed, dashed turned 5 degrees, dotted turned 10 degrees.
void SetHeadDash(cairo_t* cr, size_t head) {
    static const double kDashed[] = {7.0, 4.0};
    static const double kDotted[] = {0.1, 4.5};
    cairo_set_line_cap(cr, head == 2 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    if (head == 0) cairo_set_dash(cr, nullptr, 0, 0.0);
    if (head == 1) cairo_set_dash(cr, kDashed, 2, 0.0);
    if (head == 2) cairo_set_dash(cr, kDotted, 2, 0.0);
}

enum class Align { kLeft, kCentre, kRight };

struct Style {
    double size = 12.0;
    bool bold = false;
    bool italic = false;
    Rgb colour = kInk;
};

void UseStyle(cairo_t* cr, const Style& s) {
    cairo_select_font_face(cr, "DejaVu Sans",
                           s.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           s.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, s.size);
    SetColour(cr, s.colour);
}

double TextWidth(cairo_t* cr, const Style& s, const std::string& text) {
    UseStyle(cr, s);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Text on a baseline at y, aligned on x.
void Text(cairo_t* cr, double x, double y, const std::string& text, const Style& s,
          Align align = Align::kLeft) {
    const double width = TextWidth(cr, s, text);
    if (align == Align::kCentre) x -= width / 2;
    if (align == Align::kRight) x -= width;
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    cairo_new_path(cr);
}

// Words laid into lines no wider than `width`; returns the baseline after the last line.
double Paragraph(cairo_t* cr, double x, double y, double width, const std::string& text,
                 const Style& s, double leading) {
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        std::string longer = line;
        if (!longer.empty()) longer += ' ';
        longer += word;
        if (!line.empty() && TextWidth(cr, s, longer) > width) {
            Text(cr, x, y, line, s);
            y += leading;
            line = word;
        } else {
            line = std::move(longer);
        }
        at = end + 1;
    }
    if (!line.empty()) Text(cr, x, y, line, s);
    return y + leading;
}

std::string Format(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "1k" for 1000 Hz.
std::string FrequencyLabel(double hz) {
    return hz >= 1000 ? Format("%gk", hz / 1000) : Format("%g", hz);
}

// A chart: a frequency axis across, dB up.
struct Chart {
    double left, top, width, height;
    double low, high, step;  // dB at the bottom, at the top, between grid lines

    double X(double hz) const {
        return left + width * std::log2(hz / kLowestFrequency) /
                          std::log2(kHighestFrequency / kLowestFrequency);
    }
    double Y(double db) const { return top + height * (high - db) / (high - low); }
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

// The lower edge of the first octave band a rate does not carry whole (xtalk::Simulate leaves
// it out); the top of the axis when it carries them all.
double CarriedUpTo(int rate) {
    for (double hz : xtalk::kOctaves)
        if (hz * std::sqrt(2.0) > 0.5 * rate) return hz / std::sqrt(2.0);
    return kHighestFrequency;
}

void DrawFrame(cairo_t* cr, const Chart& c, const std::string& title, const std::string& y_label,
               int rate) {
    Text(cr, c.left, c.top - 10, title, {14.0, true});
    cairo_rectangle(cr, c.left, c.top, c.width, c.height);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    // Octaves above what the rate carries: shaded, and said so.
    const double carried = CarriedUpTo(rate);
    if (carried < kHighestFrequency) {
        const double x = c.X(carried);
        cairo_rectangle(cr, x, c.top, c.right() - x, c.height);
        SetColour(cr, {0.95, 0.95, 0.95});
        cairo_fill(cr);
        const Style s{10.0, false, true, kMuted};
        Text(cr, (x + c.right()) / 2, c.top + c.height / 2 - 2, "out of range", s, Align::kCentre);
        Text(cr, (x + c.right()) / 2, c.top + c.height / 2 + 11,
             "at " + std::to_string(rate) + " Hz", s, Align::kCentre);
    }

    cairo_set_line_width(cr, 1.0);
    const Style tick{11.0, false, false, kMuted};
    const int lines = static_cast<int>(std::lround((c.high - c.low) / c.step));
    for (int i = 0; i <= lines; ++i) {
        const double db = c.low + i * c.step;
        const double y = std::round(c.Y(db)) + 0.5;
        SetColour(cr, std::fabs(db) < 1e-9 ? kMuted : kGrid);
        cairo_move_to(cr, c.left, y);
        cairo_line_to(cr, c.right(), y);
        cairo_stroke(cr);
        Text(cr, c.left - 7, y + 4, Format("%g", db), tick, Align::kRight);
    }
    for (double hz : xtalk::kOctaves) {
        const double x = std::round(c.X(hz)) + 0.5;
        SetColour(cr, kGrid);
        cairo_move_to(cr, x, c.top);
        cairo_line_to(cr, x, c.bottom());
        cairo_stroke(cr);
        Text(cr, x, c.bottom() + 16, FrequencyLabel(hz), tick, Align::kCentre);
    }
    SetColour(cr, kMuted);
    cairo_rectangle(cr, c.left + 0.5, c.top + 0.5, c.width - 1, c.height - 1);
    cairo_stroke(cr);

    // The dB label, turned to read upward.
    cairo_save(cr);
    cairo_translate(cr, c.left - 42, c.top + c.height / 2);
    cairo_rotate(cr, -kPi / 2);
    Text(cr, 0, 0, y_label, {12.0, false, false, kMuted}, Align::kCentre);
    cairo_restore(cr);
}

// One curve through the octaves' figures; an octave that reads NaN (above what the rate
// carries) breaks it. Clipped to the chart.
void DrawCurve(cairo_t* cr, const Chart& c, const std::array<double, xtalk::kOctaves.size()>& db,
               Rgb colour, size_t head) {
    cairo_save(cr);
    cairo_rectangle(cr, c.left, c.top, c.width, c.height);
    cairo_clip(cr);
    SetColour(cr, colour);
    cairo_set_line_width(cr, head == 0 ? 2.6 : 2.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    SetHeadDash(cr, head);
    bool drawing = false;
    for (size_t b = 0; b < db.size(); ++b) {
        if (!std::isfinite(db[b])) {
            drawing = false;
            continue;
        }
        const double x = c.X(xtalk::kOctaves[b]), y = c.Y(db[b]);
        if (drawing) {
            cairo_line_to(cr, x, y);
        } else {
            cairo_move_to(cr, x, y);
        }
        drawing = true;
    }
    cairo_stroke(cr);
    // Points at the octaves: filled on the head as designed, open when turned.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_line_width(cr, 1.5);
    for (size_t b = 0; b < db.size(); ++b) {
        if (!std::isfinite(db[b])) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, c.X(xtalk::kOctaves[b]), c.Y(db[b]), head == 0 ? 3.4 : 2.8, 0, 2 * kPi);
        if (head == 0) {
            cairo_fill(cr);
        } else {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill_preserve(cr);
            SetColour(cr, colour);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
}

struct Way {
    const char* name;
    Rgb colour;
    const HeadFigures* figures;  // null: not available at this angle
};

double SeparationBottom(const std::vector<Way>& ways) {
    double lowest = 0.0;
    for (const Way& w : ways) {
        if (!w.figures) continue;
        for (const xtalk::Figures& f : *w.figures)
            for (double db : f.separation)
                if (std::isfinite(db)) lowest = std::min(lowest, db);
    }
    return -10.0 * std::ceil(-lowest / 10.0);
}

// Colour is drawn symmetrically around 0 dB, in steps of 3 dB, at least +-6 dB.
double ColourRange(const std::vector<Way>& ways) {
    double largest = 6.0;
    for (const Way& w : ways) {
        if (!w.figures) continue;
        for (double db : (*w.figures)[0].colour)
            if (std::isfinite(db)) largest = std::max(largest, std::fabs(db));
    }
    return 3.0 * std::ceil(largest / 3.0 - 1e-9);
}

// For each curve that leaves the top of the separation chart: a small mark on the top edge
// above each octave out of sight, and a note at the top left saying how high it goes.
void DrawOffScale(cairo_t* cr, const Chart& c, const std::vector<Way>& ways) {
    double y = c.top + 17;
    for (const Way& w : ways) {
        if (!w.figures) continue;
        for (size_t head = 0; head < kPictureHeads.size(); ++head) {
            const std::array<double, xtalk::kOctaves.size()>& db = (*w.figures)[head].separation;
            double highest = c.high;
            SetColour(cr, w.colour);
            for (size_t b = 0; b < db.size(); ++b) {
                if (!(db[b] > c.high)) continue;
                highest = std::max(highest, db[b]);
                const double x = c.X(xtalk::kOctaves[b]);
                cairo_move_to(cr, x - 5, c.top + 1);
                cairo_line_to(cr, x, c.top - 6);
                cairo_line_to(cr, x + 5, c.top + 1);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
            if (highest <= c.high) continue;
            const std::string where = head == 0
                                          ? "head as designed"
                                          : Format("head turned %g°", kPictureHeads[head].turn);
            const std::string text = std::string(w.name) + ", " + where + ": up to " +
                                     Format("%.0f dB", highest) + ", above the chart ▲";
            const Style s{10.5, false, true, w.colour};
            const double width = TextWidth(cr, s, text);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
            cairo_rectangle(cr, c.left + 4, y - 12, width + 8, 16);
            cairo_fill(cr);
            Text(cr, c.left + 8, y, text, s);
            y += 17;
        }
    }
}

// A loudspeaker seen from above at (x, y), its front turned toward the listener by `turn`
// radians.
void DrawSpeaker(cairo_t* cr, double x, double y, double turn) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, turn);
    cairo_rectangle(cr, -9, -8, 18, 16);
    SetColour(cr, {0.25, 0.25, 0.27});
    cairo_fill(cr);
    // The front with its driver.
    cairo_rectangle(cr, -6, 5, 12, 3);
    SetColour(cr, {0.75, 0.75, 0.78});
    cairo_fill(cr);
    cairo_restore(cr);
}

// The set-up from above: the listener's head (nose up) and the loudspeakers at -angle and
// +angle, the angle marked.
void DrawSetup(cairo_t* cr, double left, double top, double width, double height, int angle) {
    cairo_rectangle(cr, left, top, width, height);
    SetColour(cr, kPanel);
    cairo_fill(cr);
    Text(cr, left + 12, top + 20, "The set-up, seen from above", {13.0, true});

    const double cx = left + width / 2, cy = top + height - 34, reach = 140.0;
    const double a = angle * kPi / 180.0;

    // Straight ahead, and the way to each loudspeaker.
    static const double kDashed[] = {4.0, 4.0};
    cairo_set_line_width(cr, 1.0);
    SetColour(cr, kMuted);
    cairo_set_dash(cr, kDashed, 2, 0.0);
    cairo_move_to(cr, cx, cy - 22);
    cairo_line_to(cr, cx, cy - reach - 8);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    SetColour(cr, {0.70, 0.70, 0.70});
    for (int side : {-1, 1}) {
        cairo_move_to(cr, cx, cy);
        cairo_line_to(cr, cx + side * reach * std::sin(a), cy - reach * std::cos(a));
    }
    cairo_stroke(cr);

    // The angle, between straight ahead and the right loudspeaker.
    const double arc = 62.0;
    SetColour(cr, kDesignedColour);
    cairo_set_line_width(cr, 1.6);
    cairo_arc(cr, cx, cy, arc, -kPi / 2, -kPi / 2 + a);
    cairo_stroke(cr);
    const double label_angle = (angle >= 24 ? angle / 2.0 : angle + 13.0) * kPi / 180.0;
    Text(cr, cx + (arc + 16) * std::sin(label_angle), cy - (arc + 16) * std::cos(label_angle) + 5,
         std::to_string(angle) + "°", {13.0, true, false, kDesignedColour}, Align::kCentre);

    for (int side : {-1, 1}) {
        const double x = cx + side * reach * std::sin(a), y = cy - reach * std::cos(a);
        DrawSpeaker(cr, x, y, side * a);
        // Beside the loudspeaker, on the outer side, where the other one never is.
        Text(cr, x + side * 15, y + 4, side < 0 ? "left" : "right", {11.0, false, false, kMuted},
             side < 0 ? Align::kRight : Align::kLeft);
    }

    // The head: ears, face, nose toward the loudspeakers.
    const Rgb skin{0.94, 0.89, 0.83};
    cairo_set_line_width(cr, 1.4);
    for (int side : {-1, 1}) {
        cairo_save(cr);
        cairo_translate(cr, cx + side * 21, cy);
        cairo_scale(cr, 4.5, 8.0);
        cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
        cairo_restore(cr);
        SetColour(cr, skin);
        cairo_fill_preserve(cr);
        SetColour(cr, kInk);
        cairo_stroke(cr);
    }
    cairo_move_to(cr, cx - 6, cy - 19);
    cairo_line_to(cr, cx, cy - 30);
    cairo_line_to(cr, cx + 6, cy - 19);
    cairo_close_path(cr);
    SetColour(cr, skin);
    cairo_fill_preserve(cr);
    SetColour(cr, kInk);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, 21, 0, 2 * kPi);
    SetColour(cr, skin);
    cairo_fill_preserve(cr);
    SetColour(cr, kInk);
    cairo_stroke(cr);
    Text(cr, cx, cy + 34 - 4, "you", {11.0, false, false, kMuted}, Align::kCentre);
}

// "10, 20, 30 and 40°"
std::string AngleList(const std::vector<int>& angles) {
    std::string text;
    for (size_t i = 0; i < angles.size(); ++i) {
        if (i > 0) text += i + 1 == angles.size() ? " and " : ", ";
        text += std::to_string(angles[i]);
    }
    return text + "°";
}

// A short piece of line in a way's colour and a head's dash, for the legend.
void LineSample(cairo_t* cr, double x, double y, double length, Rgb colour, size_t head) {
    cairo_save(cr);
    SetColour(cr, colour);
    cairo_set_line_width(cr, head == 0 ? 2.6 : 2.0);
    SetHeadDash(cr, head);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + length, y);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The legend: one row per way with its colour and its mean separation for each head; returns
// the y below it.
double DrawLegend(cairo_t* cr, double left, double top, double width, const std::vector<Way>& ways,
                  int angle, const std::vector<int>& fixed_angles) {
    Text(cr, left, top, "Mean separation, 250 Hz – 4 kHz (dB)", {13.0, true});
    const double name_width = 146;
    const double column = (width - name_width) / kPictureHeads.size();
    const char* heads[] = {"as designed", "turned 5°", "turned 10°"};
    const Style head_style{10.5, false, false, kMuted};
    for (size_t h = 0; h < kPictureHeads.size(); ++h) {
        const double centre = left + name_width + column * (h + 0.5);
        Text(cr, centre, top + 20, heads[h], head_style, Align::kCentre);
        LineSample(cr, centre - 18, top + 31, 36, kMuted, h);
    }
    Text(cr, left, top + 20, "head:", head_style);

    double y = top + 56;
    for (const Way& w : ways) {
        LineSample(cr, left, y - 4, 22, w.colour, 0);
        Text(cr, left + 30, y, w.name, {12.0, true, false, w.colour});
        for (size_t h = 0; h < kPictureHeads.size(); ++h) {
            const double centre = left + name_width + column * (h + 0.5);
            std::string value = "–";
            if (w.figures) {
                const double mean = (*w.figures)[h].mean_separation;
                value =
                    mean > kSeparationTop ? Format("> %.0f", kSeparationTop) : Format("%.1f", mean);
            }
            Text(cr, centre, y, value, {12.0}, Align::kCentre);
        }
        y += 22;
        if (!w.figures) {
            const Style note{11.0, false, true, kMuted};
            Text(cr, left + 30, y - 3,
                 "no set-up for " + std::to_string(angle) + "°: it has " + AngleList(fixed_angles),
                 note);
            y += 20;
        }
    }
    return y;
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void DrawPage(cairo_t* cr, const CancellerFigures& f) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    const std::vector<Way> ways = {
        {"plain stereo", kPlainColour, &f.plain},
        {"fixed canceller", kFixedColour, f.fixed ? &*f.fixed : nullptr},
        {"designed canceller", kDesignedColour, &f.designed},
    };

    Text(cr, 40, 44, "Crosstalk cancellation for loudspeakers at ±" + std::to_string(f.angle) + "°",
         {22.0, true});
    const double delay_ms = 1000.0 * f.delay / f.rate;
    Text(cr, 40, 68,
         std::to_string(f.rate) + " Hz  ·  simulated ears of " + f.set_name +
             "  ·  designed filters: " + std::to_string(f.taps) + " taps, delay " +
             std::to_string(f.delay) + " samples (" + Format("%.1f ms", delay_ms) + ")",
         {12.5, false, false, kMuted});

    const double left = 100, width = 505;
    const Chart separation{left, 120, width, 280, SeparationBottom(ways), kSeparationTop, 10};
    DrawFrame(cr, separation, "Separation: own ear over the other ear", "separation (dB)", f.rate);
    for (size_t head = kPictureHeads.size(); head-- > 0;)
        for (const Way& w : ways)
            if (w.figures) DrawCurve(cr, separation, (*w.figures)[head].separation, w.colour, head);
    DrawOffScale(cr, separation, ways);

    const double range = ColourRange(ways);
    const Chart colour{left, 468, width, 160, -range, range, 3};
    DrawFrame(cr, colour, "Colour: own ear against plain stereo (0 dB), head as designed",
              "colour (dB)", f.rate);
    for (const Way& w : ways)
        if (w.figures && w.figures != &f.plain)
            DrawCurve(cr, colour, (*w.figures)[0].colour, w.colour, 0);
    Text(cr, left + width / 2, colour.bottom() + 38, "frequency (Hz), octave bands",
         {12.0, false, false, kMuted}, Align::kCentre);

    const double right_left = 640, right_width = 335;
    DrawSetup(cr, right_left, 96, right_width, 236, f.angle);
    const double below =
        DrawLegend(cr, right_left, 362, right_width, ways, f.angle, f.fixed_angles);

    const Style words{11.0, false, false, kMuted};
    double y = below + 16;
    y = Paragraph(cr, right_left, y, right_width,
                  "Separation is how much louder each channel is at its own ear than at the "
                  "other: the more, the wider and more precise the sound around you.",
                  words, 15);
    y = Paragraph(cr, right_left, y + 4, right_width,
                  "Colour is how the level at the own ear differs from plain stereo: near 0 dB "
                  "the tone stays as it was.",
                  words, 15);
    Paragraph(cr, right_left, y + 4, right_width,
              "The ears are simulated from the same measurements the filters are designed "
              "from; the turned heads show what is left when you move.",
              words, 15);
}

}  // namespace

std::optional<PictureFormat> PictureFormatOf(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    if (extension == "png") return PictureFormat::kPng;
    if (extension == "svg") return PictureFormat::kSvg;
    return {};
}

bool DrawCancellerPicture(const CancellerFigures& figures, PictureFormat format,
                          std::vector<unsigned char>* bytes, std::string* error) {
    bytes->clear();
    cairo_surface_t* surface =
        format == PictureFormat::kPng
            ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight)
            : cairo_svg_surface_create_for_stream(AppendBytes, bytes, kPictureWidth,
                                                  kPictureHeight);
    // An SVG measured in pixels, as the PNG is.
    if (format == PictureFormat::kSvg)
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    cairo_t* cr = cairo_create(surface);
    DrawPage(cr, figures);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && format == PictureFormat::kPng)
        status = cairo_surface_write_to_png_stream(surface, AppendBytes, bytes);
    cairo_surface_finish(surface);  // an SVG is written out here
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // cairo and fontconfig keep the fonts they looked up for the life of the process; nothing
    // else in the command draws, so they let go of them now and a leak checker sees a clean
    // exit.
    cairo_debug_reset_static_data();
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace halvora
