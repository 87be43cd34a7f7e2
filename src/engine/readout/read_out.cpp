// Image read-out: lines out of the running scan, re-aligned when the mode
// has staggered rows, reduced to one channel for infrared, 16-bit gamma for
// 48-bit scans; and the ReadScan body with the 4800-dpi neighbour averaging
// and the 100-to-75 dpi conversion.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/readout/line_processing.h"
#include "engine/scan/reader_wait.h"
#include "engine/scan_exports.h"

namespace xtr::engine {

namespace reg = device::reg;

namespace {

// Three channels for each of the n bytes of an infrared read. The takes
// write whole lines of `lineBytes`; only a tail past the last whole line
// is zeroed, the rest is overwritten before it is read.
std::unique_ptr<uint8_t[]> InfraredScratch(int32_t n, int32_t lineBytes) {
    const size_t bytes = static_cast<size_t>(n) * 3;
    auto temp = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    const size_t whole = lineBytes > 0 ? bytes / static_cast<size_t>(lineBytes) * static_cast<size_t>(lineBytes) : 0;
    std::memset(temp.get() + whole, 0, bytes - whole);
    return temp;
}

}  // namespace

bool Scanner::TakeDelayedLines(uint8_t* dst, int32_t n, int32_t lineBytes) {
    const int32_t R = lineBytes > 0 ? lineBytes : request_.requestedGeometry.bytesPerLine;
    const int32_t W = request_.workingGeometry.bytesPerLine;
    if (R <= 0 || W <= 0 || dst == nullptr || n < 0) return false;
    const int32_t lines = n / R;
    // No running scan: a request of no whole line is served, any other fails.
    if (!session_) return lines == 0;
    // Everything below belongs to the session; a failed wait ends the scan
    // and with it the session, and the take returns at once.
    ScanSession& session = *session_;
    ScanLines& state = session.Lines();
    // Delivered lines of W bytes into the staging buffer, one at a time
    // (count <= kRealignPieceLines).
    auto takeDelivered = [&](int32_t count) -> bool {
        for (int32_t i = 0; i < count; ++i) {
            if (!WaitForRingBytes(*this, W)) return false;  // the scan has been ended
            if (!session.Ring().Get(session.StagingBuffer() + static_cast<size_t>(i) * W, W)) return false;
        }
        return true;
    };

    if (state.readStarted == 0) {
        // A first request of no whole line starts nothing.
        if (lines == 0) return true;
        state.readStarted = 1;
        // Sized from the geometry alone: delaySpread + kRealignPieceLines
        // ring lines and kRealignPieceLines staging lines, neither zero-filled.
        ScanGeometry g = request_.workingGeometry;
        g.lineCount = state.delaySpread + kRealignPieceLines;
        if (!session.AllocateRealignBuffers(g, static_cast<size_t>(kRealignPieceLines) * W)) {
            (void)EndScan();
            return false;
        }
        // Prime: the first delaySpread re-aligned lines miss samples from
        // before the scan; they are put through in pieces and skipped. Their
        // ring lines may be overwritten meanwhile: none of them is read.
        for (int32_t left = state.delaySpread; left > 0;) {
            const int32_t c = std::min(left, kRealignPieceLines);
            if (!takeDelivered(c)) return false;
            session.DelayBuffer()->Put(session.StagingBuffer(), c * W);
            left -= c;
        }
        session.DelayBuffer()->Take(nullptr, 0, state.primeBytes);
        state.primeBytes = 0;
    }
    LineDelayBuffer* delayBuffer = session.DelayBuffer();
    uint8_t* stagingBuffer = session.StagingBuffer();
    if (delayBuffer == nullptr || stagingBuffer == nullptr) return false;
    int32_t k = std::min(lines, state.linesRemaining);
    if (k <= 0) return true;
    // Put `c` delivered lines through the delay ring and hand out as many
    // re-aligned lines, packed at R bytes: any request, in pieces.
    const int32_t keep = std::min(R, W);
    uint8_t* out = dst;
    while (k > 0) {
        const int32_t c = std::min(k, kRealignPieceLines);
        if (!takeDelivered(c)) return false;
        state.linesRemaining -= c;
        delayBuffer->Put(stagingBuffer, c * W);
        for (int32_t i = 0; i < c; ++i) {
            delayBuffer->Take(out, keep, W - keep);
            if (keep < R) std::memset(out + keep, 0, static_cast<size_t>(R - keep));
            out += R;
        }
        k -= c;
    }
    return true;
}

void Scanner::DumpRawData(const char* /*name*/, const uint8_t* /*data*/, int32_t /*length*/,
                          bool /*append*/) {
    // The default dump hook writes nothing.
}

StatusCode Scanner::ReadImageBytes(uint8_t* dst, int32_t n) {
    if (dst == nullptr || n < 0) return kStatusReadScan;
    const bool infrared = request_.currentSource == kLampInfrared;
    const bool userScan = !request_.directScan && !request_.calibrationScan && !request_.warmupScan;
    int ok = 0;
    // The path follows the running scan's rows; with no scan running either
    // take fails.
    // Columns a sensor defect spoils are repaired in the lines as the
    // device delivered them (before the infrared reduction, the neighbour
    // averaging at 4800 dpi and the 75-dpi conversion).
    const ScanGeometry& rg = request_.requestedGeometry;
    auto repairAs = [&](uint8_t* lines, int32_t bytes, int32_t lineBytes, int32_t bits) {
        if (!userScan || calibration_.defectColumns.Empty() || bytes <= 0 || lineBytes <= 0) return;
        RepairDefectColumns(lines, static_cast<size_t>(bytes), static_cast<uint32_t>(lineBytes),
                            static_cast<uint32_t>(std::max(rg.pixelsPerLine, 0)), bits, calibration_.defectColumns,
                            channel_.ShadowField(reg::kGreyChannel));
    };
    auto repair = [&](uint8_t* lines, int32_t bytes) { repairAs(lines, bytes, rg.bytesPerLine, rg.bitsPerPixel); };
    if (session_ == nullptr || session_->Lines().delaySpread == 0) {
        if (infrared && userScan && rg.bitsPerPixel == 24) {
            // The plain path of an infrared user scan: the device delivers
            // three channels per pixel just as on the re-aligning path, so
            // they are reduced the same way instead of handing out a third
            // of the line.
            const auto temp = InfraredScratch(n, rg.bytesPerLine);
            ok = TakeLines(temp.get(), 3 * n);
            if (ok) repair(temp.get(), 3 * n);
            if (ok) ReduceInfrared(temp.get(), dst, static_cast<size_t>(n));
        } else {
            ok = TakeLines(dst, n);
            if (ok) repair(dst, n);
        }
    } else if (infrared) {
        const auto temp = InfraredScratch(n, rg.bytesPerLine);
        ok = TakeDelayedLines(temp.get(), 3 * n);
        if (ok) repair(temp.get(), 3 * n);
        if (ok) ReduceInfrared(temp.get(), dst, static_cast<size_t>(n));
    } else if (session_->Lines().lineArtThreshold >= 0 && rg.bitsPerPixel == 1 && rg.bytesPerLine > 0) {
        // Line art read as 8-bit grey: re-aligned, repaired, then a set bit
        // for every sample below the device's threshold, as the device does.
        const int32_t pixels = std::max(rg.pixelsPerLine, 0);
        const int32_t lines = n / rg.bytesPerLine;
        const auto grey = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::max(lines * pixels, 1)));
        ok = TakeDelayedLines(grey.get(), lines * pixels, pixels);
        if (ok) repairAs(grey.get(), lines * pixels, pixels, 8);
        if (ok && rg.xDpi >= 4800) {
            // As the read-out averages grey at 4800 dpi (and the window was
            // started a pixel earlier for it).
            for (int32_t l = 0; l < lines; ++l) {
                AverageNeighbours(grey.get() + static_cast<size_t>(l) * pixels, pixels, PixelLayout::ForBits(8));
            }
        }
        if (ok) {
            const auto threshold = static_cast<uint8_t>(session_->Lines().lineArtThreshold);
            std::memset(dst, 0, static_cast<size_t>(n));
            for (int32_t l = 0; l < lines; ++l) {
                const uint8_t* in = grey.get() + static_cast<size_t>(l) * pixels;
                uint8_t* out = dst + static_cast<size_t>(l) * rg.bytesPerLine;
                for (int32_t x = 0; x < pixels; ++x) {
                    if (in[x] < threshold) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
            }
        }
    } else {
        ok = TakeDelayedLines(dst, n);
        if (ok) repair(dst, n);
    }
    if (!ok) return kStatusReadScan;
    if (userScan && rg.bitsPerPixel == 1 && rg.pixelsPerLine % 8 != 0 && rg.bytesPerLine > 0) {
        // The bits past the window in a line's last byte.
        const auto keep = static_cast<uint8_t>(0xFF00 >> (rg.pixelsPerLine % 8));
        for (int32_t at = rg.bytesPerLine - 1; at < n; at += rg.bytesPerLine) dst[at] &= keep;
    }

