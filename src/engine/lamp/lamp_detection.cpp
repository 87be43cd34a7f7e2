// Lamp detection (SetLamp 0xFF): scans a strip below home with the lit lamp
// (the reflective lamp when none is lit) and selects the film lamp when a
// bright window inside a dark surround shows lit film in the transparency
// unit's holder, else the reflective lamp.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/scan/scan_scope.h"
#include "engine/scanner.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

// The detection strip: 850 x 280 pixels of 24-bit colour at 300 dpi.
constexpr int32_t kDetectDpi = 300;
constexpr int32_t kDetectPixels = 850;
constexpr int32_t kDetectLines = 280;
constexpr int32_t kDetectBytesPerLine = kDetectPixels * 3;
constexpr int32_t kDetectXStart = 900;
constexpr int32_t kDetectMoveUnits = 2400;  // half an inch down the glass

}  // namespace

StatusCode Scanner::DetectLamp() {
    // The strip: 300 dpi colour, 850 pixels from 900, 280 lines.
    request_.requestedGeometry = MakeScanGeometry({.bitsPerPixel = 24,
                                                   .xDpi = kDetectDpi,
                                                   .yDpi = kDetectDpi,
                                                   .xStart = kDetectXStart,
                                                   .yStart = 0,
                                                   .pixelsPerLine = kDetectPixels,
                                                   .lineCount = kDetectLines});
    request_.shadingFunctions = 0x0F;

    // Scan with the lamp that is lit; the reflective lamp when none is.
    int32_t lit = kLampNone;
    if (GetLampState(lit) != kStatusOk) return kStatusDetectLampState;
    if (lit == kLampNone) lit = kLampReflective;

    // Mode, output line A off, carriage half an inch down.
    if (!SelectScanMode(lit, 48, kDetectDpi)) return kStatusDetectScanMode;
    if (!channel_.SetRegisterBits(reg::kOutputLineA, 1)) return kStatusDetectOutputA;
    // The strip is half an inch from home, but the carriage need not be at
    // home now (a film warm-up ends over the unit's light, an earlier
    // detection after its strip): a move relative to anywhere else would
    // scan the wrong place, so the carriage goes home first.
    bool home = false;
    if (!IsAtHome(home)) return kStatusDetectMove;
    if (!home && (!GoHome() || !WaitForHome(kMotorTimeoutMs))) return kStatusDetectMove;
    if (!MoveCarriage(kDetectMoveUnits)) return kStatusDetectMove;

    // Fixed AFE codes: the detection needs contrast, not calibration.
    (void)SetAfeGains(250, 250, 250);
    (void)SetAfeOffsets(64, 64, 64);
    if (!WriteAfeOffsetGain()) return kStatusDetectAfe;

    // The strip, uncorrected (shading off).
    if (!channel_.SetRegisterBits(reg::kShadingEnable, 0)) return kStatusDetectShadingOff;
    if (!WaitMotorStop()) return kStatusDetectMotorWait;
    std::vector<uint8_t> image(static_cast<size_t>(kDetectBytesPerLine) * kDetectLines);
    {
        ScanScope calibrating(*this, ScanKind::Calibration);
        if (StartScan() != kStatusOk) return kStatusDetectStart;
        if (ReadReferenceLines(image.data(), static_cast<int32_t>(image.size())) != kStatusOk) {
            return kStatusDetectRead;
        }
        if (!EndScan()) return kStatusDetectEnd;
    }

    // Stretch, compare a central window with its surround, select.
    const bool film = LooksLikeLitFilm(image.data(), kDetectPixels, kDetectLines);
    if (film) {
        if (!SelectLamp(kLampFilm)) return kStatusDetectSelectFilm;
        return kStatusDetectFilm;
    }
    if (!SelectLamp(kLampReflective)) return kStatusDetectSelectReflective;
    return kStatusDetectReflective;
}

bool Scanner::LooksLikeLitFilm(uint8_t* image, int32_t pixels, int32_t lines) {
    const size_t bytesPerLine = static_cast<size_t>(pixels) * 3;
    const size_t samples = bytesPerLine * static_cast<size_t>(lines);

    // Stretch each channel to 0..255 over the whole image. A channel that is
    // dark everywhere, bright everywhere or flat is not stretched up: its
    // limits become 255 and/or 0 (so the span never reaches 0 either).
    for (int c = 0; c < 3; ++c) {
        int32_t maximum = 0;
        int32_t minimum = 255;
        for (size_t i = static_cast<size_t>(c); i < samples; i += 3) {
            maximum = std::max<int32_t>(maximum, image[i]);
            minimum = std::min<int32_t>(minimum, image[i]);
        }
        if (maximum < 30) maximum = 255;
        if (minimum > 128) minimum = 0;
        if (maximum - minimum < 20) {
            maximum = 255;
            minimum = 0;
        }
        const double scale = 255.0 / static_cast<double>(maximum - minimum);
        for (size_t i = static_cast<size_t>(c); i < samples; i += 3) {
            const double v = scale * static_cast<double>(image[i] - minimum);
            image[i] = static_cast<uint8_t>(std::min(255.0, std::trunc(v)));
        }
    }

    // The three channels of a glass point come from rows 0, 5 and 10 lines
    // apart: red at line y, green at y + 5, blue at y + 10.
    auto sample = [&](int32_t x, int32_t y, int c) -> uint32_t {
        const int32_t row = y + 5 * c;
        return image[static_cast<size_t>(row) * bytesPerLine + static_cast<size_t>(x) * 3 +
                     static_cast<size_t>(c)];
    };

    // Window: lines 150..159, columns 405..444. Surround: columns 101..749
    // of the strips above (lines 11..29) and below (lines 251..lines-11).
    // Means are whole numbers (sums divided with truncation).
    uint32_t windowSum[3] = {};
    uint32_t windowCount = 0;
    for (int32_t y = 150; y <= 159 && y + 10 < lines; ++y) {
        for (int32_t x = 405; x <= 444 && x < pixels; ++x) {
            for (int c = 0; c < 3; ++c) windowSum[c] += sample(x, y, c);
            ++windowCount;
        }
    }
    uint32_t surroundSum[3] = {};
    uint32_t surroundCount = 0;
    for (int32_t y = 11; y <= lines - 11 && y + 10 < lines; ++y) {
        if (y >= 30 && y <= 250) continue;
        for (int32_t x = 101; x <= 749 && x < pixels; ++x) {
            for (int c = 0; c < 3; ++c) surroundSum[c] += sample(x, y, c);
            ++surroundCount;
        }
    }
    if (windowCount == 0 || surroundCount == 0) return false;
    for (int c = 0; c < 3; ++c) {
        if (windowSum[c] / windowCount <= 100) return false;
        if (surroundSum[c] / surroundCount >= 30) return false;
    }
    return true;  // a bright window inside a dark surround: lit film in the holder
}

}  // namespace xtr::engine
