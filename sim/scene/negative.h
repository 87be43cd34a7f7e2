// Colour negative film (`film=negative`): the built-in pictures recorded on
// a developed colour negative strip, as the film lamp sees it.
//
// The film: a support with an orange-brown mask, three dye layers (cyan
// records red, magenta green, yellow blue), each with its own
// characteristic curve (dye density against log exposure, with a toe and a
// shoulder) and its own speed; each dye also absorbs some light of the
// other channels, and the mask's coloured couplers cancel most, not all, of
// that; grain in every layer. The rebate (the film between and beside the
// frames, never exposed) is base plus fog. The constants are the film's own
// and are not published anywhere a front end could read them; the
// documented model is in docs/device-model.md, "Colour negative film".
#pragma once
#include <cstdint>

#include "sim/scene/layer.h"

namespace xtr::sim::negative {

// ---- The strips on the transparency unit (scene units) ----
// Two 35 mm strips lie along the film opening, their frames on the frames
// of the capability list's 35 mm holder: frame left edges (window x) and
// the tops of the six frames of each strip (window y).
constexpr double kFrameWidth = 4536;   // 24 mm
constexpr double kFrameLength = 6803;  // 36 mm
constexpr double kFrameLeft[2] = {14249, 22054};
constexpr double kFrameTop[6] = {6302, 13483, 20665, 27846, 35027, 42208};
constexpr double kStripWidth = 6614;   // 35 mm, centred on the frames
// Perforations: 1.98 x 2.79 mm holes every 4.75 mm, 2.01 mm in from each
// edge of the strip. They are holes: all light passes.
constexpr double kPerforationInset = 380, kPerforationAcross = 527, kPerforationAlong = 374;
constexpr double kPerforationPitch = 897;

// What the strips show: frame 1 of the first strip the built-in landscape,
// frame 2 a colour chart on a grey card; every other frame is unexposed.
// Scene x, y of the top-left corner of frame `index` (0..11; 0..5 the first
// strip).
double FrameX(int index);
double FrameY(int index);

// The chart frame: 24 patches (chart::kPatchColours, 4 across by 6 along:
// patch i at column i / 6, row i % 6), a row of 8 grey steps below them,
// on a grey card of kCardGrey. Offsets from the frame's corner.
constexpr double kChartPatchX = 418, kChartPatchY = 450, kChartPatchSize = 800;
constexpr double kChartPatchPitch = 950;
constexpr double kChartStepY = 6250, kChartStepWidth = 500, kChartStepLength = 400;
constexpr double kChartStepX = 268;
constexpr int kChartSteps = 8;
constexpr float kCardGrey = 0.18f;
float ChartStepValue(int step);  // 0.95 * 10^(-0.3 step)
// Centre of chart patch `i` (0..23), in scene units, of frame `frame`.
void ChartPatchCentre(int frame, int i, double& x, double& y);

// Adds the chart picture (linear scene values) to `layer` at (x, y).
void AddChartPicture(Layer& layer, double x, double y);

// ---- The film's response ----
// Dye density of layer `layer` (0 cyan, 1 magenta, 2 yellow) for a scene
// value (the linear light of the layer's colour, 0..1, from the frame as
// photographed at the strip's exposure). Monotonic, 0 at no light.
double DyeDensity(int layer, double scene);
// Transmittance (red, green, blue) of the film where the scene values are
// `scene` and the layers' grain adds `grain` (density, per layer).
void Transmittance(const double scene[3], const double grain[3], double out[3]);
// The unexposed film: base + mask + fog.
void BaseTransmittance(double out[3]);

// Adds the two strips' film (rebate, perforations, the exposed frames as
// pictures with grain) to `film` (the transmissive layer, visible channels)
// and the positive they record to `positive` (0 where nothing was exposed).
// `clipX0`..`clipX1` is the film opening across: film is laid only there.
void AddStrips(Layer& film, Layer& positive, double clipX0, double clipX1, double y0, double y1);

}  // namespace xtr::sim::negative
