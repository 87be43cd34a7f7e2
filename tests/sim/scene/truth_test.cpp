// The perfect scanner: the chart, PNG documents and film rendered on a
// window's pixel grid in the driver's byte layout.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/scene/chart.h"
#include "sim/scene/geometry.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"

namespace {

namespace c = xtr::sim::chart;
namespace g = xtr::sim::geometry;
using xtr::sim::RenderTruth;
using xtr::sim::Scene;
using xtr::sim::SceneOptions;
using xtr::sim::TruthImage;
using xtr::sim::TruthRequest;
using xtr::sim::TruthSource;

uint8_t To8(float v) { return uint8_t(std::lround(v * 255.0f)); }
uint16_t To16(float v) { return uint16_t(std::lround(v * 65535.0f)); }

uint16_t Get16(const TruthImage& t, uint32_t line, uint32_t sample) {
    const uint8_t* p = t.data.data() + size_t(line) * t.lineBytes + 2 * sample;
    return uint16_t(p[0] | p[1] << 8);
}

TruthRequest Window(TruthSource source, int dpi, int bits, uint32_t left, uint32_t top,
                    uint32_t width, uint32_t length) {
    TruthRequest r;
    r.source = source;
    r.xDpi = r.yDpi = dpi;
    r.bitsPerPixel = bits;
    r.left = left;
    r.top = top;
    r.width = width;
    r.length = length;
    return r;
}

// The bare pixel grid (one pitch each way), for checking where things lie:
// the sensor's own box.
TruthRequest Grid(TruthRequest r) { return r; }

// ---- sizes and layout ----

TEST(TruthSize, FollowsTheDriversLineArithmetic) {
    struct Case {
        int xDpi, yDpi, bits;
        uint32_t width, length;
        uint32_t pixels, lines, lineBytes;
    };
    const Case cases[] = {
        {300, 300, 24, 40832, 56128, 2552, 3508, 7656},
        {600, 600, 48, 1000, 100, 125, 12, 750},
        {75, 75, 8, 1000, 1000, 15, 15, 15},
        {100, 200, 16, 4800, 4800, 100, 200, 200},
        {300, 300, 1, 1000, 64, 62, 4, 8},  // 62 pixels: 8 bytes, the last part-filled
        {9600, 9600, 48, 64, 64, 128, 128, 768},
    };
    for (const Case& k : cases) {
        TruthRequest r = Window(TruthSource::Reflective, 300, k.bits, 0, 0, k.width, k.length);
        r.xDpi = k.xDpi;
        r.yDpi = k.yDpi;
        uint32_t p = 0, l = 0, b = 0;
        ASSERT_TRUE(xtr::sim::TruthSize(r, p, l, b));
        EXPECT_EQ(p, k.pixels);
        EXPECT_EQ(l, k.lines);
        EXPECT_EQ(b, k.lineBytes);
    }
}

TEST(TruthSize, RejectsInvalidRequests) {
    const Scene s;
    TruthImage t;
    for (int bits : {0, 2, 12, 32, 64}) {
        EXPECT_FALSE(RenderTruth(s, Window(TruthSource::Reflective, 300, bits, 0, 0, 960, 960), t)) << bits;
    }
    for (int dpi : {0, -300, 9601}) {
        EXPECT_FALSE(RenderTruth(s, Window(TruthSource::Reflective, dpi, 24, 0, 0, 960, 960), t)) << dpi;
    }
    std::vector<uint8_t> buf(3 * 30);
    const TruthRequest ok = Window(TruthSource::Reflective, 300, 24, 0, 0, 480, 480);  // 30 x 30
    EXPECT_FALSE(xtr::sim::RenderTruthLines(s, ok, 30, 1, buf.data()));
    EXPECT_FALSE(xtr::sim::RenderTruthLines(s, ok, 29, 2, buf.data()));
    EXPECT_FALSE(xtr::sim::RenderTruthLines(s, ok, 0, 1, nullptr));
    EXPECT_TRUE(xtr::sim::RenderTruthLines(s, ok, 29, 1, buf.data()));
}

// ---- the built-in chart at 300 dpi ----

class ChartAt300 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scene_ = new Scene;
        rgb_ = new TruthImage;
        ASSERT_TRUE(RenderTruth(*scene_, Grid(Window(TruthSource::Reflective, 300, 24, 0, 0,
                                                     uint32_t(c::kPageWidth), uint32_t(c::kPageLength))),
                                *rgb_));
    }
    static void TearDownTestSuite() {
        delete rgb_;
        delete scene_;
    }
    // Pixel of the 300 dpi image under chart position (x, y).
    static const uint8_t* At(double x, double y) {
        const uint32_t px = uint32_t(x / 16), py = uint32_t(y / 16);
        return rgb_->data.data() + size_t(py) * rgb_->lineBytes + 3 * px;
    }
    static Scene* scene_;
    static TruthImage* rgb_;
};
Scene* ChartAt300::scene_ = nullptr;
TruthImage* ChartAt300::rgb_ = nullptr;

