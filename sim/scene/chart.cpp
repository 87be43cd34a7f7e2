/*
 * Builds three pictures as lists of shapes appended to a Layer: a reflective chart, a landscape
 * film frame, and infrared marks. Layer::Render paints shapes in the order they were added, so
 * each picture starts with its background and details follow. The Rect and Grey helpers make a
 * plain box on the visible channels; callers then change its kind, slopes, period or second colour
 * before adding it. The layer shows these shapes only after Layer::Finish has run, so call that
 * once the last picture is in.
 */
#include "sim/scene/chart.h"

#include <cmath>
#include <cstring>

namespace xtr::sim::chart {

// Linear reflectances of a familiar colour-checker layout.
const float kPatchColours[kPatchColumns * kPatchRows][3] = {
    {0.17f, 0.10f, 0.07f}, {0.55f, 0.35f, 0.28f}, {0.12f, 0.19f, 0.33f},
    {0.10f, 0.15f, 0.06f}, {0.23f, 0.22f, 0.43f}, {0.13f, 0.51f, 0.41f},
    {0.68f, 0.20f, 0.03f}, {0.07f, 0.11f, 0.39f}, {0.54f, 0.08f, 0.12f},
    {0.10f, 0.04f, 0.14f}, {0.35f, 0.50f, 0.05f}, {0.72f, 0.36f, 0.02f},
    {0.03f, 0.05f, 0.29f}, {0.07f, 0.29f, 0.07f}, {0.43f, 0.03f, 0.04f},
    {0.78f, 0.58f, 0.01f}, {0.50f, 0.08f, 0.29f}, {0.00f, 0.23f, 0.37f},
    {0.88f, 0.88f, 0.86f}, {0.59f, 0.59f, 0.59f}, {0.36f, 0.36f, 0.36f},
    {0.19f, 0.19f, 0.19f}, {0.09f, 0.09f, 0.09f}, {0.03f, 0.03f, 0.03f},
};

const float kBlockColours[4][3] = {
    {0.70f, 0.05f, 0.05f}, {0.05f, 0.50f, 0.10f}, {0.05f, 0.08f, 0.60f}, {0.03f, 0.03f, 0.03f}};

// Each step multiplies the value by 10^-0.15, about 0.708: step 0 is 0.95, step 1 about 0.673,
// step 15 about 0.0053.
float WedgeValue(int step) {
    return static_cast<float>(0.95 * std::pow(10.0, -0.15 * step));
}

namespace {

// Bits 0 to 2. Layer::Render tests bit `channel` of the mask, so channel 3 skips shapes made with
// this default.
constexpr uint8_t kRgb = 0x07;

// Slopes, period and colour2 are not set here; a caller that needs them sets them on the returned
// copy before Layer::Add. The fourth colour repeats `r` and counts only when `channels` has bit 3.
Shape Rect(double x0, double y0, double x1, double y1, float r, float g, float b,
           uint8_t channels = kRgb) {
    Shape s;
    s.kind = ShapeKind::Quad;
    s.channels = channels;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    s.colour[0] = r;
    s.colour[1] = g;
    s.colour[2] = b;
    s.colour[3] = r;
    return s;
}

Shape Grey(double x0, double y0, double x1, double y1, float v) {
    return Rect(x0, y0, x1, y1, v, v, v);
}

// 5 x 7 cell glyphs, one row a string, '#' inked.
struct Glyph {
    char c;
    const char* rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
};

// Returns null for a character the font lacks, the space included; AddText relies on this to leave
// a gap.
const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// Writes `text` with cells of `cell` units; each inked run of a glyph row
// is one rectangle.
void AddText(Layer& layer, const char* text, double x, double y, double cell) {
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const Glyph* g = FindGlyph(text[i]);
        // Five cells of glyph and one of space. The position comes from the index, so a character
        // without a glyph still takes its place.
        const double gx = x + static_cast<double>(i) * 6 * cell;
        if (g == nullptr) continue;
        for (int row = 0; row < 7; ++row) {
            const char* bits = g->rows[row];
            for (int col = 0; col < 5;) {
                if (bits[col] != '#') {
                    ++col;
                    continue;
                }
                // Merges neighbouring inked cells into one box: "#  ##" gives columns 0 to 1 and 3
                // to 5. Fewer shapes result, with no seams inside a run.
                int end = col;
                while (end < 5 && bits[end] == '#') ++end;
                layer.Add(Grey(gx + col * cell, y + row * cell, gx + end * cell, y + (row + 1) * cell, kInk));
                col = end;
            }
        }
    }
}

}  // namespace

