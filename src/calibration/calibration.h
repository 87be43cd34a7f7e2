// The calibration part: AFE offset and gain, white and dark shading, the
// calibration pass that stores a cache file, and the restore at scan start
// with the film and infrared re-measurement and the film gains. It holds its
// own work area and reaches the device through the Scanner's channel and
// public operations. The API layer builds one beside the Scanner and
// attaches it (engine::Calibrator), through which the engine calls it.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/calibrator.h"
#include "engine/scan/scan_scope.h"
#include "engine/scanner.h"

namespace xtr::calibration {

// The transparency (film and infrared) calibration window at `xDpi`, with
// `unit` the profile's "UnitDpi": it starts two inches in and is the line
// less four inches. The one place of this arithmetic.
constexpr int32_t TransparencyWindowStart(int64_t xDpi, int64_t unit) {
    return static_cast<int32_t>(xDpi * 9600 / unit);
}
constexpr int32_t TransparencyWindowTrim(int64_t xDpi, int64_t unit) {
    return static_cast<int32_t>(xDpi * 19200 / unit);
}

// The coefficient unit by register 0x06 bit 3: 0x4000 or 0x2000.
uint16_t ShadingUnit(const engine::Scanner& s);

// The geometry of a calibration scan at the mode's read-out resolution
// (SensorDpi / SensorSpeed), made from `from`'s window with xStart =
// yStart = 0 and the profile's "MaxPixel" at that resolution.
engine::ScanGeometry CalibrationGeometry(const engine::Scanner& s, const engine::ScanGeometry& from);

class Calibration final : public engine::Calibrator {
public:
    // Attaches itself to `scanner` and detaches at its end.
    explicit Calibration(engine::Scanner& scanner);
    ~Calibration() override;
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    // ---- engine::Calibrator ----
    // Calibration restore at scan start (restore.cpp).
    [[nodiscard]] bool RestoreForScan(int32_t source, int32_t xDpi) override;
    // Film exposure per colour (film_gains.cpp).
    [[nodiscard]] bool ApplyFilmGains(const float gains[3]) override;
    // The calibration driver (calibration_driver.cpp): one pass; 0 or the
    // failing step's code.
    [[nodiscard]] engine::StatusCode RunPass(uint16_t resolution, uint8_t source, uint8_t bits) override;