TEST_F(ChartAt300, PatchesHaveTheirColours) {
    for (int row = 0; row < c::kPatchRows; ++row)
        for (int col = 0; col < c::kPatchColumns; ++col) {
            const float* want = c::kPatchColours[row * c::kPatchColumns + col];
            const double x = c::kPatchX + col * c::kPatchPitch, y = c::kPatchY + row * c::kPatchPitch;
            // The whole patch, inner pixels, is flat.
            for (double f : {0.1, 0.5, 0.9}) {
                const uint8_t* p = At(x + f * c::kPatchSize, y + (1 - f) * c::kPatchSize);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(p[ch], To8(want[ch])) << row << "," << col << " ch " << ch;
            }
        }
}

TEST_F(ChartAt300, WedgeStepsInGreyAndSixteenBits) {
    TruthImage grey16;
    ASSERT_TRUE(RenderTruth(*scene_, Window(TruthSource::Reflective, 300, 16, uint32_t(c::kWedgeX),
                                            uint32_t(c::kWedgeY), uint32_t(c::kWedgeSteps * c::kWedgeStep),
                                            uint32_t(c::kWedgeHeight)),
                            grey16));
    ASSERT_EQ(grey16.pixels, uint32_t(c::kWedgeSteps * c::kWedgeStep / 16));
    const uint32_t perStep = uint32_t(c::kWedgeStep / 16);
    for (int i = 0; i < c::kWedgeSteps; ++i) {
        EXPECT_EQ(Get16(grey16, 10, i * perStep + perStep / 2), To16(c::WedgeValue(i))) << i;
        EXPECT_EQ(At(c::kWedgeX + (i + 0.5) * c::kWedgeStep, c::kWedgeY + 100)[1], To8(c::WedgeValue(i)));
    }
    // The wedge falls monotonically.
    for (int i = 1; i < c::kWedgeSteps; ++i)
        EXPECT_LT(Get16(grey16, 10, i * perStep + 1), Get16(grey16, 10, (i - 1) * perStep + 1));
}

TEST_F(ChartAt300, FiducialsSitOnTheirPixels) {
    // 480..960 in units is pixels 30..59 at 300 dpi.
    const double far = c::kPageWidth - c::kFiducialInset - c::kFiducialSize;
    const double low = c::kPageLength - c::kFiducialInset - c::kFiducialSize;
    for (double fy : {c::kFiducialInset, low})
        for (double fx : {c::kFiducialInset, far}) {
            const uint32_t px = uint32_t(fx / 16), py = uint32_t(fy / 16);
            const uint32_t n = uint32_t(c::kFiducialSize / 16);
            auto pixel = [&](uint32_t x, uint32_t y) {
                return rgb_->data[size_t(y) * rgb_->lineBytes + 3 * x + 1];
            };
            EXPECT_EQ(pixel(px, py), To8(c::kInk));
            EXPECT_EQ(pixel(px + n - 1, py + n - 1), To8(c::kInk));
            EXPECT_EQ(pixel(px - 1, py), To8(c::kPaper));
            EXPECT_EQ(pixel(px, py - 1), To8(c::kPaper));
            EXPECT_EQ(pixel(px + n, py + n - 1), To8(c::kPaper));
            EXPECT_EQ(pixel(px + n - 1, py + n), To8(c::kPaper));
        }
}

