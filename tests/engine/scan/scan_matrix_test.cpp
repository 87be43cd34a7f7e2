// Every scan a user can ask for, against the truth of its window: each
// source (reflective, film, infrared, and RGBI as film colour with its
// infrared beside it), each mode and depth the source offers, every
// resolution pair of the capability list, and a few windows (the source
// area's corners and an edge, content with edges both ways, one pixel wide,
// one line long, and a full-width flat strip). Each cell is scanned through
// the exports, as a front end does, and compared with the virtual scanner's
// truth: the exact size asked for, levels after a per-channel linear fit
// (gain inside the band the profile's white targets imply, offset within a
// few levels), position, no column of a flat area more than 1 % off its
// neighbours, and noise within what the model's shot and read noise give.
// One table is printed, a line per cell; any failing cell fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"
#include "support/export_helpers.h"
#include "truth_fit.h"
#include "xtrb5152.h"

namespace {

using xtr::test::Status;

constexpr const char* kDevice = "sim:warm=1";

// XTR_SWEEP_FILTER=TEXT runs only the cells whose name holds TEXT (for
// looking into one failure); XTR_SWEEP_DEVICE replaces the device path.
const char* Filter() { return std::getenv("XTR_SWEEP_FILTER"); }
const char* Device() {
    const char* d = std::getenv("XTR_SWEEP_DEVICE");
    return d && *d ? d : kDevice;
}

enum class Window { Content, TopLeft, BottomRight, LeftEdge, OnePixelWide, OneLineLong, Strip };

const char* WindowName(Window w) {
    switch (w) {
        case Window::Content: return "content";
        case Window::TopLeft: return "corner-tl";
        case Window::BottomRight: return "corner-br";
        case Window::LeftEdge: return "edge-left";
        case Window::OnePixelWide: return "1px-wide";
        case Window::OneLineLong: return "1line";
        case Window::Strip: return "strip";
    }
    return "?";
}

struct Area {
    uint32_t left, top, width, length;
};
// The capability list's reflective and first film area.
constexpr Area kReflectiveArea{0, 0, 40832, 56128};
constexpr Area kFilmArea{13824, 5280, 13168, 44704};

struct Cell {
    std::string name;
    uint8_t lamp = 1;        // 1 reflective, 4 film, 8 infrared
    uint8_t sourceKind = 0;  // 0 reflective, 1 film
    uint16_t xDpi = 300, yDpi = 300;
    uint8_t bits = 24;
    Window window = Window::Content;
    uint32_t left = 0, top = 0, width = 0, length = 0;
};

struct Plane {
    int w = 0, h = 0;
    std::vector<double> v;  // 0..1
    double at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// One channel of a scan as the front end's kit reads it, in 0..1.
Plane ChannelOf(const std::vector<uint8_t>& data, uint32_t lineBytes, uint32_t pixels, uint32_t lines, int bits,
                int c) {
    const xtrscan::Plane samples =
        xtrscan::ChannelPlane(data.data(), lineBytes, pixels, lines, static_cast<uint32_t>(bits), c);
    const double full = bits == 1 ? 1.0 : (bits == 16 || bits == 48) ? 65535.0 : 255.0;
    Plane p;
    p.w = samples.width;
    p.h = samples.height;
    p.v.reserve(samples.values.size());
    for (double value : samples.values) p.v.push_back(value / full);
    return p;
}

// Correlation of `a` shifted by (dx, dy) with `b` over b's interior.
double Correlation(const Plane& a, const Plane& b, double dx, double dy, int mx, int my) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = my; y < b.h - my; ++y) {
        for (int x = mx; x < b.w - mx; ++x) {
            // Beyond its edges `a` continues with its edge pixels.
            const double fx = std::clamp(x + dx, 0.0, a.w - 1.0), fy = std::clamp(y + dy, 0.0, a.h - 1.0);
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            const int x1 = std::min(x0 + 1, a.w - 1), y1 = std::min(y0 + 1, a.h - 1);
            const double tx = fx - x0, ty = fy - y0;
            const double va = (1 - ty) * ((1 - tx) * a.at(x0, y0) + tx * a.at(x1, y0)) +
                              ty * ((1 - tx) * a.at(x0, y1) + tx * a.at(x1, y1));
            const double vb = b.at(x, y);
            sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
            ++n;
        }
    }
    if (n < 8) return 0;
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va <= 0 || vb <= 0 ? 0 : cov / std::sqrt(va * vb);
}