void AddTestChart(Layer& layer, double x, double y) {
    // The paper must go in first, since anything added before it would be painted over.
    layer.Add(Grey(x, y, x + kPageWidth, y + kPageLength, kPaper));

    // Insets are measured from the far edges: far = 40800 - 480 - 480 = 39840 and low = 52800 -
    // 960 = 51840.
    const double far = kPageWidth - kFiducialInset - kFiducialSize;
    const double low = kPageLength - kFiducialInset - kFiducialSize;
    for (double fy : {kFiducialInset, low})
        for (double fx : {kFiducialInset, far})
            layer.Add(Grey(x + fx, y + fy, x + fx + kFiducialSize, y + fy + kFiducialSize, kInk));

    for (int row = 0; row < kPatchRows; ++row)
        for (int col = 0; col < kPatchColumns; ++col) {
            // The table is row-major: row 3, column 0 is entry 18, the lightest of the closing
            // greys.
            const float* c = kPatchColours[row * kPatchColumns + col];
            const double px = x + kPatchX + col * kPatchPitch;
            const double py = y + kPatchY + row * kPatchPitch;
            layer.Add(Rect(px, py, px + kPatchSize, py + kPatchSize, c[0], c[1], c[2]));
        }

    // Steps touch, with no paper between them: 16 * 1920 = 30720 units, from 2400 to 33120.
    for (int i = 0; i < kWedgeSteps; ++i) {
        const double wx = x + kWedgeX + i * kWedgeStep;
        layer.Add(Grey(wx, y + kWedgeY, wx + kWedgeStep, y + kWedgeY + kWedgeHeight, WedgeValue(i)));
    }

    Shape lean = Grey(x + kSlantXEdgeX, y + kSlantXEdgeY, x + kSlantXEdgeX + kSlantSize,
                      y + kSlantXEdgeY + kSlantSize, kInk);
    // Only the right edge gets a slope; the left stays upright. Over 7200 units of height the edge
    // moves 630, reaching x 29430 at the bottom, short of the next square at 31200.
    lean.slope1 = kSlant;
    layer.Add(lean);
    Shape bottom = Grey(x + kSlantYEdgeX, y + kSlantYEdgeY, x + kSlantYEdgeX + kSlantSize,
                        y + kSlantYEdgeY + kSlantSize, kInk);
    bottom.kind = ShapeKind::SlantBottom;
    // The slope is negative, so the bottom edge rises to the right: the square is 7200 units high
    // at its left and 6570 at its right.
    bottom.slope1 = -kSlant;
    layer.Add(bottom);

    // Each group paints the same period twice, as upright bars and as level bars below. Just the
    // dark halves are painted, and the paper supplies the light ones: 25 pairs at period 96, 300
    // at period 8.
    for (int g = 0; g < kBarGroups; ++g) {
        const double bx = x + kBarsX + g * kBarsPitch;
        Shape v = Grey(bx, y + kBarsXY, bx + kBarsSize, y + kBarsXY + kBarsSize, kInk);
        v.kind = ShapeKind::BarsX;
        v.period = kBarPeriods[g];
        layer.Add(v);
        Shape h = Grey(bx, y + kBarsYY, bx + kBarsSize, y + kBarsYY + kBarsSize, kInk);
        h.kind = ShapeKind::BarsY;
        h.period = kBarPeriods[g];
        layer.Add(h);
    }

    // Text from large to small: the smallest cells (12 units, a 5-point
    // glyph of 84 units) resolve only at 1200 dpi and above.
    const double cells[] = {96, 48, 24, 12};
    double ty = y + kTextY;
    for (double cell : cells) {
        AddText(layer, "SCAN TEXT 0123456789 XTR", x + kTextX, ty, cell);
        // Seven cells of glyph and two of space. The four lines take 9 * 180 = 1620 units and end
        // before the ramp at 30000.
        ty += 9 * cell;
    }

    Shape ramp = Grey(x + kRampX0, y + kRampY0, x + kRampX1, y + kRampY1, kRampFrom);
    ramp.kind = ShapeKind::GradientX;
    // colour holds the left end and colour2 the right end of the ramp; the three visible channels
    // are set alike to keep it grey.
    for (int c = 0; c < 3; ++c) ramp.colour2[c] = kRampTo;
    layer.Add(ramp);

    for (int b = 0; b < 4; ++b) {
        const double bx = x + kBlockX + b * kBlockPitch;
        const float* c = kBlockColours[b];
        layer.Add(Rect(bx, y + kBlockY0, bx + kBlockWidth, y + kBlockY1, c[0], c[1], c[2]));
    }
}