// The sensor's aperture along y is one pitch at every resolution (the binned
// modes read the even rows only, 4800 dpi each row on its own): a line on
// the fiducial's top edge blends nothing. Seen at the top left corner of the
// first fiducial.
struct ApertureCase {
    int dpi;
    double extra;  // units added on either side along y
};

class TruthAperture : public ::testing::TestWithParam<ApertureCase> {};

TEST_P(TruthAperture, BoxAlongYIsTheSensors) {
    const ApertureCase& a = GetParam();
    const Scene scene;
    const double pitch = 4800.0 / a.dpi;
    const double edge = c::kFiducialInset;  // top and left edge of the square
    TruthImage t;
    // Two lines, the one above the edge and the first on it; two pixels
    // across the left edge.
    ASSERT_TRUE(RenderTruth(scene, Window(TruthSource::Reflective, a.dpi, 48, uint32_t(edge - pitch),
                                          uint32_t(edge - pitch), uint32_t(2 * pitch), uint32_t(2 * pitch)),
                            t));
    ASSERT_EQ(t.lines, 2u);
    const double box = pitch + 2 * a.extra;
    const auto blend = [&](double inkUnits) {
        return To16(float((inkUnits * c::kInk + (box - inkUnits) * c::kPaper) / box));
    };
    // Pixel 1 lies on the square along x; pixel 0 is paper whatever the line.
    EXPECT_NEAR(Get16(t, 0, 3 * 1 + 1), blend(a.extra), 2);
    EXPECT_NEAR(Get16(t, 1, 3 * 1 + 1), blend(pitch + a.extra), 2);
    EXPECT_EQ(Get16(t, 1, 1), To16(c::kPaper));
    // The bare grid has no blend.
    ASSERT_TRUE(RenderTruth(scene, Grid(Window(TruthSource::Reflective, a.dpi, 48, uint32_t(edge - pitch),
                                               uint32_t(edge - pitch), uint32_t(2 * pitch), uint32_t(2 * pitch))),
                            t));
    EXPECT_EQ(Get16(t, 0, 3 * 1 + 1), To16(c::kPaper));
    EXPECT_EQ(Get16(t, 1, 3 * 1 + 1), To16(c::kInk));
}

INSTANTIATE_TEST_SUITE_P(Truth, TruthAperture,
                         ::testing::Values(ApertureCase{300, 0}, ApertureCase{1200, 0}, ApertureCase{4800, 0}));

TEST_F(ChartAt300, BarsOfThirtyTwoUnitsResolveAndFinerOnesBlur) {
    // At 16 units a pixel, 32- and 96-unit periods give whole ink and paper
    // pixels; periods of 16 and 8 average to grey in every pixel.
    const double y = c::kBarsXY + 400;
    auto group = [&](int gIndex, int pixel) {
        return At(c::kBarsX + gIndex * c::kBarsPitch + pixel * 16 + 1, y)[0];
    };
    EXPECT_EQ(group(0, 0), To8(c::kInk));
    EXPECT_EQ(group(0, 3), To8(c::kPaper));
    EXPECT_EQ(group(2, 0), To8(c::kInk));
    EXPECT_EQ(group(2, 1), To8(c::kPaper));
    const uint8_t mid = To8(0.5f * (c::kInk + c::kPaper));
    for (int gIndex : {4, 6})
        for (int pixel = 0; pixel < 10; ++pixel) EXPECT_NEAR(group(gIndex, pixel), mid, 1) << gIndex;
}

TEST_F(ChartAt300, LineArtMarksInkMsbFirst) {
    TruthImage art;
    // From chart x 400: the first fiducial starts 80 units (5 pixels) in.
    ASSERT_TRUE(RenderTruth(*scene_, Window(TruthSource::Reflective, 300, 1, 400, 600, 960, 64), art));
    ASSERT_EQ(art.lineBytes, 8u);  // 60 pixels, the last byte part-filled
    EXPECT_EQ(art.data[0], 0x07);  // pixels 5, 6, 7 inked
    EXPECT_EQ(art.data[1], 0xFF);
    EXPECT_EQ(art.data[3], 0xFF);  // pixels 24..31; the square ends at pixel 34
    EXPECT_EQ(art.data[4], 0xE0);
    EXPECT_EQ(art.data[5], 0x00);
}

