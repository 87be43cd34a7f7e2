// Calibration restore at scan start: the cache file that fits the scan's
// source and resolution gives the AFE codes and the shading table; the table
// is brought to the scan's resolution and window and written to shading
// memory. A scan without a usable file does not start.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calibration/afe_gain.h"
#include "calibration/calibration.h"
#include "calibration/shading_cache.h"
#include "calibration/shading_defects.h"
#include "calibration/shading_placement.h"
#include "calibration/shading_upload.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace {

enum class TableForm { AsStored, Half, Quarter };

struct SetInfo {
    bool valid = false;
    int32_t dpi = 4800;         // resolution of the mode the file was made in
    int32_t speed = 1;          // read-out divider of that mode
    bool transparency = false;  // film or infrared: the middle of the line only
    TableForm form = TableForm::AsStored;
};

SetInfo InfoOf(uint8_t set) {
    SetInfo i;
    i.valid = true;
    switch (set) {
        case 0: i.speed = 1; break;
        case 1: i.dpi = 2400; i.speed = 2; break;
        case 2: case 3: case 4: i.dpi = 1200; i.speed = 4; break;
        case 5: i.speed = 1; i.transparency = true; break;
        case 6: i.speed = 1; i.transparency = true; i.form = TableForm::Half; break;
        case 7: i.speed = 1; i.transparency = true; i.form = TableForm::Quarter; break;
        case 9: i.dpi = 2400; i.speed = 2; i.transparency = true; break;
        case 10: i.dpi = 2400; i.speed = 2; i.transparency = true; i.form = TableForm::Half; break;
        default: i.valid = false; break;
    }
    return i;
}

bool IsStandardResolution(int32_t xDpi) {
    switch (xDpi) {
        case 50: case 75: case 100: case 150: case 300: case 600: case 1200: return true;
        default: return false;
    }
}

// AG data gain word (gain factor x 4096) to an AFE gain code: the inverse of
// the gain law 208 / (283 - code). Words for gains below the AFE's least
// (2990 and less, and 0) give code 0.
uint16_t GainCodeOfWord(uint16_t word) {
    if (word == 0) return 0;
    const double code = std::trunc(CodeOfGain(word / 4096.0) + 0.9);
    return static_cast<uint16_t>(std::clamp(code, 0.0, 255.0));
}


// A read-out pixel collects light for the mode's exposure time from its
// photosites: one at divider 1 and 2, two at divider 4 (the pixels the half
// and quarter tables are made of). The film and infrared modes' exposures
// make that the same in every mode, so their files serve every resolution
// as they are. The 4800-dpi reflective file, though, serves resolutions off
// the standard list in the 1200-dpi mode, which collects about half its
// light (360 us x 2 against 1380 x 1): with the file's gains those scans
// came out at half brightness. The gains are scaled by the ratio instead.
void MatchFileLight(Scanner& s, int32_t source, const SetInfo& info, int32_t xDpi, uint16_t gains[3]) {
    auto photosites = [](int32_t speed) { return speed <= 1 ? 1 : speed / 2; };
    const double fileLight = static_cast<double>(s.Settings().ExposureTime(source, info.dpi)) * photosites(info.speed);
    const double scanLight =
        static_cast<double>(s.Settings().ExposureTime(source, xDpi)) * photosites(s.Settings().SensorSpeed());
    if (!(fileLight > 0) || !(scanLight > 0)) return;
    const double ratio = fileLight / scanLight;
    if (std::fabs(ratio - 1.0) < 0.02) return;
    for (int c = 0; c < 3; ++c) {
        const double gain = GainOfCode<double>(gains[c]) * ratio;
        gains[c] = static_cast<uint16_t>(std::clamp(std::round(CodeOfGain(gain)), 0.0, 255.0));
    }
}

}  // namespace

uint32_t shading_upload::CalibrationWindowPixels(const Scanner& s, uint8_t set) {
    const SetInfo info = InfoOf(set);
    const int64_t unit = s.Settings().UnitDpi();
    if (!info.valid || unit <= 0) return 0;
    const int64_t xDpi = s.Settings().SensorDpi() / info.speed;
    int64_t pixels = s.Settings().MaxPixel() / info.speed;
    if (info.transparency) pixels -= TransparencyWindowTrim(xDpi, unit);
    return pixels > 0 ? static_cast<uint32_t>(pixels) : 0;
}

void Calibration::ReportRestoredGainFactors() {
    for (int c = 0; c < 3; ++c) {
        s_.KeepAfeGainFactor(c, GainOfCode(static_cast<float>(s_.Calibration().afeGain[c])));
        s_.SetAgDataWord(8 + c, static_cast<uint16_t>(std::trunc(s_.Calibration().afeGainFactor[c] * 4096.0)));
    }
    s_.SetAgDataWord(7, 0x7666);
    s_.SetAgDataWord(6, 4096);
}