// Later shapes cover earlier ones: the house must follow sky and ground, as it spans the horizon
// at 0.5, and the door must follow the house.
void AddFilmFrame(Layer& layer, double x, double y, double width, double length) {
    // A small landscape: sky over ground, a sun, a house with a door, a row
    // of grey steps and fine bars. Laid out in fractions of the frame.
    auto at = [&](double fx0, double fy0, double fx1, double fy1, float r, float g, float b) {
        layer.Add(Rect(x + fx0 * width, y + fy0 * length, x + fx1 * width, y + fy1 * length, r, g, b));
    };
    Shape sky = Rect(x, y, x + width, y + 0.5 * length, 0.30f, 0.45f, 0.80f);
    sky.kind = ShapeKind::GradientY;
    sky.colour2[0] = 0.65f;
    sky.colour2[1] = 0.78f;
    sky.colour2[2] = 0.92f;
    layer.Add(sky);
    Shape ground = Rect(x, y + 0.5 * length, x + width, y + length, 0.25f, 0.35f, 0.10f);
    // colour applies at the horizon and colour2 at the bottom of the frame.
    ground.kind = ShapeKind::GradientY;
    ground.colour2[0] = 0.35f;
    ground.colour2[1] = 0.28f;
    ground.colour2[2] = 0.12f;
    layer.Add(ground);
    at(0.70, 0.08, 0.81, 0.15, 0.95f, 0.90f, 0.70f);   // sun
    at(0.18, 0.38, 0.49, 0.59, 0.60f, 0.10f, 0.08f);   // house
    at(0.29, 0.50, 0.38, 0.59, 0.05f, 0.05f, 0.05f);   // door
    for (int i = 0; i < 8; ++i) {
        // Each step halves the last, from 0.9 down to 0.9 / 128, about 0.007.
        const float v = static_cast<float>(0.9 * std::pow(0.5, i));
        at(i / 8.0, 0.91, (i + 1) / 8.0, 0.97, v, v, v);
    }
    Shape bars = Rect(x + 0.62 * width, y + 0.62 * length, x + 0.88 * width, y + 0.74 * length,
                      0.02f, 0.02f, 0.02f);
    bars.kind = ShapeKind::BarsX;
    // The period is in units, not a fraction, so a larger frame gets more bars, not wider ones.
    bars.period = 24;
    layer.Add(bars);
}

// The shapes carry just channel bit 3, so the visible channels of the same layer stay as they
// were.
void AddInfraredDefects(Layer& layer, double x, double y, double width, double length) {
    constexpr uint8_t kIr = 0x08;
    for (const Speck& s : kSpeckList) {
        const double cx = x + s.fx * width;
        const double cy = y + s.fy * length;
        Shape speck = Rect(cx - s.size / 2, cy - s.size / 2, cx + s.size / 2, cy + s.size / 2, 0, 0, 0, kIr);
        // Rect filled this entry with its red argument, here 0, so the infrared value has to be
        // set afterwards.
        speck.colour[3] = kSpeckInfrared;
        layer.Add(speck);
    }
    const double sx = x + kScratchFx * width;
    const double sy = y + kScratchFy * length;
    Shape scratch = Rect(sx, sy, sx + kScratchWidth, sy + kScratchFLength * length, 0, 0, 0, kIr);
    // Equal slopes on both edges keep the band 16 units wide along x while it shifts right by a
    // quarter of its height.
    scratch.slope0 = kScratchSlant;
    scratch.slope1 = kScratchSlant;
    scratch.colour[3] = kScratchInfrared;
    layer.Add(scratch);
}

}  // namespace xtr::sim::chart