TEST_F(ChartAt300, WindowOffsetMovesTheContent) {
    // A window starting at the patch grid has the first patch at its pixel 0.
    TruthImage w;
    ASSERT_TRUE(RenderTruth(*scene_, Grid(Window(TruthSource::Reflective, 300, 48, uint32_t(c::kPatchX),
                                                 uint32_t(c::kPatchY), 4800, 4800)),
                            w));
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(Get16(w, 0, ch), To16(c::kPatchColours[0][ch]));
        EXPECT_EQ(Get16(w, 149, 3 * 149 + ch), To16(c::kPatchColours[0][ch]));
    }
    // Pixel 150 (2400 units on) is the gap's paper.
    EXPECT_EQ(Get16(w, 0, 3 * 150), To16(c::kPaper));
}

// ---- PNG pictures ----

class PngFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("xtr_scene_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a w x h picture whose pixel (x, y) is f(x, y, channel).
    template <typename F>
    std::string Write(const char* name, int w, int h, bool colour, F f) {
        const int planes = colour ? 3 : 1;
        std::vector<uint8_t> px(size_t(w) * h * planes);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int p = 0; p < planes; ++p) px[(size_t(y) * w + x) * planes + p] = f(x, y, p);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = uint32_t(w);
        img.height = uint32_t(h);
        img.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr));
        return path;
    }
    std::filesystem::path dir_;
};

uint8_t Pattern(int x, int y, int p) { return uint8_t((x * 37 + y * 11 + p * 85) & 0xFF); }

TEST_F(PngFiles, DocumentLiesAtTheOriginPixelForPixel) {
    SceneOptions o;
    o.doc = Write("doc.png", 40, 30, true, Pattern);
    Scene s;
    std::string error;
    ASSERT_TRUE(s.Load(o, error)) << error;
    EXPECT_DOUBLE_EQ(s.DocumentWidth(), 40 * 16.0);

    // Same resolution: the file's values; one pixel more each way is lid.
    TruthImage t;
    ASSERT_TRUE(RenderTruth(s, Grid(Window(TruthSource::Reflective, 300, 24, 0, 0, 41 * 16, 31 * 16)), t));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(t.data[size_t(y) * t.lineBytes + 3 * x + p], Pattern(x, y, p)) << x << "," << y;
    EXPECT_EQ(t.data[3 * 40 + 1], To8(0.76f));
    EXPECT_EQ(t.data[size_t(30) * t.lineBytes + 1], To8(0.76f));

    // Twice the resolution, offset by half a picture pixel: each file pixel
    // spans two output pixels, shifted by one.
    ASSERT_TRUE(RenderTruth(s, Grid(Window(TruthSource::Reflective, 600, 48, 8, 8, 600, 400)), t));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(Get16(t, uint32_t(y), uint32_t(3 * x + 2)), Pattern((x + 1) / 2, (y + 1) / 2, 2) * 257)
                << x << "," << y;
}

