// Shading tables for scans at 600 dpi and below, placed per output pixel:
// the stored table is cut to the scan's window and averaged down to the
// scan's resolution, then written from slot 0 with register 0x01 bit 1 set
// (slot j corrects output pixel j).
#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "calibration/calibration.h"
#include "calibration/shading_placement.h"
#include "calibration/shading_upload.h"

namespace xtr::calibration {

using namespace engine;
namespace reg = device::reg;

namespace shading_upload {

bool WindowBase(Scanner& s, int32_t& base) {
    uint8_t r17 = 0, r1D = 0, r9E = 0;
    if (!s.Channel().ReadRegister(reg::kWindowBase, r17) || !s.Channel().ReadRegister(reg::kWindowTwin, r1D) ||
        !s.Channel().ReadRegister(reg::kWindowShifts, r9E)) return false;
    base = ((r17 & 0x3F) << (r9E & 7)) + ((2 * (r1D & 0x1F)) << ((r9E >> 3) & 7));
    return true;
}

int32_t ScanSideUnits(const Scanner& s) {
    // As the scan start: only once a start-position search found the side
    // edge.
    if (s.Request().sideEdgeOffset == 0) return 0;
    return s.Request().sideEdgeOffset + s.Settings().StartEdge(s.Request().startEdgeIndex, 1);
}

int32_t ReadoutDpi(const Scanner& s) {
    const int32_t speed = s.Settings().SensorSpeed();
    return speed > 0 ? s.Settings().SensorDpi() / speed : 0;
}

bool SendShadingImage(Scanner& s, const uint16_t* table, uint32_t words, uint32_t block,
                     int32_t shift) {
    // Every word is filled below, so the image is not zeroed first.
    std::unique_ptr<uint16_t[]> image(new (std::nothrow) uint16_t[kShadingImageWords]);
    if (!image) return false;
    FillShadingImage(image.get(), kShadingImageWords, ShadingUnit(s));
    const uint32_t length = PlaceShadingBlocks(image.get(), kShadingImageWords, block, table, words, shift);
    if (length == 0) return false;
    // The device takes each word low byte first: on a little-endian host
    // that is the image as it lies in memory; otherwise it is reordered in
    // place (a word's two bytes are its own storage). The length is even.
    auto* bytes = reinterpret_cast<uint8_t*>(image.get());
    if constexpr (std::endian::native != std::endian::little) {
        for (uint32_t i = 0; i < length / 2; ++i) {
            const uint16_t w = image[i];
            bytes[2 * i] = static_cast<uint8_t>(w);
            bytes[2 * i + 1] = static_cast<uint8_t>(w >> 8);
        }
    }
    if (!s.WaitMotorStop()) return false;
    return s.Channel().WriteShadingMemory(0, length, bytes);
}

}  // namespace shading_upload

namespace {

// Programs the scan's window (with its side offset) for `xDpi`, takes the
// part of `table` (pixel 0 at read-out pixel `tableStart`, `tableDpi` pixels
// an inch) that lies under it, brings it to `xDpi` and uploads it per output
// pixel, starting `lead` read-out pixels before the window. requestedGeometry
// is left as it was.
bool UploadWindow(Scanner& s, int32_t xDpi, int32_t tableStart, uint16_t* table, uint32_t words,
                 int32_t tableDpi, int32_t lead) {
    if (table == nullptr || xDpi <= 0 || tableDpi < xDpi) return false;
    const int32_t readoutDpi = shading_upload::ReadoutDpi(s);
    if (readoutDpi <= 0) return false;
    if (s.ProgramPixelWindow(s.Request().requestedGeometry, shading_upload::ScanSideUnits(s)) != 1) return false;

    // The window's first read-out pixel in table pixels from the table's
    // start; a window that starts before the table or past its end has no
    // table to use.
    const int64_t skipReadout = int64_t{s.Request().pixelStart} - tableStart - lead;
    const uint32_t pixels = words / kShadingPixelWords;
    if (skipReadout < 0) return false;
    const int64_t skip = skipReadout * tableDpi / readoutDpi;
    if (skip >= pixels) return false;
    uint16_t* part = table + skip * kShadingPixelWords;
    uint32_t partWords = static_cast<uint32_t>((pixels - skip) * kShadingPixelWords);

    if (tableDpi % xDpi == 0) {
        const auto factor = static_cast<uint32_t>(tableDpi / xDpi);
        if (factor > 1) partWords = ReduceShadingTable(part, part, partWords, factor);
    } else {
        // A resolution the table's does not divide: a box average of the
        // table pixels under each output pixel.
        const uint32_t partPixels = partWords / kShadingPixelWords;
        const auto out = static_cast<uint32_t>(uint64_t{partPixels} * xDpi / tableDpi);
        partWords = ResampleShadingTable(part, partPixels, part, out, static_cast<uint32_t>(tableDpi),
                                         static_cast<uint32_t>(xDpi));
    }
    if (!shading_upload::SendShadingImage(s, part, partWords, 0, 0)) return false;
    return s.Channel().SetRegisterBits(reg::kShadingPlacement, 1) && s.Channel().SetRegisterBits(reg::kLampBit6, 1);
}

}  // namespace

bool Calibration::UploadWindowShading(int32_t xDpi, uint16_t* table, uint32_t tableBytes, int32_t tableDpi) {
    // A reflective table starts at the window base of its mode, which lies
    // at the same place on the sensor in every mode.
    int32_t start = 0;
    if (!shading_upload::WindowBase(s_, start)) return false;
    return UploadWindow(s_, xDpi, start, table, tableBytes / 2, tableDpi, 0);
}

bool Calibration::UploadFilmWindowShading(int32_t xDpi, uint16_t previousPixelStart, uint16_t* table,
                                     uint32_t tableBytes, int32_t tableDpi) {
    // A film table starts where the re-measurement programmed the
    // calibration window of this mode. The film modes' shading address runs
    // two read-out pixels ahead of the pixel counter (their pipeline lead),
    // so the table is taken from two pixels before the window.
    return UploadWindow(s_, xDpi, previousPixelStart, table, tableBytes / 2, tableDpi, shading_upload::kFilmWindowLead);
}

}  // namespace xtr::calibration