    // ---- The steps, public for the tests ----
    // AFE offset and gain (afe_calibration.cpp). CalibrateAfe expects the
    // calibration driver's setup (mode at the calibration resolution, 48 bits,
    // carriage under the white reference, lamp on).
    [[nodiscard]] bool CalibrateAfe();
    // The offset pass alone, from the current codes (up to 16 one-line
    // measurements into `buffer`, which holds a line plus 1000 bytes).
    // `clear02EachTime`: clear register 0x02 bit 5 before every measurement
    // (the scan-start re-measurement does).
    [[nodiscard]] bool RunAfeOffsetPass(uint8_t* buffer, bool clear02EachTime);
    // One one-line measurement into `buffer`.
    [[nodiscard]] bool MeasureAfeLine(uint8_t* buffer, bool clear02);
    // White and dark shading (white_shading.cpp, dark_shading.cpp).
    [[nodiscard]] bool CalibrateWhiteShading();
    [[nodiscard]] bool CalibrateDarkShading();
    // The code of a failed dark-shading pass: CalibrationNotStored when its
    // cache file could not be written, else the pass's own code.
    [[nodiscard]] engine::StatusCode DarkShadingFailure(engine::StatusCode passCode) const;
    // requestedGeometry becomes CalibrationGeometry of itself.
    void SetCalibrationGeometry();
    // Allocates the calibration buffer for requestedGeometry (raw lines of
    // lineCount, then the shading table). False when the geometry is
    // unusable or memory is short.
    [[nodiscard]] bool AllocateCalibrationBuffer();
    void FreeCalibrationBuffer();
    // The raw area of the calibration buffer as bytes.
    uint8_t* CalibrationRaw() { return reinterpret_cast<uint8_t*>(work_.calibrationBuffer.get()); }
    [[nodiscard]] bool RestoreCalibrationSet(uint8_t set);
    // Per-output-pixel tables for scans at 600 dpi and below (window_shading.cpp);
    // `tableDpi`: pixels an inch of `table`.
    [[nodiscard]] bool UploadWindowShading(int32_t xDpi, uint16_t* table, uint32_t tableBytes,
                                          int32_t tableDpi);
    [[nodiscard]] bool UploadFilmWindowShading(int32_t xDpi, uint16_t previousPixelStart,
                                              uint16_t* table, uint32_t tableBytes,
                                              int32_t tableDpi);
    // Film and infrared re-measurement at scan start (remeasure.cpp). The
    // offsets are measured as calibration scans of `scope`.
    [[nodiscard]] bool RemeasureAfeOffsets(engine::ScanScope& scope);
    [[nodiscard]] bool RemeasureDarkShading(uint8_t* buffer, uint16_t* table);
    // `targetWords`: words of `targetTable`; no dark word is written past it.
    [[nodiscard]] bool RemeasureForScan(uint8_t set, uint16_t* targetTable, uint32_t targetWords);
    // The dark levels of a transparency calibration window in the current
    // mode (lamp off unless the carriage is at home), measured with
    // `scanBits` and copied into the dark words of `targetTable`.
    [[nodiscard]] bool RemeasureTransparencyDark(int32_t scanBits, uint16_t* targetTable, uint32_t targetWords);
    // Infrared above 2400 dpi, which has no calibration of its own.
    [[nodiscard]] bool RestoreInfraredFullResolution();
    // After a restore set the AFE codes: the gain factors they give and the
    // AG data words that report them.
    void ReportRestoredGainFactors();
    // Sends `words` words of `table`, whose first pixel is read-out pixel
    // `start`, to shading memory as the current placement (0x01 bit 1)
    // addresses it.
    [[nodiscard]] bool PlaceShadingTable(const uint16_t* table, uint32_t words, uint32_t start);

private:
    // What a pass or a re-measurement changes and puts back on every way
    // out (the engine's ScanScope: window, side offset, calibration scans),
    // and the work area, freed at its end.
    class PassScope {
    public:
        explicit PassScope(Calibration& c) : scan(engine::ScanScope::KeepingWindow(c.s_)), c_(c) {}
        ~PassScope() { c_.FreeCalibrationBuffer(); }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
        engine::ScanScope scan;

    private:
        Calibration& c_;
    };

    // requestedGeometry made again from its window as `edit` changes it
    // (the scanner keeps the one copy; bytesPerLine follows the window).
    template <typename Edit>
    void EditWindow(Edit edit) {
        engine::ScanWindow w = engine::WindowOf(s_.Request().requestedGeometry);
        edit(w);
        s_.SetRequestedGeometry(engine::MakeScanGeometry(w));
    }
    const engine::ScanGeometry& Geometry() const { return s_.Request().requestedGeometry; }

    engine::Scanner& s_;
    // The work area of a calibration run: one buffer, the raw lines
    // (calibrationRawSize bytes) followed by the shading table
    // (shadingTableWords words) and 1000 spare bytes. Held as 16-bit words
    // so that the samples can be read as such; the raw area is filled as
    // bytes.
    struct WorkArea {
        std::unique_ptr<uint16_t[]> calibrationBuffer;
        uint16_t* shadingTable = nullptr;  // inside calibrationBuffer
        uint32_t calibrationRawSize = 0;
        uint32_t shadingTableWords = 0;
        // Set by a dark-shading pass whose cache file could not be written:
        // the pass fails with its own code (nothing was stored for the scans).
        bool cacheNotStored = false;
    } work_;
};

}  // namespace xtr::calibration
