// Colour negative to positive: 16-bit linear RGB of a scanned negative in,
// 16-bit linear RGB of the positive out.
//
// The model is the generic one of published colour negative data: each
// channel's density over the film base (log10 of base / pixel, the mask
// measured on the base and divided out), the dyes' remaining unwanted
// absorptions undone with the film type's figures, each dye's density
// taken back through the type's characteristic curve (a straight part of
// the layer's gamma with a toe) to a log exposure, then a grey balance from
// the frame itself: starting from the type's layer speeds, the offsets
// (and, when the frame's greys span enough levels, the red and blue scales)
// that make the frame's near-neutral pixels neutral. The exposure is the
// type's: a normally exposed frame comes out at the scene's levels, an
// under- or overexposed one darker or lighter. Nothing is set per scan.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xtrscan {

// What a front end knows of a film type: data-sheet figures.
struct FilmType {
    double gamma[3];            // contrast of each layer (red, green, blue)
    double speed[3];            // log exposure of a white on a normally exposed frame
    double toe;                 // width of the toe (log exposure)
    double crossAbsorption[3][3];  // what the mask leaves of each dye's unwanted absorption
                                   // (row: channel; column: dye)
};
const FilmType& GenericColourNegative();

// The film base's levels (16-bit linear, red, green, blue).
struct FilmBase {
    double level[3] = {0, 0, 0};
};

// Measures the base over `pixels` RGB pixels: each channel's median. False
// with `why` when the pixels are not film base: too dark to measure, clear
// (no orange mask: a perforation or no film), or not uniform (the area
// reaches into a frame).
bool MeasureBase(const uint16_t* rgb, size_t pixels, FilmBase& base, std::string& why);

class NegativeConverter {
public:
    explicit NegativeConverter(const FilmBase& base, const FilmType& type = GenericColourNegative());

    // Log exposure of each layer for one pixel (before the balance).
    void LogExposure(const uint16_t rgb[3], double x[3]) const;
    // Adds pixels of the frame to the statistics of the balance (every
    // line of the frame, in any order; a sample of them is kept).
    void Observe(const uint16_t* rgb, size_t pixels);
    // Sets the balance from what was observed. False when no exposed pixel
    // was seen (the balance then stays the film type's).
    bool Balance();
    // The positive of `pixels` RGB pixels.
    void Convert(const uint16_t* rgb, uint16_t* out, size_t pixels) const;

    // The share of the observed pixels clearer than the base (by 0.1 in
    // density in some channel): large when the base area was no base.
    double ClearerThanBase() const { return looked_ ? static_cast<double>(clearer_) / looked_ : 0.0; }
    // Log10 of the positive is Scales() times the log exposure minus
    // Offsets().
    const double* Scales() const { return scale_; }
    const double* Offsets() const { return offset_; }

private:
    FilmBase base_;
    FilmType type_;
    double unmix_[3][3];
    double scale_[3];
    double offset_[3];
    std::vector<std::array<float, 3>> sample_;
    size_t stride_ = 1, seen_ = 0, looked_ = 0, clearer_ = 0;
};

// The whole conversion of one image: base measured apart, the frame's
// pixels observed, balanced and converted.
void ConvertNegative(const FilmBase& base, const uint16_t* rgb, size_t pixels, std::vector<uint16_t>& out);

}  // namespace xtrscan