// Whether `p` has a sharp edge along x (a step of a fifth of full scale
// between neighbouring pixels) or along y.
bool HasEdge(const Plane& p, bool alongX) {
    for (int y = 0; y + (alongX ? 0 : 1) < p.h; ++y)
        for (int x = 0; x + (alongX ? 1 : 0) < p.w; ++x)
            if (std::fabs(p.at(x + (alongX ? 1 : 0), y + (alongX ? 0 : 1)) - p.at(x, y)) > 0.2) return true;
    return false;
}

// The shift of `a` against `b` with the best correlation: whole pixels
// within +-6, then quarter pixels around the best. Only axes along which the
// truth `b` has an edge and at least 12 pixels are searched.
void BestShift(const Plane& a, const Plane& b, double& dx, double& dy, bool& anyAxis) {
    const bool sx = b.w >= 12 && HasEdge(b, true), sy = b.h >= 12 && HasEdge(b, false);
    anyAxis = sx || sy;
    const int mx = 0, my = 0;
    double best = -2;
    dx = dy = 0;
    for (int iy = sy ? -6 : 0; iy <= (sy ? 6 : 0); ++iy)
        for (int ix = sx ? -6 : 0; ix <= (sx ? 6 : 0); ++ix) {
            const double c = Correlation(a, b, ix, iy, mx, my);
            if (c > best) best = c, dx = ix, dy = iy;
        }
    const double cx = dx, cy = dy;
    for (int iy = sy ? -4 : 0; iy <= (sy ? 4 : 0); ++iy)
        for (int ix = sx ? -4 : 0; ix <= (sx ? 4 : 0); ++ix) {
            const double c = Correlation(a, b, cx + ix / 4.0, cy + iy / 4.0, mx, my);
            if (c > best) best = c, dx = cx + ix / 4.0, dy = cy + iy / 4.0;
        }
    // Between the quarter steps: the vertex of a parabola through the best
    // step and its neighbours on each axis.
    auto refine = [&](bool alongX) {
        const double h = 0.25;
        const double x0 = dx, y0 = dy;
        const double lo = alongX ? Correlation(a, b, x0 - h, y0, mx, my) : Correlation(a, b, x0, y0 - h, mx, my);
        const double hi = alongX ? Correlation(a, b, x0 + h, y0, mx, my) : Correlation(a, b, x0, y0 + h, mx, my);
        const double curve = lo - 2 * best + hi;
        if (curve >= 0) return 0.0;
        return std::clamp(h * (lo - hi) / (2 * curve), -h / 2, h / 2);
    };
    const double ex = sx ? refine(true) : 0.0, ey = sy ? refine(false) : 0.0;
    dx += ex;
    dy += ey;
}

double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / v.size();
}

double StdDev(const std::vector<double>& v) {
    const double m = Mean(v);
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return v.size() < 2 ? 0 : std::sqrt(s / (v.size() - 1));
}

// The band of fitted gains the built-in profile's white-shading targets
// allow a source (its sections' targets, 0xE800..0xFFFF reflective,
// 0xF000..0xFF00 film, 0xB400..0xFF00 infrared, as fractions of full scale,
// with 3 % below for the lamp's fall-off of the calibration's reference
// and the white's trimmed mean).
void GainBand(uint8_t lamp, double& lo, double& hi) {
    if (lamp == 1) lo = 0.906 * 0.97, hi = 1.0 * 1.01;
    else if (lamp == 4) lo = 0.937 * 0.97, hi = 0.996 * 1.01;
    else lo = 0.703 * 0.97, hi = 0.996 * 1.01;
}