bool Calibration::PlaceShadingTable(const uint16_t* table, uint32_t words, uint32_t start) {
    // Direct placement: slot q - lead corrects read-out pixel q, so the table
    // starts `lead` pixels ahead of its first pixel.
    BlockPlacement p;
    if (s_.Channel().ShadowField(reg::kShadingPlacement) == 0) {
        p = PlacementFor(start, s_.Settings().WhiteShading(6));
    } else {
        p.block = start / kShadingBlockPixels;
    }
    return shading_upload::SendShadingImage(s_, table, words, p.block, p.shift);
}

bool Calibration::RestoreForScan(int32_t source, int32_t xDpi) {
    const bool standard = IsStandardResolution(xDpi);
    int32_t set = -1;
    if (source == kLampReflective) {
        set = standard ? 2 : xDpi == 2400 ? 1 : 0;
    } else if (source == kLampFilm) {
        set = standard ? 7 : xDpi == 2400 ? 6 : 5;
    } else if (source == kLampInfrared) {
        // Above 2400 dpi infrared is read at the sensor's full resolution,
        // for which no infrared calibration is made (left uncorrected it came
        // out black or streaked): its table is built from the film file.
        // Other resolutions read out at 2400 or 1200 dpi use the 2400-dpi file.
        if (!standard && xDpi > 2400) return RestoreInfraredFullResolution();
        set = standard ? 10 : 9;
    }
    if (set < 0) return true;
    return RestoreCalibrationSet(static_cast<uint8_t>(set));
}

