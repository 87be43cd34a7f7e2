// Several passes over one window made into one image: each pass's shift
// against the first measured to a fraction of a pixel and undone, then the
// passes averaged. Pure arithmetic on 16-bit linear images.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtrscan {

// A 16-bit linear image, channels interleaved (1 grey, 3 RGB).
struct Image16 {
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint16_t> data;

    Image16() = default;
    Image16(uint32_t w, uint32_t h, uint32_t c) : width(w), height(h), channels(c), data(size_t{w} * h * c) {}
    uint16_t At(uint32_t x, uint32_t y, uint32_t c) const { return data[(size_t{y} * width + x) * channels + c]; }
    uint16_t& At(uint32_t x, uint32_t y, uint32_t c) { return data[(size_t{y} * width + x) * channels + c]; }
    bool SameShape(const Image16& o) const {
        return width == o.width && height == o.height && channels == o.channels;
    }
};

// Where `moved` shows what `reference` shows: moved(x + dx, y + dy) is
// reference(x, y) (times a level factor, which the measurement allows for).
struct PassShift {
    double dx = 0, dy = 0;
    bool found = false;  // false: too little detail to measure (taken as no shift)
    // The measurement's standard error each way, from the difference left
    // after the shift against the detail there was to measure it on.
    double sigmaX = 0, sigmaY = 0;
};

// Measures the shift of `moved` against `reference` within +-`reach`
// pixels each way: an integer search by the least squares of their
// difference, refined to a fraction of a pixel by the local gradients.
// Samples at or above `clip` in either image are left out (a longer
// exposure's clipped highlights). Uses the green channel of a colour image.
PassShift MeasureShift(const Image16& reference, const Image16& moved, int reach = 4,
                       uint16_t clip = 65535);

// The shift with each part the measurement cannot tell from 0 (within
// three standard errors) set to 0: a shift that noise or fixed pattern
// suggests is not undone, which would only smooth the pass.
PassShift Significant(const PassShift& shift);

// `moved` resampled (cubic) so that its content lies where the reference's
// does: out(x, y) = moved(x + dx, y + dy). A fractional part under
// kNegligibleShift is taken as none (no interpolation, which would smooth
// the noise and the detail). Pixels the pass does not cover get `mask` 0.
constexpr double kNegligibleShift = 0.1;
Image16 Align(const Image16& moved, const PassShift& shift, std::vector<uint8_t>* covered = nullptr);

// Averages passes: the first is the reference, every later one is measured
// against it, aligned and added. A pixel a shifted pass does not cover is
// averaged over the passes that do.
class PassAverager {
public:
    void Add(const Image16& pass);
    size_t Passes() const { return passes_; }
    const std::vector<PassShift>& Shifts() const { return shifts_; }
    // The average, rounded to 16 bits.
    Image16 Result() const;

private:
    size_t passes_ = 0;
    Image16 reference_;
    std::vector<uint32_t> sum_;
    std::vector<uint8_t> count_;
    std::vector<PassShift> shifts_;
};

}  // namespace xtrscan