    const bool dump = settings_.InitValue(profile::InitKey::SaveRawData, 0) == 1;
    char name[96];
    if (dump) {
        std::snprintf(name, sizeof name, "FinalRaw_width%lu_length%lu_paper.raw",
                      static_cast<unsigned long>(request_.requestedGeometry.pixelsPerLine),
                      static_cast<unsigned long>(request_.requestedGeometry.lineCount));
        DumpRawData(name, dst, n, gamma_.rawDumpCount != 0);
        ++gamma_.rawDumpCount;
    }
    // The 16-bit curves of 48-bit scans are applied here, on either path
    // (the ASIC applies only the 8-bit tables).
    if (request_.requestedGeometry.bitsPerPixel == 48 && !request_.calibrationScan && gamma_.gammaTable16[0] &&
        gamma_.gammaTable16[1] && gamma_.gammaTable16[2]) {
        const uint16_t* tables[3] = {gamma_.gammaTable16[0].get(), gamma_.gammaTable16[1].get(),
                                     gamma_.gammaTable16[2].get()};
        ApplyGamma16(dst, static_cast<size_t>(n) / 2, tables);
        if (dump) {
            std::snprintf(name, sizeof name, "FinalRaw_widthGamma%lu_length%lu_paper.raw",
                          static_cast<unsigned long>(request_.requestedGeometry.pixelsPerLine),
                          static_cast<unsigned long>(request_.requestedGeometry.lineCount));
            DumpRawData(name, dst, n, gamma_.gammaDumpCount != 0);
            ++gamma_.gammaDumpCount;
        }
    }
    return kStatusOk;
}