bool Calibration::RestoreCalibrationSet(uint8_t set) {
    device::UsbChannel& channel = s_.Channel();
    const ScanRequestState& request = s_.Request();
    const ScanGeometry& r = Geometry();
    if (!s_.SelectScanMode(request.currentSource, r.bitsPerPixel, r.xDpi)) return false;
    (void)s_.SelectCalibrationSet(request.currentSource);

    // Only a file whose table is exactly the calibration window of its set
    // is used: a short, ragged, oversized or foreign file is refused like a
    // missing one, and shading stays off.
    const SetInfo info = InfoOf(set);
    const uint32_t windowPixels = shading_upload::CalibrationWindowPixels(s_, set);
    ShadingCacheHeader header;
    std::vector<uint16_t> table;
    uint32_t tableBytes = 0;
    const CacheReadResult read =
        info.valid ? ReadShadingCache(set, windowPixels, header, table, tableBytes) : CacheReadResult::Missing;
    if (read != CacheReadResult::Ok || windowPixels == 0 || tableBytes != windowPixels * kCachePixelBytes) {
        (void)channel.SetRegisterBits(reg::kShadingEnable, 0);
        return false;
    }
    if (!s_.WaitMotorStop()) return false;

    // AFE codes, kept inside the AFE's 8-bit range.
    uint16_t offsets[3], gains[3];
    for (int c = 0; c < 3; ++c) {
        offsets[c] = std::min<uint16_t>(header.afeOffset[c], 255);
        gains[c] = std::min<uint16_t>(header.afeGain[c], 255);
    }
    s_.SetPixelStart(header.pixelStart);
    if (r.geometryFlags & kGeometryFilmGains) {
        // Gains from the front end's AG data; the scan start writes the codes.
        float filmGains[3];
        for (int c = 0; c < 3; ++c) {
            s_.KeepAfeOffset(c, offsets[c]);
            s_.KeepAfeGain(c, GainCodeOfWord(request.agDataCopy[8 + c]));
            filmGains[c] = static_cast<float>(request.agDataCopy[18 + c] / 4096.0);
        }
        s_.SetFilmGains(filmGains[0], filmGains[1], filmGains[2]);
        if (!ApplyFilmGains(request.filmGains)) return false;
    } else {
        MatchFileLight(s_, request.currentSource, info, r.xDpi, gains);
        if (!s_.SetAfeOffsets(offsets[0], offsets[1], offsets[2]) || !s_.SetAfeGains(gains[0], gains[1], gains[2])) {
            return false;
        }
    }
    ReportRestoredGainFactors();

    // The table form the set names, at the table's own resolution: the half
    // table from the even pixels, the quarter table from pixels 0 and 2 of
    // each four, the photosites a binned read-out pixel is made of.
    uint16_t* t = table.data();
    uint32_t words = tableBytes / 2;
    int32_t tableDpi = s_.Settings().SensorDpi() / info.speed;
    if (info.form == TableForm::Half && info.speed == 1) {
        words = HalfShadingTable(t, t, words / kShadingPixelWords);
        tableDpi /= 2;
    } else if (info.form == TableForm::Half) {
        // The infrared file is made at 2400 dpi, where a pixel is already
        // one even photosite; the 1200-dpi pixel sums two of them, pixels
        // 2k and 2k + 1 of that table. Its even pixels alone would give
        // every pixel the correction of one of its two photosites.
        const uint32_t pixels = words / kShadingPixelWords;
        words = ResampleShadingTable(t, pixels, t, pixels / 2, 2, 1);
        tableDpi /= 2;
    } else if (info.form == TableForm::Quarter) {
        words = QuarterShadingTable(t, t, words / kShadingPixelWords);
        tableDpi /= 4;
    }
    const int32_t readoutDpi = shading_upload::ReadoutDpi(s_);
    // Reflective scans at 600 dpi and below get the table at their output
    // resolution, whatever the mode reads out; only the placements per
    // read-out pixel need a table at least as fine as the read-out.
    const bool perOutput = !info.transparency && r.xDpi <= 600;
    if (!perOutput && (readoutDpi <= 0 || tableDpi < readoutDpi)) return false;

    // Placed per read-out pixel, the table must have the read-out's pixels.
    // A file made in a finer mode than the scan's (the 4800-dpi files at
    // resolutions off the standard list, read out at 1200 dpi) would give
    // each read-out pixel the correction of another photosite: it is brought
    // to the read-out's photosites the way the half and quarter tables are.
    auto toReadout = [&]() {
        if (tableDpi == readoutDpi) return;
        const uint32_t pixels = words / kShadingPixelWords;
        if (info.speed == 1 && tableDpi == 2 * readoutDpi) {
            words = HalfShadingTable(t, t, pixels);
        } else if (info.speed == 1 && tableDpi == 4 * readoutDpi) {
            words = QuarterShadingTable(t, t, pixels);
        } else {
            words = ResampleShadingTable(t, pixels, t, static_cast<uint32_t>(uint64_t{pixels} * readoutDpi / tableDpi),
                                         static_cast<uint32_t>(tableDpi), static_cast<uint32_t>(readoutDpi));
        }
        tableDpi = readoutDpi;
    };
    auto place = [&](uint32_t start) { return PlaceShadingTable(t, words, start); };

    // Defects of the table at the read-out's resolution, as read-out pixels
    // of the scan's mode (a table at full resolution holds both registers
    // of the staggered pairs: each pixel against its own parity).
    auto findDefects = [&](uint32_t tableStart) {
        if (tableDpi != readoutDpi) return;
        const ShadingDefects d =
            FindShadingDefects(t, words / kShadingPixelWords, s_.Settings().SensorSpeed() == 1 ? 2 : 1);
        for (int c = 0; c < 3; ++c) {
            for (uint32_t p : d.pixels[c]) s_.NoteCalibrationDefect(c, tableStart + p);
        }
    };

    if (info.transparency) {
        toReadout();
        // The re-measurement reads 48-bit colour, which clears the grey
        // format of a grey scan's mode: the scan's own format comes back.
        const uint8_t format = channel.registerShadow[reg::kColourFormat.reg];
        if (!RemeasureForScan(set, t, words)) return false;
        if (!channel.WriteRegister(reg::kColourFormat.reg, format)) return false;
        findDefects(request.pixelStart);
        // The film window upload places the table per output pixel from two
        // read-out pixels before the window, which matches the film modes'
        // shading address lead when an output pixel is two read-out pixels
        // (600 dpi). Below that the averaged groups straddle two output
        // pixels each and clear film showed columns 1 to 3 % off their
        // neighbours: those scans take the table per read-out pixel, as at
        // 1200 dpi, which the device then averages down exactly.
        if (set == 7 && r.xDpi <= 600 && tableDpi == 2 * r.xDpi) {
            s_.SetDefectSlotLead(shading_upload::kFilmWindowLead);
            return UploadFilmWindowShading(r.xDpi, request.pixelStart, t, words * 2, tableDpi);
        }
        return place(request.pixelStart);
    }
    if (r.xDpi <= 600) {
        int32_t base = 0;
        if (shading_upload::WindowBase(s_, base) && base >= 0) findDefects(static_cast<uint32_t>(base));
        return UploadWindowShading(r.xDpi, t, words * 2, tableDpi);
    }
    uint32_t start = request.pixelStart;
    if (tableDpi != readoutDpi) {
        // A reflective table starts at the window base, the same place on
        // the sensor in every mode.
        toReadout();
        int32_t base = 0;
        if (!shading_upload::WindowBase(s_, base)) return false;
        start = static_cast<uint32_t>(std::max(base, 0));
    }
    findDefects(start);
    return place(start);
}

}  // namespace xtr::calibration