struct Result {
    bool pass = true;
    std::string why;
    std::string figures;
    double dx[3] = {0, 0, 0}, dy[3] = {0, 0, 0};
    bool positioned = false;
    void Fail(const std::string& w) {
        pass = false;
        if (!why.empty()) why += "; ";
        why += w;
    }
};

using xtr::test::LightLamp;

std::string Hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// Scans one cell. `offered` false: the driver refused the parameters.
Result RunCell(const Cell& c, bool& offered, xtr::test::ScannedImage& scan) {
    Result r;
    offered = true;
    ScanParameter p{};
    p.xResolution = c.xDpi;
    p.yResolution = c.yDpi;
    p.left = static_cast<uint16_t>(c.left);
    p.top = static_cast<uint16_t>(c.top);
    p.width = static_cast<uint16_t>(c.width);
    p.length = static_cast<uint16_t>(c.length);
    p.sourceKind = c.sourceKind;
    p.bitsPerPixel = c.bits;
    if (auto a = LightLamp(c.lamp); !a) {
        r.Fail(a.message());
        return r;
    }
    if (!SetScanParameter(0, &p)) {
        offered = false;
        r.why = "not offered (" + Hex(Status()) + ")";
        return r;
    }
    if (auto a = xtr::test::EnsureCalibrated(c.lamp); !a) {
        r.Fail(a.message());
        return r;
    }
    // A calibration leaves its own mode behind: the front end applies the
    // scan's parameters again.
    if (!SetScanParameter(0, &p)) {
        r.Fail("SetScanParameter after the calibration " + Hex(Status()));
        return r;
    }
    uint16_t code = 0;
    if (auto a = xtr::test::ScanWithIdentityGamma(scan, &code); !a) r.Fail(a.message());
    return r;
}