namespace {

// Whole device lines the running scan can still hand to the caller: none
// when no scan runs (never started, stopped, or ended by a failure). The
// working line count carries delaySpread + 1 lines beyond the caller's.
int64_t DeliverableLines(const Scanner& scanner) {
    const ScanSession* session = scanner.Session();
    if (session == nullptr) return 0;
    const ScanLines& lines = session->Lines();
    return std::max<int64_t>(0, int64_t{lines.linesRemaining} - lines.delaySpread - 1);
}

// At most the pixels that `lineBytes` whole bytes hold at `bits` per pixel.
int32_t PixelsInBytes(int32_t pixels, int32_t lineBytes, uint32_t bits) {
    if (bits == 0 || lineBytes <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(pixels, int64_t{lineBytes} * 8 / bits));
}

}  // namespace

StatusCode ReadScanBody(Scanner& scanner, LibraryGlobals& g, uint8_t* buffer, uint32_t size) {
    // Before any successful SetScanParameter the line size is 0: no length
    // is a whole number of such lines.
    if (g.lineSize == 0 || size % g.lineSize != 0) return kStatusRequestMisfit;
    if (buffer == nullptr) return kStatusReadScan;
    const uint32_t lines = size / g.lineSize;
    // A request for more whole lines than the scan still holds fails before
    // anything is taken, instead of answering success with lines missing.
    const int64_t deliverable =
        !g.convert75
            ? DeliverableLines(scanner)
            : std::min<int64_t>(g.outputLinesLeft, g.conversionLinesLeft + DeliverableLines(scanner) / 4 * 3);
    if (int64_t{lines} > deliverable) return kStatusReadScan;
    const size_t lineSize = g.lineSize;
    if (!g.convert75) {
        const PixelLayout layout = PixelLayout::ForBits(static_cast<int32_t>(g.outputBits));
        const bool average = g.outputXResolution >= 4800;
        // The device line equals the caller's line outside the 75-dpi case;
        // a device line of another size goes through a line of its own.
        const bool direct = static_cast<size_t>(g.deviceLineBytes) == lineSize;
        // One device line, overwritten before it is read: not zero-filled.
        const size_t tempBytes = direct ? 0 : static_cast<size_t>(std::max(g.deviceLineBytes, 0));
        const auto temp = std::make_unique_for_overwrite<uint8_t[]>(tempBytes);
        for (uint32_t i = 0; i < lines; ++i) {
            uint8_t* out = buffer + i * lineSize;
            uint8_t* into = direct ? out : temp.get();
            if (g.deviceLineBytes <= 0) return kStatusReadScan;
            const StatusCode status = scanner.ReadImageBytes(into, g.deviceLineBytes);
            if (status != kStatusOk) return status;
            if (average) {
                // Averaged with the pixel's own channels: a grey line has one
                // sample per pixel, not three.
                const int32_t bytesPerPixel = layout.channels * layout.sampleBytes;
                const int32_t pixels = bytesPerPixel > 0
                                           ? std::min(g.outputPixels, g.deviceLineBytes / bytesPerPixel)
                                           : 0;
                AverageNeighbours(into, pixels, layout);
            }
            if (!direct) {
                const size_t keep = std::min(lineSize, tempBytes);
                std::memcpy(out, temp.get(), keep);
                std::memset(out + keep, 0, lineSize - keep);
            }
        }
        return kStatusOk;
    }
    // The 75-dpi request: four 100-dpi lines give three output lines.
    if (!g.conversionBuffer || g.deviceLineBytes <= 0 || g.outputLineBytes <= 0) {
        return kStatusReadScan;
    }
    const size_t outLine = static_cast<size_t>(g.outputLineBytes);
    // Four device lines, overwritten before they are read.
    const auto temp = std::make_unique_for_overwrite<uint8_t[]>(4 * static_cast<size_t>(g.deviceLineBytes));
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* out = buffer + i * lineSize;
        if (g.conversionLinesLeft == 0) {
            const StatusCode status =
                scanner.ReadImageBytes(temp.get(), 4 * g.deviceLineBytes);
            if (status != kStatusOk) return status;
            // Only the pixels whole bytes of a line hold: a line-art line of
            // 20 pixels has 2 bytes, and its last 4 pixels were read past
            // the four-line buffer.
            Convert100To75(temp.get(), g.deviceLineBytes,
                           PixelsInBytes(g.devicePixels, g.deviceLineBytes, g.outputBits),
                           g.conversionBuffer.get(), g.outputLineBytes,
                           PixelsInBytes(g.outputPixels, g.outputLineBytes, g.outputBits),
                           static_cast<int32_t>(g.outputBits));
            g.conversionLinesLeft = 3;
            g.deviceLines -= 4;
        }
        const size_t keep = std::min(lineSize, outLine);
        std::memcpy(out, g.conversionBuffer.get() + outLine * (3 - g.conversionLinesLeft), keep);
        if (keep < lineSize) std::memset(out + keep, 0, lineSize - keep);
        g.conversionLinesLeft = static_cast<uint8_t>(g.conversionLinesLeft - 1);
        --g.outputLinesLeft;
    }
    return kStatusOk;
}

}  // namespace xtr::engine
