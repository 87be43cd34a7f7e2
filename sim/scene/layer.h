// A plane of the scene: a background value and shapes painted over it in
// order. Shapes are plain records with a kind (no virtual calls per sample);
// every kind integrates its coverage of a sample box in closed form, so a row
// at any pitch costs about one write a sample plus the shapes' edges.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace xtr::sim {

constexpr int kLayerChannels = 4;  // red, green, blue, infrared

// A picture on a pixel grid: one or three planes of 16-bit values, 65535
// being 1.0.
struct Raster {
    int width = 0;
    int height = 0;
    int planes = 0;                       // 1 (grey) or 3 (RGB)
    std::vector<uint16_t> data;           // plane-major: plane, row, column
    const uint16_t* Row(int plane, int y) const {
        return data.data() + (static_cast<size_t>(plane < planes ? plane : 0) * height + y) *
                                 static_cast<size_t>(width);
    }
};

enum class ShapeKind : uint8_t {
    Quad,       // x from x0 + slope0 * (y - y0) to x1 + slope1 * (y - y0), y0..y1
    SlantBottom,  // rectangle whose bottom edge is y1 + slope1 * (x - x0)
    BarsX,      // rectangle of vertical bars: dark halves of `period`
    BarsY,      // rectangle of horizontal bars
    GradientX,  // colour from `colour` at x0 to `colour2` at x1
    GradientY,  // colour from `colour` at y0 to `colour2` at y1
    Image,      // raster `image` stretched over the rectangle
};

struct Shape {
    ShapeKind kind = ShapeKind::Quad;
    uint8_t channels = 0x0F;  // bit c: the shape paints channel c
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double slope0 = 0, slope1 = 0;
    double period = 0;
    float colour[kLayerChannels] = {0, 0, 0, 0};
    float colour2[kLayerChannels] = {0, 0, 0, 0};
    int image = -1;
    // Vertical extent for the row index (SlantBottom reaches below y1).
    double top = 0, bottom = 0;
};

class Layer {
public:
    explicit Layer(const float background[kLayerChannels]);

    // Appends a shape (painted after the earlier ones).
    void Add(const Shape& shape);
    // Adds a raster for Image shapes; returns its index.
    int AddRaster(Raster raster);
    // Builds the row index. Call once after the last Add.
    void Finish();

    // Box-averaged value of `channel` for `count` samples (see scene.h).
    void Render(int channel, double y0, double y1, double x0, double pitch, int count,
                float* out) const;

private:
    void PaintSpan(double left, double right, float value, float cover, double x0, double pitch,
                   int count, float* out) const;
    void PaintBarsX(const Shape& s, float value, float cover, double x0, double pitch, int count,
                    float* out) const;
    void PaintSlantBottom(const Shape& s, float value, double y0, double y1, double x0,
                          double pitch, int count, float* out) const;
    void PaintGradientX(const Shape& s, int channel, float cover, double x0, double pitch,
                        int count, float* out) const;
    void PaintImage(const Shape& s, int channel, double y0, double y1, double x0, double pitch,
                    int count, float* out) const;

    float background_[kLayerChannels];
    std::vector<Shape> shapes_;
    std::vector<Raster> rasters_;
    // Row index: for each band of kBand units, the shapes reaching into it,
    // in paint order.
    static constexpr double kBand = 512;
    double bandOrigin_ = 0;
    std::vector<std::vector<uint32_t>> bands_;
};

}  // namespace xtr::sim
