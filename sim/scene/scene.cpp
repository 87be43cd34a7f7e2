#include "sim/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/thread.h"
#include "sim/scene/chart.h"
#include "sim/scene/geometry.h"
#include "sim/scene/layer.h"
#include "sim/scene/negative.h"
#include "sim/scene/raster.h"

namespace xtr::sim {

namespace {

namespace g = geometry;

// Far enough to cover every sensor pixel and every carriage position.
constexpr double kFar = 1e6;

// The lid's backing around the document: a warm off-white, darker than
// paper so that a document's edges show.
constexpr float kLidBacking[kLayerChannels] = {0.78f, 0.76f, 0.72f, 0.0f};
constexpr float kHousing = 0.05f;
constexpr float kWhiteSheet = 1.0f;
// The start strip is a light grey, close enough to the white sheet that the
// step between them stays below the search's drop of 30 in its image (at the
// search's fixed gain, code 250 or about 6.3 times, both clip or nearly
// so; a step is spread over two of its lines), while the step to the black
// mark stays far above it. So the white sheet may reach into the search's
// lines. The mark is black.
constexpr float kStartStrip = 0.90f;
constexpr float kMark = 0.01f;
// Dust on the white sheet: small grey specks.
constexpr int kDustSpecks = 60;
constexpr double kDustMinSize = 4, kDustMaxSize = 20;
constexpr float kDustMin = 0.30f, kDustMax = 0.75f;

// A small seeded generator for the dust (splitmix64).
class DustRandom {
public:
    explicit DustRandom(uint64_t seed) : state_(seed ^ 0xD057D057ull) {}
    double Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
    }
    double Between(double a, double b) { return a + (b - a) * Next(); }

private:
    uint64_t state_;
};

Shape Band(double x0, double y0, double x1, double y1, float v, uint8_t channels = 0x0F) {
    Shape s;
    s.channels = channels;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    std::fill(s.colour, s.colour + kLayerChannels, v);
    return s;
}

Shape Picture(int image, double x, double y, const Raster& r, double dpi, uint8_t channels) {
    Shape s;
    s.kind = ShapeKind::Image;
    s.channels = channels;
    s.image = image;
    s.x0 = x;
    s.y0 = y;
    s.x1 = x + r.width * 4800.0 / dpi;
    s.y1 = y + r.height * 4800.0 / dpi;
    return s;
}

struct Built {
    std::unique_ptr<Layer> reflective;
    std::unique_ptr<Layer> transmissive;
    std::unique_ptr<Layer> positive;
    double docWidth = 0, docLength = 0, filmWidth = 0, filmLength = 0;
    std::vector<DustMark> filmDust;
};

// Film dust: specks of 8 to 64 units each way, some leaning, and one thin
// scratch; all nearly opaque, to visible and infrared light alike (dust and
// a scratch block or scatter the light of every lamp, unlike the dyes,
// which infrared passes). A mark's value replaces the film's under it, so
// it is kept dark enough to stay darker than nearly any film.
constexpr double kFilmSpeckMin = 8, kFilmSpeckMax = 64;
constexpr float kFilmSpeckMinT = 0.02f, kFilmSpeckMaxT = 0.10f;
constexpr double kFilmScratchWidth = 10, kFilmScratchSlant = 0.12;
constexpr float kFilmScratchT = 0.12f;
// Largest dust count: more would hide the picture.
constexpr int kMaxFilmDust = 1000;

std::vector<DustMark> FilmDust(uint64_t seed, int count, double x, double y, double width,
                               double length) {
    std::vector<DustMark> marks;
    if (count <= 0 || width < 4 * kFilmSpeckMax || length < 4 * kFilmSpeckMax) return marks;
    DustRandom r(seed ^ 0xF11DF11Dull);
    const double inset = kFilmSpeckMax;
    for (int i = 0; i < std::min(count, kMaxFilmDust); ++i) {
        DustMark m;
        const double w = r.Between(kFilmSpeckMin, kFilmSpeckMax);
        const double h = r.Between(kFilmSpeckMin, kFilmSpeckMax);
        m.slant = r.Between(-0.5, 0.5);
        m.x0 = r.Between(x + inset, x + width - inset - w);
        m.y0 = r.Between(y + inset, y + length - inset - h);
        m.x1 = m.x0 + w;
        m.y1 = m.y0 + h;
        m.transmittance = static_cast<float>(r.Between(kFilmSpeckMinT, kFilmSpeckMaxT));
        marks.push_back(m);
    }
    // The scratch runs along the film over a third of its length.
    DustMark s;
    s.x0 = x + r.Between(0.3, 0.6) * width;
    s.x1 = s.x0 + kFilmScratchWidth;
    s.y0 = y + r.Between(0.1, 0.5) * length;
    s.y1 = s.y0 + length / 3;
    s.slant = kFilmScratchSlant;
    s.transmittance = kFilmScratchT;
    marks.push_back(s);
    return marks;
}

bool Build(const SceneOptions& o, Built& out, std::string& error) {
    if (o.docDpi < 1 || o.docDpi > 9600 || o.filmDpi < 1 || o.filmDpi > 9600) {
        error = "scene resolution out of range (1..9600)";
        return false;
    }

    // Reflective side, from home outwards.
    auto refl = std::make_unique<Layer>(kLidBacking);
    refl->Add(Band(-kFar, -kFar, kFar, g::kHousingEndY, kHousing));
    refl->Add(Band(-kFar, g::kWhiteSheetY0, kFar, g::kWhiteSheetY1, kWhiteSheet));
    // Dust on the sheet, from the unit's seed, in the part the white lines
    // of a calibration read and clear of the search's lines.
    DustRandom dust(o.seed);
    for (int i = 0; i < kDustSpecks; ++i) {
        const double w = dust.Between(kDustMinSize, kDustMaxSize);
        const double h = dust.Between(kDustMinSize, kDustMaxSize);
        const double x = dust.Between(0, g::kActivePixels - w);
        const double y = dust.Between(g::kDustY0, g::kDustY1 - h);
        refl->Add(Band(x, y, x + w, y + h, static_cast<float>(dust.Between(kDustMin, kDustMax))));
    }
    refl->Add(Band(-kFar, g::kWhiteSheetY1, kFar, g::kStartStripY1, kStartStrip));
    refl->Add(Band(g::kSideMarkX, g::kLeadMarkY, kFar, g::kMarkBottomY, kMark));
    if (o.doc.empty()) {
        chart::AddTestChart(*refl, g::kDocumentOriginX, g::kDocumentOriginY);
        out.docWidth = chart::kPageWidth;
        out.docLength = chart::kPageLength;
    } else {
        Raster r;
        if (!LoadPngRaster(o.doc, false, r, error)) return false;
        const Shape s = Picture(0, g::kDocumentOriginX, g::kDocumentOriginY, r, o.docDpi, 0x07);
        out.docWidth = s.x1 - s.x0;
        out.docLength = s.y1 - s.y0;
        refl->AddRaster(std::move(r));
        refl->Add(s);
    }
    refl->Finish();

    // Transparency unit: an opaque holder with the light window and the
    // film area's opening.
    const float dark[kLayerChannels] = {0, 0, 0, 0};
    auto trans = std::make_unique<Layer>(dark);
    if (o.transparencyUnit) {
        trans->Add(Band(g::kLightWindowX0, g::kLightWindowY0, g::kLightWindowX1, g::kLightWindowY1, 1.0f));
        trans->Add(Band(g::kLightWindowX0, g::kLightWindowEndsY0, g::kLightWindowLeftEndX1, g::kLightWindowY0, 1.0f));
        trans->Add(Band(g::kLightWindowRightEndX0, g::kLightWindowEndsY0, g::kLightWindowX1, g::kLightWindowY0, 1.0f));
        const double ox0 = g::kFilmOriginX, oy0 = g::kFilmOriginY;
        const double ox1 = ox0 + g::kFilmAreaWidth, oy1 = oy0 + g::kFilmAreaLength;
        trans->Add(Band(ox0, oy0, ox1, oy1, 1.0f));

        const bool noFilm = o.film == "none";
        if (o.film == "negative") {
            // Two strips along the opening; the film picture (where dust
            // and infrared marks go) is the first strip's frames.
            out.positive = std::make_unique<Layer>(dark);
            negative::AddStrips(*trans, *out.positive, ox0, ox1, oy0, oy1);
            out.positive->Finish();
            out.filmWidth = negative::FrameX(0) + negative::kFrameWidth - ox0;
            out.filmLength = negative::FrameY(5) + negative::kFrameLength - oy0;
        } else if (o.film.empty()) {
            out.filmWidth = g::kBuiltInFrameWidth;
            out.filmLength = g::kBuiltInFrameLength;
            chart::AddFilmFrame(*trans, ox0, oy0, out.filmWidth, out.filmLength);
        } else if (!noFilm) {
            Raster r;
            if (!LoadPngRaster(o.film, false, r, error)) return false;
            Shape s = Picture(0, ox0, oy0, r, o.filmDpi, 0x07);
            s.image = trans->AddRaster(std::move(r));
            out.filmWidth = s.x1 - s.x0;
            out.filmLength = s.y1 - s.y0;
            trans->Add(s);
        }
        if (o.filmDust > 0 && out.filmWidth > 0) {
            out.filmDust = FilmDust(o.seed, o.filmDust, ox0, oy0, out.filmWidth, out.filmLength);
            for (const DustMark& m : o.underDust ? std::vector<DustMark>() : out.filmDust) {
                Shape d = Band(m.x0, m.y0, m.x1, m.y1, m.transmittance);
                d.slope0 = d.slope1 = m.slant;
                trans->Add(d);
            }
        }
        if (!o.ir.empty()) {
            Raster r;
            if (!LoadPngRaster(o.ir, true, r, error)) return false;
            Shape s = Picture(0, ox0, oy0, r, o.filmDpi, 0x08);
            s.image = trans->AddRaster(std::move(r));
            trans->Add(s);
        } else if (!noFilm && o.filmDust == 0) {
            chart::AddInfraredDefects(*trans, ox0, oy0, out.filmWidth, out.filmLength);
        }
        // The holder around the opening hides whatever film reaches past it
        // (it stops short of the light window).
        trans->Add(Band(-kFar, g::kLightWindowY1, ox0, kFar, 0.0f));
        trans->Add(Band(ox1, g::kLightWindowY1, kFar, kFar, 0.0f));
        trans->Add(Band(ox0, g::kLightWindowY1, ox1, oy0, 0.0f));
        trans->Add(Band(ox0, oy1, ox1, kFar, 0.0f));
    }
    trans->Finish();

    out.reflective = std::move(refl);
    out.transmissive = std::move(trans);
    return true;
}

}  // namespace

