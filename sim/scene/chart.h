// The built-in pictures: the reflective test chart, the film frame and its
// infrared dust and scratch. Positions are in units from the picture's
// top-left corner; values are linear reflectance or transmittance.
#pragma once

#include "sim/scene/layer.h"

namespace xtr::sim::chart {

// ---- Test chart (a letter page) ----
constexpr double kPageWidth = 40800;
constexpr double kPageLength = 52800;
constexpr float kPaper = 0.90f;
constexpr float kInk = 0.03f;

// Black squares near the four corners.
constexpr double kFiducialSize = 480;
constexpr double kFiducialInset = 480;

// Colour patches: 6 columns by 4 rows.
constexpr double kPatchX = 2400, kPatchY = 2400, kPatchSize = 2400, kPatchPitch = 2640;
constexpr int kPatchColumns = 6, kPatchRows = 4;
extern const float kPatchColours[kPatchColumns * kPatchRows][3];

// Grey wedge: 16 steps, step i = 0.95 * 10^(-0.15 i).
constexpr double kWedgeX = 2400, kWedgeY = 14400, kWedgeStep = 1920, kWedgeHeight = 2400;
constexpr int kWedgeSteps = 16;
float WedgeValue(int step);

// Slanted edges: a black square whose right edge leans (x grows by kSlant a
// unit of y), and one whose bottom edge leans (y shrinks by kSlant a unit of x).
constexpr double kSlant = 0.0875;  // about 5 degrees
constexpr double kSlantSize = 7200;
constexpr double kSlantXEdgeX = 21600, kSlantXEdgeY = 2400;
constexpr double kSlantYEdgeX = 31200, kSlantYEdgeY = 2400;

// Line pairs: groups of bars with these periods (one dark and one light
// half a period each), vertical bars in a row at kBarsXY, horizontal bars at
// kBarsYY.
constexpr int kBarGroups = 7;
constexpr double kBarPeriods[kBarGroups] = {96, 48, 32, 24, 16, 12, 8};
constexpr double kBarsX = 2400, kBarsPitch = 2880, kBarsSize = 2400;
constexpr double kBarsXY = 18000, kBarsYY = 21600;

// Text-like marks: a 5 x 7 cell font in four sizes.
constexpr double kTextX = 2400, kTextY = 26400;

// A grey ramp from kRampFrom to kRampTo, left to right.
constexpr double kRampX0 = 2400, kRampX1 = 38400, kRampY0 = 30000, kRampY1 = 31200;
constexpr float kRampFrom = 0.02f, kRampTo = 0.95f;

// Large blocks: red, green, blue, black.
constexpr double kBlockX = 2400, kBlockPitch = 9600, kBlockWidth = 8400;
constexpr double kBlockY0 = 33600, kBlockY1 = 43200;
extern const float kBlockColours[4][3];

// Adds the chart with its top-left corner at (x, y): red, green and blue of
// `layer` get the chart; the paper covers the page.
void AddTestChart(Layer& layer, double x, double y);

// ---- Film frame (24 x 36 mm) ----
// Adds the built-in frame (visible channels only) of `width` x `length`
// units at (x, y).
void AddFilmFrame(Layer& layer, double x, double y, double width, double length);

// ---- Infrared dust and scratch ----
// Specks: centre as fractions of the picture's size, side in units.
struct Speck {
    double fx, fy, size;
};
constexpr int kSpecks = 5;
constexpr Speck kSpeckList[kSpecks] = {
    {0.20, 0.15, 40}, {0.70, 0.30, 60}, {0.45, 0.55, 24}, {0.80, 0.80, 96}, {0.30, 0.85, 32}};
constexpr float kSpeckInfrared = 0.08f;
// The scratch: a band kScratchWidth wide leaning by kScratchSlant, from
// (fx0, fy0) over a fraction fLength of the picture's length.
constexpr double kScratchFx = 0.55, kScratchFy = 0.10, kScratchFLength = 0.35;
constexpr double kScratchWidth = 16, kScratchSlant = 0.25;
constexpr float kScratchInfrared = 0.20f;

// Adds the specks and the scratch (infrared channel only) to a picture of
// `width` x `length` units at (x, y).
void AddInfraredDefects(Layer& layer, double x, double y, double width, double length);

}  // namespace xtr::sim::chart
