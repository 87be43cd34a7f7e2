#include "sim/scene/negative.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sim/scene/chart.h"
#include "sim/scene/geometry.h"

namespace xtr::sim::negative {

namespace {

// ---- The film's constants ----
// Log exposure of a scene value of 1.0 in each layer: the strip's camera
// exposure (a normally exposed roll) and each layer's own speed.
constexpr double kLogExposureOfWhite[3] = {2.05, 2.00, 1.93};
// Contrast (gamma) of each layer's straight part, the width of its toe (log
// exposure) and the density its shoulder levels off towards.
constexpr double kGamma[3] = {0.62, 0.66, 0.69};
constexpr double kToe[3] = {0.22, 0.20, 0.26};
constexpr double kShoulder[3] = {2.3, 2.5, 2.7};
constexpr double kShoulderSharpness = 6;
// Fog: dye formed without exposure.
constexpr double kFog[3] = {0.04, 0.05, 0.07};
// Each dye's absorption in each channel (row: red, green, blue light;
// column: cyan, magenta, yellow dye), relative to its own channel's.
constexpr double kAbsorption[3][3] = {{1.0, 0.06, 0.02}, {0.30, 1.0, 0.10}, {0.12, 0.45, 1.0}};
// The mask's coloured couplers cancel this share of the unwanted absorption
// (they are used up as the dye forms, so they are densest where no dye is);
// the rest stays in the image.
constexpr double kMaskShare = 0.75;
constexpr double kCouplerDensity = 1.6;
// The clear support's own density.
constexpr double kSupport[3] = {0.08, 0.09, 0.10};
// Grain: the density noise of one 1/1200-inch cell of a layer is
// kGrain * sqrt(density), density counted with the fog.
constexpr double kGrain = 0.022;
// The exposed frames are laid as pictures of this many units a cell.
constexpr double kCell = 4;

// Density of channel k: support, mask and the dyes' absorptions.
double ChannelDensity(int k, const double dye[3]) {
    double d = kSupport[k];
    for (int c = 0; c < 3; ++c) {
        if (c == k) {
            d += dye[c];
            continue;
        }
        d += kMaskShare * kAbsorption[k][c] * kCouplerDensity;
        d += (1 - kMaskShare) * kAbsorption[k][c] * dye[c];
    }
    return d;
}

// splitmix64 and a Gaussian from two of its numbers.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    double Uniform() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    }
    double Gaussian() {
        if (spare_) {
            spare_ = false;
            return next_;
        }
        const double r = std::sqrt(-2.0 * std::log(Uniform()));
        const double a = 6.283185307179586 * Uniform();
        next_ = r * std::sin(a);
        spare_ = true;
        return r * std::cos(a);
    }

private:
    uint64_t state_;
    bool spare_ = false;
    double next_ = 0;
};

Shape Rect(double x0, double y0, double x1, double y1, float r, float g, float b, uint8_t channels) {
    Shape s;
    s.channels = channels;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    s.colour[0] = r;
    s.colour[1] = g;
    s.colour[2] = b;
    s.colour[3] = 1.0f;
    return s;
}

// The negative of a picture of kFrameWidth x kFrameLength: the positive is
// sampled on the film's cell grid, each layer's density looked up from the
// scene value (16-bit), grain added, the channels' transmittance stored.
Raster ExposeFrame(void (*paint)(Layer&, double, double), uint64_t seed) {
    const float none[kLayerChannels] = {0, 0, 0, 0};
    Layer picture(none);
    paint(picture, 0, 0);
    picture.Finish();
    Raster r;
    r.width = static_cast<int>(std::ceil(kFrameWidth / kCell));
    r.height = static_cast<int>(std::ceil(kFrameLength / kCell));
    r.planes = 3;
    const size_t plane = static_cast<size_t>(r.width) * r.height;
    r.data.resize(3 * plane);

    std::vector<float> lut[3];
    for (int c = 0; c < 3; ++c) {
        lut[c].resize(65536);
        for (int v = 0; v < 65536; ++v) lut[c][v] = static_cast<float>(DyeDensity(c, v / 65535.0));
    }
    Random random(seed);
    std::vector<float> row[3];
    for (auto& v : row) v.resize(static_cast<size_t>(r.width));
    for (int y = 0; y < r.height; ++y) {
        for (int c = 0; c < 3; ++c)
            picture.Render(c, y * kCell, (y + 1) * kCell, 0, kCell, r.width, row[c].data());
        for (int x = 0; x < r.width; ++x) {
            double dye[3];
            for (int c = 0; c < 3; ++c) {
                const float v = std::clamp(row[c][static_cast<size_t>(x)], 0.0f, 1.0f);
                const double d = lut[c][static_cast<size_t>(std::lround(v * 65535.0f))] + kFog[c];
                dye[c] = std::max(0.0, d + kGrain * std::sqrt(d) * random.Gaussian());
            }
            for (int k = 0; k < 3; ++k) {
                const double t = std::pow(10.0, -ChannelDensity(k, dye));
                r.data[k * plane + static_cast<size_t>(y) * r.width + x] =
                    static_cast<uint16_t>(std::lround(std::clamp(t, 0.0, 1.0) * 65535.0));
            }
        }
    }
    return r;
}

void PaintLandscape(Layer& layer, double x, double y) {
    chart::AddFilmFrame(layer, x, y, kFrameWidth, kFrameLength);
}

}  // namespace

