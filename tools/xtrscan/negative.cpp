#include "negative.h"

#include <algorithm>
#include <cmath>

namespace xtrscan {

namespace {

// Density over the base below which a pixel counts as unexposed (the
// rebate, or a frame's unexposed edge): it says nothing of the balance.
constexpr double kUnexposed = 0.03;
// Density under the base's that marks a pixel clearer than the base.
constexpr double kClearer = 0.1;
// The smallest dye density the curve is taken back from (the toe's
// inverse falls towards minus infinity at no density).
constexpr double kLeastDensity = 1e-3;
// Near-neutral: every channel within this of green (log10) after the
// balance found so far.
constexpr double kNeutral = 0.05;
constexpr int kBalanceRounds = 6;
// The neutral pixels' greys must spread over this much (standard deviation
// of log10 exposure) for their scales to be fitted, and a scale stays
// within this of the film type's.
constexpr double kSpread = 0.1;
constexpr double kScaleRange = 0.04;
// ... and only when at least one pixel in this many of the frame is such a
// grey above the toe (a grey card or a chart in the frame): a few greys
// among near-neutral colours mislead the fit.
constexpr size_t kFitShare = 5;
// Above the toe: log exposure past this many toe widths (the density there
// is within some percent of the straight line's).
constexpr double kAboveToe = 2.5;
// Pixels kept for the balance at most.
constexpr size_t kSampleLimit = 1u << 20;

void Invert3(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
}

}  // namespace

const FilmType& GenericColourNegative() {
    // A masked colour negative of ordinary contrast: the blue-sensitive
    // layer steepest; the mask leaves about a quarter of each dye's unwanted
    // absorption, most of it the magenta dye's in blue and the cyan dye's
    // in green.
    static const FilmType type{
        {0.60, 0.65, 0.70},
        {2.02, 2.00, 1.96},
        0.22,
        {{1.0, 0.0125, 0.0}, {0.0625, 1.0, 0.02}, {0.025, 0.10, 1.0}},
    };
    return type;
}

bool MeasureBase(const uint16_t* rgb, size_t pixels, FilmBase& base, std::string& why) {
    if (pixels == 0) {
        why = "the base area holds no pixels";
        return false;
    }
    std::vector<uint16_t> channel(pixels);
    double median[3];
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < pixels; ++i) channel[i] = rgb[3 * i + c];
        std::nth_element(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(pixels / 2), channel.end());
        median[c] = channel[pixels / 2];
    }
    // The least level a base may have: its densest channel (blue) passes
    // some percent of the light on any film.
    if (std::min({median[0], median[1], median[2]}) < 256) {
        why = "the base area is too dark for film base (is it on the holder or in a frame?)";
        return false;
    }
    // The orange mask takes far more blue than red.
    if (median[2] > 0.8 * median[0]) {
        why = "the base area is not orange film base (clear film, a perforation or no film?)";
        return false;
    }
    size_t off = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(rgb[3 * i + c] - median[c]) > 0.15 * median[c]) {
                ++off;
                break;
            }
    if (off * 10 > pixels) {
        why = "the base area is not uniform film base (does it reach into a frame or past the film?)";
        return false;
    }
    for (int c = 0; c < 3; ++c) base.level[c] = median[c];
    return true;
}

NegativeConverter::NegativeConverter(const FilmBase& base, const FilmType& type) : base_(base), type_(type) {
    Invert3(type_.crossAbsorption, unmix_);
    // Without a balance: the film type's.
    for (int c = 0; c < 3; ++c) {
        scale_[c] = 1;
        offset_[c] = type_.speed[c];
    }
}

void NegativeConverter::LogExposure(const uint16_t rgb[3], double x[3]) const {
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = std::log10(base_.level[k] / std::max<double>(rgb[k], 1.0));
    for (int c = 0; c < 3; ++c) {
        const double dye = std::max(kLeastDensity, unmix_[c][0] * d[0] + unmix_[c][1] * d[1] + unmix_[c][2] * d[2]);
        // The toe: density = gamma * w * ln(1 + e^(x / w)), taken back.
        const double gw = type_.gamma[c] * type_.toe;
        x[c] = dye / gw > 30 ? dye / type_.gamma[c] : type_.toe * std::log(std::expm1(dye / gw));
    }
}