void Check(const Cell& c, const xtr::test::ScannedImage& scan, Result& r) {
    xtr::sim::Scene scene;
    xtr::sim::TruthRequest t;
    t.source = c.lamp == 8 ? xtr::sim::TruthSource::Infrared
               : c.lamp == 4 ? xtr::sim::TruthSource::Film
                             : xtr::sim::TruthSource::Reflective;
    t.xDpi = c.xDpi;
    t.yDpi = c.yDpi;
    // Line art is compared with the 8-bit grey truth, thresholded below.
    t.bitsPerPixel = c.bits == 1 ? 8 : c.bits;
    t.left = c.left;
    t.top = c.top;
    t.width = c.width;
    t.length = c.length;
    xtr::sim::TruthImage truth;
    if (!xtr::sim::RenderTruth(scene, t, truth)) {
        r.Fail("no truth");
        return;
    }
    if (const char* dump = std::getenv("XTR_SWEEP_DUMP"); dump && c.bits == 8) {
        // The scan and its truth as grey images, for a closer look.
        for (int k = 0; k < 2; ++k) {
            const std::string path = std::string(dump) + "/" + c.name + (k ? "-truth.pgm" : "-scan.pgm");
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                const auto& d = k ? truth.data : scan.data;
                const uint32_t w = k ? truth.lineBytes : scan.lineSize, h = k ? truth.lines : scan.lines;
                std::fprintf(f, "P5 %u %u 255\n", w, h);
                std::fwrite(d.data(), 1, std::min<size_t>(d.size(), size_t{w} * h), f);
                std::fclose(f);
            }
        }
    }
    // The size asked for: every pixel and line of the window.
    const uint32_t pixels = static_cast<uint32_t>(uint64_t{c.width} * c.xDpi / 4800);
    const uint32_t lines = static_cast<uint32_t>(uint64_t{c.length} * c.yDpi / 4800);
    const uint32_t lineBytes = c.bits == 1 ? (pixels + 7) / 8 : pixels * c.bits / 8;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%ux%u", scan.lineSize, scan.lines);
    r.figures = buf;
    if (scan.lineSize != lineBytes || scan.lines != lines) {
        std::snprintf(buf, sizeof buf, "size %u bytes x %u lines, want %u x %u", scan.lineSize, scan.lines, lineBytes,
                      lines);
        r.Fail(buf);
        return;
    }
    if (pixels == 0 || lines == 0) return;
    const int channels = c.bits >= 24 ? 3 : 1;
    double lo = 0, hi = 0;
    GainBand(c.lamp, lo, hi);
    const double posLimit = std::max(c.xDpi, c.yDpi) <= 1200 ? 0.25 : 0.5;
    for (int ch = 0; ch < channels; ++ch) {
        const Plane got = ChannelOf(scan.data, scan.lineSize, pixels, lines, c.bits, ch);
        const Plane want = ChannelOf(truth.data, truth.lineBytes, pixels, lines, t.bitsPerPixel, ch);
        if (c.bits == 1) {
            // Set bits where the truth is clearly dark, clear where clearly
            // light, away from the truth's edges and from the window's first
            // and last column (the sensor's aperture reaches past them).
            size_t checked = 0, wrong = 0;
            const int border = got.w > 2 ? 1 : 0;
            for (int y = 0; y < got.h; ++y)
                for (int x = border; x < got.w - border; ++x) {
                    const double v = want.at(x, y);
                    if (std::fabs(v - 0.5) < 0.12) continue;
                    bool edge = false;
                    for (int yy = std::max(0, y - 1); yy <= std::min(got.h - 1, y + 1); ++yy)
                        for (int xx = std::max(0, x - 1); xx <= std::min(got.w - 1, x + 1); ++xx)
                            edge = edge || ((want.at(xx, yy) < 0.5) != (v < 0.5));
                    if (edge) continue;
                    ++checked;
                    wrong += (got.at(x, y) > 0.5) != (v < 0.5);
                }
            std::snprintf(buf, sizeof buf, " bits wrong %zu/%zu", wrong, checked);
            r.figures += buf;
            if (wrong * 200 > checked) r.Fail("line art differs from the truth");
            continue;
        }
        // Levels: scan = gain x truth + offset over the window.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const size_t n = got.v.size();
        for (size_t i = 0; i < n; ++i) {
            sx += want.v[i], sy += got.v[i], sxx += want.v[i] * want.v[i], sxy += want.v[i] * got.v[i];
        }
        const double var = sxx - sx * sx / n;
        double gain, offset;
        const bool structured = var / n > 0.05 * 0.05;
        if (structured) {
            gain = (sxy - sx * sy / n) / var;
            offset = (sy - gain * sx) / n;
        } else {
            // Flat: the level alone, against the band's middle.
            gain = sx > 0 ? sy / sx : 0;
            offset = 0;
        }
        std::snprintf(buf, sizeof buf, " c%d gain %.3f off %+.1f", ch, gain, offset * 255);
        r.figures += buf;
        if (sx / n > 0.05 || structured) {
            if (gain < lo || gain > hi) r.Fail("channel " + std::to_string(ch) + " gain outside the band");
            if (std::fabs(offset) * 255 > 6) r.Fail("channel " + std::to_string(ch) + " offset");
        } else if (sy / n > 0.05) {
            r.Fail("channel " + std::to_string(ch) + " bright where the truth is dark");
        }
        if (structured && (got.w >= 12 || got.h >= 12) && c.window != Window::Strip) {
            bool anyAxis = false;
            BestShift(got, want, r.dx[ch], r.dy[ch], anyAxis);
            r.positioned = r.positioned || anyAxis;
            std::snprintf(buf, sizeof buf, " (%+.3f,%+.3f)", r.dx[ch], r.dy[ch]);
            r.figures += buf;
            if (std::fabs(r.dx[ch]) > posLimit || std::fabs(r.dy[ch]) > posLimit)
                r.Fail("channel " + std::to_string(ch) + " position");
        }
        if (c.window == Window::Strip && got.h >= 4 && got.w >= 16) {
            // Column means of the scan against the truth's (after the fit),
            // where the truth is flat across seven columns: each one's
            // deviation from its neighbours' median.
            std::vector<double> ratio(static_cast<size_t>(got.w), 0), truthCol(static_cast<size_t>(got.w), 0);
            double noise = 0, level = 0;
            for (int x = 0; x < got.w; ++x) {
                std::vector<double> v, w;
                for (int y = 0; y < got.h; ++y) v.push_back(got.at(x, y)), w.push_back(want.at(x, y));
                const double expected = gain * Mean(w) + offset;
                truthCol[static_cast<size_t>(x)] = Mean(w);
                ratio[static_cast<size_t>(x)] = expected > 0.05 ? Mean(v) / expected : 0;
                noise += StdDev(v);
                level += Mean(v);
            }
            noise /= got.w;
            level /= got.w;
            double worst = 0;
            int worstAt = -1;
            for (int x = 3; x < got.w - 3; ++x) {
                std::vector<double> nb;
                bool flat = ratio[static_cast<size_t>(x)] > 0;
                for (int k = -3; k <= 3; ++k) {
                    const double t0 = truthCol[static_cast<size_t>(x)], tk = truthCol[static_cast<size_t>(x + k)];
                    flat = flat && std::fabs(tk - t0) <= 0.002 + 0.002 * t0 && ratio[static_cast<size_t>(x + k)] > 0;
                    if (k != 0) nb.push_back(ratio[static_cast<size_t>(x + k)]);
                }
                if (!flat) continue;
                std::nth_element(nb.begin(), nb.begin() + 3, nb.end());
                const double d = std::fabs(ratio[static_cast<size_t>(x)] - nb[3]) / nb[3];
                if (d > worst) worst = d, worstAt = x;
            }
            std::snprintf(buf, sizeof buf, " col %.2f%%@%d noise %.2f%%", worst * 100, worstAt,
                          level > 0 ? 100 * noise / level : 0.0);
            r.figures += buf;
            // A column more than 1 % off, beyond what the noise of its mean
            // explains (3 sigma of a mean over the strip's lines).
            const double allowed = 0.01 + (level > 0 ? 3 * noise / level / std::sqrt(static_cast<double>(got.h)) : 0);
            if (worst > allowed) r.Fail("channel " + std::to_string(ch) + " column off its neighbours");
            if (worstAt < 0) r.Fail("no flat columns in the strip");
            // The model's noise: shot noise of a full-scale signal is some
            // 0.1 %; quantisation of 8-bit samples adds 0.1 %.
            if (level > 0 && noise / level > 0.02) r.Fail("channel " + std::to_string(ch) + " noise");
        }
    }
    if (channels == 3 && r.positioned) {
        for (int ch : {0, 2})
            if (std::fabs(r.dx[ch] - r.dx[1]) > 0.5 || std::fabs(r.dy[ch] - r.dy[1]) > 0.5)
                r.Fail("colour channels not registered");
    }
}