Scene::Scene() {
    Built b;
    std::string error;
    // The built-in scene reads no file and cannot fail.
    (void)Build(SceneOptions{}, b, error);
    reflective_ = std::move(b.reflective);
    transmissive_ = std::move(b.transmissive);
    docWidth_ = b.docWidth;
    docLength_ = b.docLength;
    filmWidth_ = b.filmWidth;
    filmLength_ = b.filmLength;
}

Scene::~Scene() = default;

bool Scene::Load(const SceneOptions& options, std::string& error) {
    Built b;
    // A picture that does not fit in memory fails the load; nothing may
    // throw out of the virtual scanner's open.
    try {
        if (!Build(options, b, error)) return false;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the scene's pictures";
        return false;
    }
    reflective_ = std::move(b.reflective);
    transmissive_ = std::move(b.transmissive);
    positive_ = std::move(b.positive);
    transparencyUnit_ = options.transparencyUnit;
    docWidth_ = b.docWidth;
    docLength_ = b.docLength;
    filmWidth_ = b.filmWidth;
    filmLength_ = b.filmLength;
    filmDust_ = std::move(b.filmDust);
    filmFactor_ = static_cast<float>(std::pow(10.0, -std::clamp(options.filmDensity, 0.0, 4.0)));
    filmX0_ = g::kFilmOriginX;
    filmY0_ = g::kFilmOriginY;
    return true;
}

