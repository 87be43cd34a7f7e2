// What lies on the virtual scanner's glass: the reflective side (housing,
// white sheet, start strip with its marks, lid backing, document) and the
// transparency unit (holder, light window, film and its infrared picture).
//
// Coordinates as in geometry.h (1/4800 inch; y from home as seen by the
// reference sensor row, x from the first active pixel). Values are linear:
// reflectance or transmittance 0..1, the white sheet and the open light
// window being 1.
//
// Rows are sampled as box averages: sample i covers x in
// [x0 + i * pitch, x0 + (i + 1) * pitch) and y in [y0, y1). The sensor model
// chooses the boxes (a pixel's aperture, the carriage's travel during a line).
// Sampling is const and keeps no state between calls: any number of threads
// may sample one scene at once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xtr::sim {

class Layer;

struct SceneOptions {
    std::string doc;        // PNG document; empty: the built-in test chart
    int docDpi = 300;
    std::string film;       // PNG film frame; empty: built in; "none": empty holder;
                            // "negative": the built-in pictures on colour negative strips
    int filmDpi = 1200;
    std::string ir;         // grey PNG infrared picture of the film; empty: built in
    bool transparencyUnit = true;
    uint64_t seed = 1;      // the unit: where the dust on its white sheet lies
    // Dust on the film: 0 keeps the built-in frame's infrared-only marks;
    // N > 0 puts N specks and one scratch on the film picture instead (from
    // `seed`), opaque to the film and infrared lamps alike.
    int filmDust = 0;
    // Builds the film as it lies under its dust (the dust left out), for
    // the truth a dust removal is measured against.
    bool underDust = false;
    // A denser film: the film picture's visible transmittance times
    // 10^-filmDensity (its infrared, which the dyes pass, unchanged; the
    // light window and the opening around the picture unchanged).
    double filmDensity = 0;
};

// One piece of film dust: a parallelogram whose left and right edges lean
// by `slant` (x per unit of y), in scene units, and its transmittance.
struct DustMark {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double slant = 0;
    float transmittance = 0;
};

// Channels of a row.
constexpr int kRed = 0;
constexpr int kGreen = 1;
constexpr int kBlue = 2;
constexpr int kInfrared = 3;  // transmissive rows only

class Scene {
public:
    // The built-in chart and film frame with the transparency unit attached.
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Rebuilds the scene from options. False with `error` set when a file
    // cannot be read or decoded, a picture is too large (over 5100 x 6600
    // colour pixels, or more than memory holds), a resolution is not
    // 1..9600, or PNG support is not built in; the scene then stays as it
    // was. Never throws.
    [[nodiscard]] bool Load(const SceneOptions& options, std::string& error);

    // Reflectance of `channel` (kRed, kGreen, kBlue) for `count` samples.
    // An out-of-range channel or count <= 0 writes nothing.
    void ReflectiveRow(int channel, double y0, double y1, double x0, double pitch, int count,
                       float* out) const;
    // Transmittance through the transparency unit of `channel` (kRed ..
    // kInfrared): the film lamp lights the visible channels, the infrared
    // lamp the infrared one. All 0 without the unit.
    void TransmissiveRow(int channel, double y0, double y1, double x0, double pitch, int count,
                         float* out) const;

    // Interleaved forms: three (RGB) or four (RGB + infrared) values a sample.
    void ReflectiveRowRgb(double y0, double y1, double x0, double pitch, int count,
                          float* rgb) const;
    void TransmissiveRowRgbi(double y0, double y1, double x0, double pitch, int count,
                             float* rgbi) const;

    bool HasTransparencyUnit() const { return transparencyUnit_; }
    // Size of the document (chart or PNG) and of the film picture, in units
    // (0 for an empty holder).
    double DocumentWidth() const { return docWidth_; }
    double DocumentLength() const { return docLength_; }
    double FilmWidth() const { return filmWidth_; }
    double FilmLength() const { return filmLength_; }
    // Whether the film is the built-in colour negative (`film=negative`).
    bool FilmIsNegative() const { return positive_ != nullptr; }
    // The positive a colour negative records (the scene as photographed,
    // linear, 0 where the film was not exposed), sampled like
    // TransmissiveRow; for any other film its transmittance (with the
    // density filmdensity= adds).
    void FilmPositiveRow(int channel, double y0, double y1, double x0, double pitch, int count,
                         float* out) const;
    // The dust on the film (empty without `filmDust`); listed even when the
    // scene was built `underDust`.
    const std::vector<DustMark>& FilmDust() const { return filmDust_; }

private:
    // Multiplies a transmissive row of a visible channel by the film's
    // density where it covers the film picture (by the covered fraction of
    // each sample box); `stride` floats between samples.
    void ApplyFilmDensity(int channel, double y0, double y1, double x0, double pitch, int count, float* out,
                          int stride) const;

    std::unique_ptr<Layer> reflective_;
    std::unique_ptr<Layer> transmissive_;
    std::unique_ptr<Layer> positive_;  // colour negative film only
    bool transparencyUnit_ = true;
    double docWidth_ = 0;
    double docLength_ = 0;
    double filmWidth_ = 0;
    double filmLength_ = 0;
    std::vector<DustMark> filmDust_;
    float filmFactor_ = 1.0f;  // 10^-density
    double filmX0_ = 0, filmY0_ = 0;
};

}  // namespace xtr::sim