// The windows of one source at one resolution pair: small in pixels, so
// that the whole matrix stays quick at 4800 dpi.
// The windows of one source at one resolution pair: small in pixels, so
// that the whole matrix stays quick at 4800 dpi, and never below the
// smallest window the driver takes (64/4800 inch each way).
std::vector<Cell> WindowsOf(const Cell& base, const Area& area) {
    std::vector<Cell> out;
    constexpr uint32_t kLeast = 64;
    const uint32_t px = 4800 / base.xDpi, py = std::max<uint32_t>(1, 4800 / base.yDpi);
    const uint32_t side = 40;  // pixels a side of the small windows
    auto add = [&](Window w, uint32_t left, uint32_t top, uint32_t width, uint32_t length) {
        Cell c = base;
        c.window = w;
        c.left = left, c.top = top, c.width = width, c.length = length;
        out.push_back(c);
    };
    const uint32_t sw = std::max(kLeast, std::min(area.width, side * px));
    const uint32_t sl = std::max(kLeast, std::min(area.length, side * py));
    add(Window::TopLeft, area.left, area.top, sw, sl);
    add(Window::BottomRight, area.left + area.width - sw, area.top + area.length - sl, sw, sl);
    uint32_t cx, cy;
    if (base.lamp == 1) {
        // Around the top-left corner of the chart's corner square (480 in,
        // 480 wide): edges both ways at every resolution.
        cx = 480, cy = 480;
        add(Window::LeftEdge, area.left, 30000, sw, sl);  // across the grey ramp's left end
    } else {
        // The film frame's bottom edge, near the opening's left edge (a
        // window that starts on the opening's edge has no pixel to tell
        // where that edge lies).
        cx = area.left + 720, cy = area.top + 6803;
        add(Window::LeftEdge, area.left, area.top + 3000, sw, sl);
    }
    const uint32_t cw = std::max(sw, 960u), cl = std::max(sl, 960u);
    add(Window::Content, cx > area.left + cw / 2 ? cx - cw / 2 : area.left, cy > area.top + cl / 2 ? cy - cl / 2 : area.top,
        cw, cl);
    const Cell& content = out.back();
    // The narrowest and the shortest window: one pixel at 75 dpi.
    add(Window::OnePixelWide, content.left + content.width / 2, content.top, kLeast, content.length);
    add(Window::OneLineLong, content.left, content.top + content.length / 4, content.width, kLeast);
    // Flat: paper above the chart's features (reflective), clear film below
    // the frame (film and infrared); the whole width of the area.
    const uint32_t stripLength = std::max(kLeast, 16 * py);
    // The paper above the chart's corner squares (480 in) is 420 units tall.
    if (base.lamp == 1) add(Window::Strip, area.left, 60, area.width, std::min(stripLength, 6 * py > 384 ? py : 384u));
    else add(Window::Strip, area.left, area.top + 10000, area.width, stripLength);
    return out;
}