TEST_F(PngFiles, GreyDocumentAtOtherResolutionAveragesItsPixels) {
    SceneOptions o;
    o.doc = Write("grey.png", 8, 8, false, [](int x, int, int) { return uint8_t(x % 2 ? 255 : 51); });
    o.docDpi = 600;
    Scene s;
    std::string error;
    ASSERT_TRUE(s.Load(o, error)) << error;
    TruthImage t;
    ASSERT_TRUE(RenderTruth(s, Grid(Window(TruthSource::Reflective, 300, 8, 0, 0, 64, 64)), t));
    ASSERT_EQ(t.pixels, 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(t.data[i], (51 + 255) / 2, 1);
}

TEST_F(PngFiles, FilmWindowAtTheFirstFilmAreaStartsAtTheFirstPixel) {
    SceneOptions o;
    o.film = Write("film.png", 24, 16, true, Pattern);
    o.filmDpi = 1200;
    Scene s;
    std::string error;
    ASSERT_TRUE(s.Load(o, error)) << error;
    TruthImage t;
    ASSERT_TRUE(RenderTruth(s, Grid(Window(TruthSource::Film, 1200, 24, 13824, 5280, 24 * 4, 16 * 4)), t));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(t.data[size_t(y) * t.lineBytes + 3 * x + p], Pattern(x, y, p)) << x << "," << y;
    // One pixel to the left is the holder; past the picture, the open area.
    ASSERT_TRUE(RenderTruth(s, Grid(Window(TruthSource::Film, 1200, 8, 13824 - 4, 5280, 26 * 4, 64)), t));
    EXPECT_EQ(t.data[0], 0);
    EXPECT_EQ(t.data[1], Pattern(0, 0, 1));
    EXPECT_EQ(t.data[25], 255);
}

TEST_F(PngFiles, InfraredSpecksAreInvisibleInTheVisibleChannels) {
    const Scene builtIn;  // built-in frame with dust and scratch
    SceneOptions clean;
    clean.ir = Write("ir.png", 8, 8, false, [](int, int, int) { return uint8_t(255); });
    clean.filmDpi = 1200;
    Scene cleanScene;
    std::string error;
    ASSERT_TRUE(cleanScene.Load(clean, error)) << error;

    const double w = g::kBuiltInFrameWidth, l = g::kBuiltInFrameLength;
    for (const c::Speck& sp : c::kSpeckList) {
        // A 1200 dpi window of 4 x 4 pixels centred on the speck.
        const uint32_t left = uint32_t(g::kFilmAreaLeft + sp.fx * w - 8);
        const uint32_t top = uint32_t(g::kFilmAreaTop + sp.fy * l - 8);
        TruthImage ir, rgb, rgbClean;
        ASSERT_TRUE(RenderTruth(builtIn, Grid(Window(TruthSource::Infrared, 1200, 8, left, top, 16, 16)), ir));
        ASSERT_TRUE(RenderTruth(builtIn, Window(TruthSource::Film, 1200, 48, left, top, 16, 16), rgb));
        ASSERT_TRUE(RenderTruth(cleanScene, Window(TruthSource::Film, 1200, 48, left, top, 16, 16), rgbClean));
        for (uint8_t v : ir.data) EXPECT_EQ(v, To8(c::kSpeckInfrared));
        EXPECT_EQ(rgb.data, rgbClean.data);
        // Beside the speck the infrared is clear.
        ASSERT_TRUE(RenderTruth(builtIn, Window(TruthSource::Infrared, 1200, 8, left + 400, top, 16, 16), ir));
        for (uint8_t v : ir.data) EXPECT_EQ(v, 255);
    }
    // The scratch darkens infrared along its length and nothing visible.
    const double sy = g::kFilmAreaTop + c::kScratchFy * l + 1000;
    const double sx = g::kFilmAreaLeft + c::kScratchFx * w + c::kScratchSlant * 1000;
    TruthImage ir;
    ASSERT_TRUE(RenderTruth(builtIn, Window(TruthSource::Infrared, 4800, 8, uint32_t(sx), uint32_t(sy), 32, 64), ir));
    EXPECT_EQ(ir.data[4], To8(c::kScratchInfrared));
    EXPECT_EQ(ir.data[20], 255);  // past the band's 16 units
}

// dust=N: specks and a scratch that block the film and infrared lamps alike;
// the scene built under the dust is the film without it.
TEST(FilmDust, BlocksEveryChannelAndLiesOverTheFilmThatTheUnderDustSceneShows) {
    SceneOptions dusty;
    dusty.filmDust = 12;
    dusty.seed = 5;
    SceneOptions underDust = dusty;
    underDust.underDust = true;
    SceneOptions otherUnit = dusty;
    otherUnit.seed = 6;
    Scene withDust, under, plain, other;
    std::string error;
    ASSERT_TRUE(withDust.Load(dusty, error)) << error;
    ASSERT_TRUE(under.Load(underDust, error)) << error;
    ASSERT_TRUE(other.Load(otherUnit, error)) << error;
    ASSERT_EQ(withDust.FilmDust().size(), 13u);  // the specks and one scratch
    ASSERT_EQ(under.FilmDust().size(), 13u);
    EXPECT_NE(other.FilmDust()[0].x0, withDust.FilmDust()[0].x0) << "dust follows the seed";
    EXPECT_TRUE(plain.FilmDust().empty());

    for (const auto& m : withDust.FilmDust()) {
        // A 2 x 2 window at 4800 dpi in the middle of the mark.
        const double cy = 0.5 * (m.y0 + m.y1);
        const double cx = 0.5 * (m.x0 + m.x1) + m.slant * (cy - m.y0);
        ASSERT_GE(cx - 1, g::kFilmOriginX);
        ASSERT_LE(cx + 1, g::kFilmOriginX + g::kBuiltInFrameWidth);
        const uint32_t left = uint32_t(cx - 1 - g::kTransparencyOriginX);
        const uint32_t top = uint32_t(cy - 1 - g::kTransparencyOriginY);
        TruthImage rgb, ir, rgbUnder, irUnder, rgbPlain;
        ASSERT_TRUE(RenderTruth(withDust, Grid(Window(TruthSource::Film, 4800, 48, left, top, 2, 2)), rgb));
        ASSERT_TRUE(RenderTruth(withDust, Grid(Window(TruthSource::Infrared, 4800, 8, left, top, 2, 2)), ir));
        ASSERT_TRUE(RenderTruth(under, Grid(Window(TruthSource::Film, 4800, 48, left, top, 2, 2)), rgbUnder));
        ASSERT_TRUE(RenderTruth(under, Grid(Window(TruthSource::Infrared, 4800, 8, left, top, 2, 2)), irUnder));
        ASSERT_TRUE(RenderTruth(plain, Grid(Window(TruthSource::Film, 4800, 48, left, top, 2, 2)), rgbPlain));
        for (uint32_t line = 0; line < 2; ++line)
            for (uint32_t sample = 0; sample < 6; ++sample)
                EXPECT_EQ(Get16(rgb, line, sample), To16(m.transmittance));
        for (uint8_t v : ir.data) EXPECT_EQ(v, To8(m.transmittance));
        // Under the dust: the built-in film, clear to infrared.
        EXPECT_EQ(rgbUnder.data, rgbPlain.data);
        for (uint8_t v : irUnder.data) EXPECT_EQ(v, 255);
    }
    // With dust, the infrared-only marks of the built-in frame are gone.
    for (const c::Speck& sp : c::kSpeckList) {
        const uint32_t left = uint32_t(g::kFilmAreaLeft + sp.fx * g::kBuiltInFrameWidth - 2);
        const uint32_t top = uint32_t(g::kFilmAreaTop + sp.fy * g::kBuiltInFrameLength - 2);
        TruthImage ir;
        ASSERT_TRUE(RenderTruth(under, Grid(Window(TruthSource::Infrared, 4800, 8, left, top, 4, 4)), ir));
        for (uint8_t v : ir.data) EXPECT_EQ(v, 255);
    }
}

TEST_F(PngFiles, ThreadsSampleOneSceneAtOnce) {
    // Picture sampling keeps per-call scratch rows; two threads rendering
    // different windows at once must each get what they get alone.
    SceneOptions o;
    o.doc = Write("page.png", 300, 200, true, Pattern);
    Scene s;
    std::string error;
    ASSERT_TRUE(s.Load(o, error)) << error;
    const TruthRequest a = Window(TruthSource::Reflective, 600, 48, 0, 0, 4800, 3200);
    const TruthRequest b = Window(TruthSource::Reflective, 100, 24, 16, 40, 4800, 3200);
    TruthImage wantA, wantB, gotA, gotB;
    ASSERT_TRUE(RenderTruth(s, a, wantA));
    ASSERT_TRUE(RenderTruth(s, b, wantB));
    bool okA = true, okB = true;
    std::thread t1([&] {
        for (int i = 0; i < 5; ++i) okA = okA && RenderTruth(s, a, gotA) && gotA.data == wantA.data;
    });
    std::thread t2([&] {
        for (int i = 0; i < 20; ++i) okB = okB && RenderTruth(s, b, gotB) && gotB.data == wantB.data;
    });
    t1.join();
    t2.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST_F(PngFiles, FailedLoadKeepsTheSceneAndSaysWhy) {
    Scene s;
    std::string error;
    SceneOptions missing;
    missing.doc = (dir_ / "absent.png").string();
    EXPECT_FALSE(s.Load(missing, error));
    EXPECT_NE(error.find("absent.png"), std::string::npos);

    SceneOptions garbage;
    garbage.film = (dir_ / "garbage.png").string();
    {
        FILE* f = std::fopen(garbage.film.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    error.clear();
    EXPECT_FALSE(s.Load(garbage, error));
    EXPECT_FALSE(error.empty());

    SceneOptions badDpi;
    badDpi.docDpi = 0;
    EXPECT_FALSE(s.Load(badDpi, error));

    // Still the built-in chart.
    EXPECT_DOUBLE_EQ(s.DocumentWidth(), c::kPageWidth);
}

TEST(TruthTransparency, EmptyHolderAndMissingUnit) {
    SceneOptions none;
    none.film = "none";
    Scene empty;
    std::string error;
    ASSERT_TRUE(empty.Load(none, error));
    EXPECT_DOUBLE_EQ(empty.FilmWidth(), 0);
    TruthImage t;
    // The bare grid: the sensor's box would reach 4 units above the opening.
    ASSERT_TRUE(RenderTruth(empty, Grid(Window(TruthSource::Film, 300, 24, 13824, 5280, 4800, 4800)), t));
    for (uint8_t v : t.data) ASSERT_EQ(v, 255);
    ASSERT_TRUE(RenderTruth(empty, Grid(Window(TruthSource::Infrared, 300, 8, 13824, 5280, 4800, 4800)), t));
    for (uint8_t v : t.data) ASSERT_EQ(v, 255);

    SceneOptions off;
    off.transparencyUnit = false;
    Scene noUnit;
    ASSERT_TRUE(noUnit.Load(off, error));
    EXPECT_FALSE(noUnit.HasTransparencyUnit());
    ASSERT_TRUE(RenderTruth(noUnit, Window(TruthSource::Film, 300, 24, 13824, 5280, 4800, 4800), t));
    for (uint8_t v : t.data) ASSERT_EQ(v, 0);
    float light = -1;
    noUnit.TransmissiveRow(xtr::sim::kGreen, 5200, 5202, 20000, 2, 1, &light);
    EXPECT_EQ(light, 0.0f);
}

}  // namespace

namespace {

// A denser film: the picture's visible transmittance times 10^-D; its
// infrared, the light window and the clear opening beside the picture keep
// theirs.
TEST(FilmDensity, DarkensThePictureAndNothingElse) {
    SceneOptions denseOptions;
    denseOptions.filmDensity = 2.0;
    Scene plain, dense;
    std::string error;
    ASSERT_TRUE(dense.Load(denseOptions, error)) << error;
    struct Row {
        const char* what;
        double x0, y0;
        double factor;  // for the visible channels
    } rows[] = {
        {"inside the picture", g::kFilmOriginX + 200, g::kFilmOriginY + 300, 0.01},
        {"the opening beside the picture", g::kFilmOriginX + g::kBuiltInFrameWidth + 100, g::kFilmOriginY + 300, 1.0},
        {"the light window", g::kLightWindowX0 + 6000, g::kLightWindowY0 + 100, 1.0},
    };
    for (const Row& r : rows) {
        for (int channel = xtr::sim::kRed; channel <= xtr::sim::kInfrared; ++channel) {
            float a[40], b[40];
            plain.TransmissiveRow(channel, r.y0, r.y0 + 4, r.x0, 4, 40, a);
            dense.TransmissiveRow(channel, r.y0, r.y0 + 4, r.x0, 4, 40, b);
            const double factor = channel == xtr::sim::kInfrared ? 1.0 : r.factor;
            for (int i = 0; i < 40; ++i) {
                ASSERT_GT(a[i], 0.0f) << r.what;
                EXPECT_NEAR(b[i], a[i] * factor, 1e-6) << r.what << ", channel " << channel << ", sample " << i;
            }
        }
    }
    // The truth is the darker film's.
    const TruthRequest window = Window(TruthSource::Film, 300, 48, 13824 + 400, 5280 + 400, 800, 800);
    TruthImage t0, t2;
    ASSERT_TRUE(RenderTruth(plain, Grid(window), t0));
    ASSERT_TRUE(RenderTruth(dense, Grid(window), t2));
    for (uint32_t s = 0; s < t0.pixels * 3; ++s)
        EXPECT_NEAR(Get16(t2, 10, s), Get16(t0, 10, s) * 0.01, 1.0) << s;
}

}  // namespace