void NegativeConverter::Observe(const uint16_t* rgb, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, ++seen_) {
        if (seen_ % stride_ != 0) continue;
        const uint16_t* p = rgb + 3 * i;
        bool exposed = false, clearer = false;
        for (int k = 0; k < 3; ++k) {
            const double d = std::log10(base_.level[k] / std::max<double>(p[k], 1.0));
            exposed |= d > kUnexposed;
            clearer |= d < -kClearer;
        }
        ++looked_;
        clearer_ += clearer;
        if (!exposed) continue;
        double x[3];
        LogExposure(p, x);
        sample_.push_back({static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])});
        if (sample_.size() >= kSampleLimit) {
            // Keep every other one and look at half as many from now on.
            size_t kept = 0;
            for (size_t j = 0; j < sample_.size(); j += 2) sample_[kept++] = sample_[j];
            sample_.resize(kept);
            stride_ *= 2;
        }
    }
}

bool NegativeConverter::Balance() {
    if (sample_.empty()) return false;
    // log10 of the positive: scale * x - offset per channel, green's scale 1.
    double scale[3] = {1, 1, 1}, shift[3] = {0, 0, 0};
    // First the film type's balance: its layers' speeds.
    for (int c = 0; c < 3; ++c) shift[c] = type_.speed[c] - type_.speed[1];
    // Then rounds over the pixels near neutral under the balance so far:
    // their channels' means made equal, and from the third round on, when
    // they are a good part of the frame and their greys span enough levels,
    // red's and blue's scale fitted to green (the film type's gammas are the
    // roll's only within some percent).
    for (int round = 0; round < kBalanceRounds; ++round) {
        // Sums over the neutral pixels, and over those of them above the
        // toe for the scales (the toe is where the type's curve and the
        // roll's differ most).
        double sum[3] = {0, 0, 0}, straight[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, withGreen[3] = {0, 0, 0};
        size_t n = 0, ns = 0;
        for (const auto& x : sample_) {
            double y[3];
            for (int c = 0; c < 3; ++c) y[c] = scale[c] * x[c] - shift[c];
            if (std::fabs(y[0] - y[1]) >= kNeutral || std::fabs(y[2] - y[1]) >= kNeutral) continue;
            for (int c = 0; c < 3; ++c) sum[c] += x[c];
            ++n;
            if (std::min({x[0], x[1], x[2]}) < kAboveToe * type_.toe) continue;
            for (int c = 0; c < 3; ++c) {
                straight[c] += x[c];
                sq[c] += double{x[c]} * x[c];
                withGreen[c] += double{x[c]} * x[1];
            }
            ++ns;
        }
        // Too few neutral pixels to go by: keep what there is.
        if (n * 100 < sample_.size()) break;
        const double m[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
        if (round >= 2 && ns * kFitShare >= sample_.size()) {
            const double ms[3] = {straight[0] / ns, straight[1] / ns, straight[2] / ns};
            const double greenVariance = sq[1] / ns - ms[1] * ms[1];
            for (int c : {0, 2}) {
                const double variance = sq[c] / ns - ms[c] * ms[c];
                const double covariance = withGreen[c] / ns - ms[c] * ms[1];
                if (greenVariance > kSpread * kSpread && variance > 0)
                    scale[c] = std::clamp(covariance / variance, 1 - kScaleRange, 1 + kScaleRange);
            }
        }
        for (int c : {0, 2}) shift[c] = scale[c] * m[c] - m[1];
    }
    // The exposure: a normally exposed frame, green at the type's speed.
    for (int c = 0; c < 3; ++c) {
        scale_[c] = scale[c];
        offset_[c] = shift[c] + type_.speed[1];
    }
    return true;
}

void NegativeConverter::Convert(const uint16_t* rgb, uint16_t* out, size_t pixels) const {
    for (size_t i = 0; i < pixels; ++i) {
        double x[3];
        LogExposure(rgb + 3 * i, x);
        for (int c = 0; c < 3; ++c) {
            const double v = std::pow(10.0, scale_[c] * x[c] - offset_[c]) * 65535.0;
            out[3 * i + c] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
        }
    }
}

void ConvertNegative(const FilmBase& base, const uint16_t* rgb, size_t pixels, std::vector<uint16_t>& out) {
    NegativeConverter converter(base);
    converter.Observe(rgb, pixels);
    converter.Balance();
    out.resize(3 * pixels);
    converter.Convert(rgb, out.data(), pixels);
}

}  // namespace xtrscan