void Scene::ApplyFilmDensity(int channel, double y0, double y1, double x0, double pitch, int count, float* out,
                             int stride) const {
    if (filmFactor_ == 1.0f || channel < kRed || channel > kBlue || count <= 0 || filmWidth_ <= 0) return;
    const double fx0 = filmX0_, fx1 = filmX0_ + filmWidth_, fy0 = filmY0_, fy1 = filmY0_ + filmLength_;
    const double tall = std::min(y1, fy1) - std::max(y0, fy0);
    if (tall <= 0 || pitch <= 0) return;
    const double coverY = y1 > y0 ? tall / (y1 - y0) : 1.0;
    const int first = std::max(0, static_cast<int>(std::floor((fx0 - x0) / pitch)));
    const int end = std::min(count, static_cast<int>(std::ceil((fx1 - x0) / pitch)) + 1);
    for (int i = first; i < end; ++i) {
        const double a = x0 + i * pitch, b = a + pitch;
        const double wide = std::min(b, fx1) - std::max(a, fx0);
        if (wide <= 0) continue;
        const double cover = coverY * wide / pitch;
        out[static_cast<size_t>(i) * stride] *= static_cast<float>(1.0 - cover * (1.0 - filmFactor_));
    }
}

void Scene::ReflectiveRow(int channel, double y0, double y1, double x0, double pitch, int count,
                          float* out) const {
    if (channel < kRed || channel > kBlue) return;
    reflective_->Render(channel, y0, y1, x0, pitch, count, out);
}