struct Pair {
    uint16_t x, y;
};

std::vector<Pair> ResolutionPairs() {
    std::vector<Pair> pairs;
    uint16_t size = 0;
    if (!GetScannerAbilitySize(0, &size) || size == 0) return pairs;
    std::vector<uint8_t> list(size);
    if (!GetScannerAbilityXp(0, list.data())) return pairs;
    for (size_t at = 0; at + 8 <= list.size();) {
        const uint16_t id = static_cast<uint16_t>(list[at] | list[at + 1] << 8);
        const uint16_t type = static_cast<uint16_t>(list[at + 2] | list[at + 3] << 8);
        const uint16_t bytes = static_cast<uint16_t>(list[at + 4] | list[at + 5] << 8);
        at += 8;
        if (id == 0xFFFF || type == 0) break;
        if (type == 1) continue;
        if (id == 13) {
            for (size_t k = 0; k + 4 <= bytes && at + k + 4 <= list.size(); k += 4) {
                pairs.push_back({static_cast<uint16_t>(list[at + k] | list[at + k + 1] << 8),
                                 static_cast<uint16_t>(list[at + k + 2] | list[at + k + 3] << 8)});
            }
        }
        at += bytes;
    }
    return pairs;
}

TEST(ScanMatrix, EveryCombinationMatchesTheTruth) {
    ASSERT_TRUE(FindScannerEx(0, Device())) << std::hex << Status();
    ASSERT_TRUE(InitializeScanner(0)) << std::hex << Status();
    const std::vector<Pair> pairs = ResolutionPairs();
    ASSERT_FALSE(pairs.empty());

    struct Source {
        const char* name;
        uint8_t lamp, sourceKind;
        std::vector<uint8_t> depths;
        Area area;
    } const sources[] = {
        {"reflective", 1, 0, {48, 24, 16, 8, 1}, kReflectiveArea},
        {"film", 4, 1, {48, 24, 16, 8, 1}, kFilmArea},
        {"infrared", 8, 1, {8}, kFilmArea},
    };
    int failed = 0, cells = 0, refused = 0;
    std::printf("%-44s %-5s %s\n", "cell", "", "figures");
    // RGBI: film colour and its infrared of the same window must register.
    std::map<std::string, Result> rgbi;
    for (const Source& src : sources) {
        for (uint8_t bits : src.depths) {
            for (const Pair& pr : pairs) {
                Cell base;
                base.lamp = src.lamp;
                base.sourceKind = src.sourceKind;
                base.xDpi = pr.x;
                base.yDpi = pr.y;
                base.bits = bits;
                bool anyOffered = true;
                for (Cell c : WindowsOf(base, src.area)) {
                    char name[96];
                    std::snprintf(name, sizeof name, "%s-%ubit-%ux%u-%s", src.name, unsigned{bits}, unsigned{c.xDpi},
                                  unsigned{c.yDpi}, WindowName(c.window));
                    c.name = name;
                    if (Filter() && !std::strstr(name, Filter())) continue;
                    xtr::test::ScannedImage scan;
                    bool offered = true;
                    Result r = RunCell(c, offered, scan);
                    if (!offered) {
                        // A depth the source does not offer is refused for
                        // every window; a window alone refused is a failure.
                        if (c.window == Window::TopLeft) {
                            anyOffered = false;
                            ++refused;
                            std::printf("%-44s %-5s %s\n", name, "--", r.why.c_str());
                            break;
                        }
                        r.pass = false;
                    } else if (!anyOffered) {
                        r.Fail("offered for one window, refused for another");
                    }
                    if (r.pass) Check(c, scan, r);
                    ++cells;
                    if (!r.pass) ++failed;
                    std::printf("%-44s %-5s %s%s%s\n", name, r.pass ? "pass" : "FAIL", r.figures.c_str(),
                                r.pass ? "" : "  <- ", r.pass ? "" : r.why.c_str());
                    std::fflush(stdout);
                    if (!r.pass) ADD_FAILURE() << name << ": " << r.why;
                    if ((src.lamp == 4 && bits == 48) || src.lamp == 8) {
                        rgbi[std::string(WindowName(c.window)) + std::to_string(c.xDpi) + "x" +
                             std::to_string(c.yDpi) + (src.lamp == 8 ? "i" : "c")] = r;
                    }
                }
            }
        }
    }
    for (const Pair& pr : pairs) {
        for (Window w : {Window::Content, Window::LeftEdge}) {
            const std::string key = std::string(WindowName(w)) + std::to_string(pr.x) + "x" + std::to_string(pr.y);
            auto ci = rgbi.find(key + "c"), ii = rgbi.find(key + "i");
            if (ci == rgbi.end() || ii == rgbi.end() || !ci->second.positioned || !ii->second.positioned) continue;
            const double ddx = ii->second.dx[0] - ci->second.dx[1], ddy = ii->second.dy[0] - ci->second.dy[1];
            const bool ok = std::fabs(ddx) <= 0.5 && std::fabs(ddy) <= 0.5;
            char name[96];
            std::snprintf(name, sizeof name, "rgbi-%ux%u-%s", unsigned{pr.x}, unsigned{pr.y}, WindowName(w));
            std::printf("%-44s %-5s infrared against green (%+.2f,%+.2f)\n", name, ok ? "pass" : "FAIL", ddx, ddy);
            ++cells;
            if (!ok) {
                ++failed;
                ADD_FAILURE() << name << ": infrared not registered with the colour";
            }
        }
    }
    std::printf("%d cells, %d failed, %d mode/depth combinations not offered\n", cells, failed, refused);
    TerminateScanner(0);
}

}  // namespace