double FrameX(int index) {
    return geometry::kTransparencyOriginX + kFrameLeft[index / 6 % 2];
}

double FrameY(int index) {
    return geometry::kTransparencyOriginY + kFrameTop[index % 6];
}

float ChartStepValue(int step) { return static_cast<float>(0.95 * std::pow(10.0, -0.3 * step)); }

void ChartPatchCentre(int frame, int i, double& x, double& y) {
    x = FrameX(frame) + kChartPatchX + (i / 6) * kChartPatchPitch + kChartPatchSize / 2;
    y = FrameY(frame) + kChartPatchY + (i % 6) * kChartPatchPitch + kChartPatchSize / 2;
}

void AddChartPicture(Layer& layer, double x, double y) {
    constexpr uint8_t kRgb = 0x07;
    layer.Add(Rect(x, y, x + kFrameWidth, y + kFrameLength, kCardGrey, kCardGrey, kCardGrey, kRgb));
    for (int i = 0; i < chart::kPatchColumns * chart::kPatchRows; ++i) {
        const double px = x + kChartPatchX + (i / 6) * kChartPatchPitch;
        const double py = y + kChartPatchY + (i % 6) * kChartPatchPitch;
        const float* c = chart::kPatchColours[i];
        layer.Add(Rect(px, py, px + kChartPatchSize, py + kChartPatchSize, c[0], c[1], c[2], kRgb));
    }
    for (int s = 0; s < kChartSteps; ++s) {
        const double sx = x + kChartStepX + s * kChartStepWidth;
        const float v = ChartStepValue(s);
        layer.Add(Rect(sx, y + kChartStepY, sx + kChartStepWidth, y + kChartStepY + kChartStepLength, v, v, v,
                       kRgb));
    }
}

double DyeDensity(int layer, double scene) {
    if (layer < 0 || layer > 2 || !(scene > 0)) return 0;
    // Toe: a soft start from no density, straight (gamma) above it.
    const double x = std::log10(scene) + kLogExposureOfWhite[layer];
    const double w = kToe[layer];
    const double straight = x / w > 30 ? kGamma[layer] * x : kGamma[layer] * w * std::log1p(std::exp(x / w));
    // Shoulder: the density levels off towards kShoulder.
    const double q = std::pow(straight / kShoulder[layer], kShoulderSharpness);
    return straight / std::pow(1 + q, 1 / kShoulderSharpness);
}

void Transmittance(const double scene[3], const double grain[3], double out[3]) {
    double dye[3];
    for (int c = 0; c < 3; ++c) dye[c] = std::max(0.0, DyeDensity(c, scene[c]) + kFog[c] + grain[c]);
    for (int k = 0; k < 3; ++k) out[k] = std::pow(10.0, -ChannelDensity(k, dye));
}

void BaseTransmittance(double out[3]) {
    const double none[3] = {0, 0, 0};
    Transmittance(none, none, out);
}

void AddStrips(Layer& film, Layer& positive, double clipX0, double clipX1, double y0, double y1) {
    constexpr uint8_t kRgb = 0x07;
    double base[3];
    BaseTransmittance(base);
    const float b[3] = {static_cast<float>(base[0]), static_cast<float>(base[1]), static_cast<float>(base[2])};
    auto clipped = [&](double x0, double top, double x1, double bottom, float r, float g, float bl) {
        film.Add(Rect(std::max(x0, clipX0), top, std::min(x1, clipX1), bottom, r, g, bl, kRgb));
    };
    for (int strip = 0; strip < 2; ++strip) {
        const double centre = FrameX(strip * 6) + kFrameWidth / 2;
        const double left = centre - kStripWidth / 2, right = centre + kStripWidth / 2;
        clipped(left, y0, right, y1, b[0], b[1], b[2]);
        for (double py = y0 + kPerforationPitch / 4; py + kPerforationAlong < y1; py += kPerforationPitch) {
            clipped(left + kPerforationInset, py, left + kPerforationInset + kPerforationAcross,
                    py + kPerforationAlong, 1, 1, 1);
            clipped(right - kPerforationInset - kPerforationAcross, py, right - kPerforationInset,
                    py + kPerforationAlong, 1, 1, 1);
        }
    }
    // The two exposed frames.
    const std::pair<void (*)(Layer&, double, double), uint64_t> frames[2] = {{PaintLandscape, 0x4E4547ull},
                                                                              {AddChartPicture, 0x43484Bull}};
    for (int i = 0; i < 2; ++i) {
        Shape s;
        s.kind = ShapeKind::Image;
        s.channels = kRgb;
        s.image = film.AddRaster(ExposeFrame(frames[i].first, frames[i].second));
        s.x0 = FrameX(i);
        s.y0 = FrameY(i);
        s.x1 = s.x0 + kFrameWidth;
        s.y1 = s.y0 + kFrameLength;
        film.Add(s);
        frames[i].first(positive, FrameX(i), FrameY(i));
    }
}

}  // namespace xtr::sim::negative