void Scene::TransmissiveRow(int channel, double y0, double y1, double x0, double pitch, int count,
                            float* out) const {
    transmissive_->Render(channel, y0, y1, x0, pitch, count, out);
    ApplyFilmDensity(channel, y0, y1, x0, pitch, count, out, 1);
}

void Scene::FilmPositiveRow(int channel, double y0, double y1, double x0, double pitch, int count,
                            float* out) const {
    if (positive_) {
        positive_->Render(channel, y0, y1, x0, pitch, count, out);
        return;
    }
    // A slide's truth is the film as it lies, darkened as the scan sees it.
    transmissive_->Render(channel, y0, y1, x0, pitch, count, out);
    ApplyFilmDensity(channel, y0, y1, x0, pitch, count, out, 1);
}

namespace {

void Interleave(const Layer& layer, int channels, double y0, double y1, double x0, double pitch,
                int count, float* out) {
    if (out == nullptr || count <= 0) return;
    // Per-thread scratch (see platform::PerThread).
    struct PlaneTag;
    std::vector<float>& plane = platform::PerThread<std::vector<float>, PlaneTag>();
    plane.resize(static_cast<size_t>(count));
    for (int c = 0; c < channels; ++c) {
        layer.Render(c, y0, y1, x0, pitch, count, plane.data());
        for (int i = 0; i < count; ++i) out[static_cast<size_t>(i) * channels + c] = plane[static_cast<size_t>(i)];
    }
}

}  // namespace

void Scene::ReflectiveRowRgb(double y0, double y1, double x0, double pitch, int count,
                             float* rgb) const {
    Interleave(*reflective_, 3, y0, y1, x0, pitch, count, rgb);
}

void Scene::TransmissiveRowRgbi(double y0, double y1, double x0, double pitch, int count,
                                float* rgbi) const {
    Interleave(*transmissive_, 4, y0, y1, x0, pitch, count, rgbi);
    if (rgbi == nullptr) return;
    for (int c = kRed; c <= kBlue; ++c) ApplyFilmDensity(c, y0, y1, x0, pitch, count, rgbi + c, 4);
}

}  // namespace xtr::sim
