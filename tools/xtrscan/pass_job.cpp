#include "pass_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "interrupt.h"

namespace xtrscan {

void ParsePassOptions(const Args& a, ScanRequest& r) {
    if (a.Has("--samples")) r.samples = static_cast<uint32_t>(ParseInt("--samples", a.Value("--samples"), 1, 16));
    if (a.Has("--exposures"))
        r.exposures = static_cast<uint32_t>(ParseInt("--exposures", a.Value("--exposures"), 1, 2));
    r.autoExposure = a.Flag("--auto-exposure");
    if (!IsPassJob(r)) return;
    const char* which = r.samples > 1 ? "--samples" : r.exposures > 1 ? "--exposures" : "--auto-exposure";
    if (r.mode == "lineart") throw UsageError{std::string(which) + " works on colour and grey scans, not line art"};
    if (r.source == ScanSource::Rgbi || r.clean)
        throw UsageError{std::string(which) + " cannot be combined with rgbi or --clean"};
    if (r.negative) throw UsageError{std::string(which) + " is not offered with --film negative yet"};
    if ((r.exposures > 1 || r.autoExposure) && r.source != ScanSource::Film)
        throw UsageError{std::string(r.exposures > 1 ? "--exposures" : "--auto-exposure") +
                         " sets the film exposure: use --source film"};
}

bool IsPassJob(const ScanRequest& r) { return r.samples > 1 || r.exposures > 1 || r.autoExposure; }

namespace {

std::string GainsText(const FilmGains& g) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", g.g[0], g.g[1], g.g[2]);
    return text;
}

// The AFE gains' AG words of the calibration in use (0: none seen yet).
uint16_t calibratedAfe[3] = {0, 0, 0};

// `gains` on the calibrated AFE gains.
FilmGains OnCalibratedAfe(FilmGains gains) {
    for (int c = 0; c < 3; ++c) gains.afeBase[c] = calibratedAfe[c];
    return gains;
}

// One pass in 16-bit linear at `gains`.
Image16 ScanOnce(const ScanRequest& r, Source source, const FilmGains& gains, Progress& progress,
                 Session& session) {
    ScanRequest pass = r;
    pass.depth = 16;
    pass.gamma = 1.0;
    const FilmGains used = gains.afeBase[0] ? gains : OnCalibratedAfe(gains);
    for (int c = 0; c < 3; ++c) {
        pass.filmGains[c] = used.g[c];
        pass.afeScale[c] = used.afe[c];
        pass.afeBase[c] = used.afeBase[c];
    }
    const bool grey = r.mode == "gray";
    const uint32_t bits = grey ? 16 : 48;
    Image16 image;
    uint32_t row = 0, width = 0, lines = 0;
    ScanPass(
        pass, source, bits, progress, session, width, lines,
        [&](const uint8_t* line) {
            if (row >= image.height) return;
            uint16_t* dst = &image.data[size_t{row} * image.width * image.channels];
            const size_t n = size_t{image.width} * image.channels;
            for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(line[2 * i] | line[2 * i + 1] << 8);
            ++row;
        },
        [&](uint32_t w, uint32_t l) { image = Image16(w, l, grey ? 1 : 3); });
    // After a pass at the calibrated exposure the AG data hold the AFE
    // gains its calibration set: the base of every later pass's.
    XtrAgData ag{};
    if (gains.Unity() && GetAGData(0, &ag))
        for (int c = 0; c < 3; ++c) calibratedAfe[c] = ag.words[8 + c];
    return image;
}

}  // namespace

Image16 ScanAveraged(const ScanRequest& r, Source source, const FilmGains& gains, uint32_t samples,
                     Progress& progress, Session& session) {
    ScanRequest pass = r;
    PassAverager average;
    for (uint32_t k = 0; k < std::max<uint32_t>(samples, 1); ++k) {
        CheckInterrupted();
        if (samples > 1) progress.Note("pass " + std::to_string(k + 1) + " of " + std::to_string(samples));
        average.Add(ScanOnce(pass, source, gains, progress, session));
        // The calibration made or restored for the first pass serves the
        // rest: the lamp stays lit between passes.
        pass.recalibrate = false;
    }
    if (samples > 1) {
        double largest = 0;
        for (const PassShift& s : average.Shifts()) largest = std::max({largest, std::fabs(s.dx), std::fabs(s.dy)});
        char text[96];
        std::snprintf(text, sizeof text, "%u passes averaged; the largest shift against the first %.2f pixel",
                      samples, largest);
        progress.Note(text);
    }
    return average.Result();
}

AutoExposureResult AutoExposure(const ScanRequest& r, Progress& progress, Session& session) {
    Capabilities caps;
    if (!ReadCapabilities(caps) || caps.resolutions.empty())
        throw DeviceError{"the library's capability list is unreadable"};
    ScanRequest preview = r;
    preview.dpi = r.dpi;
    for (uint32_t dpi : caps.resolutions)
        if (dpi >= std::min<uint32_t>(r.dpi, 150)) {
            preview.dpi = std::min(dpi, r.dpi);
            break;
        }
    const AutoExposureSettings settings;
    const Source source = LampSource(r.source);
    // Each channel's share of samples at 0: a longer exposure whose black
    // falls under the converter's floor in some columns shows more of them.
    auto zeros = [](const Image16& im, uint32_t c) {
        size_t n = 0;
        for (size_t p = c; p < im.data.size(); p += im.channels) n += im.data[p] == 0;
        return static_cast<double>(n) / std::max<size_t>(1, im.data.size() / im.channels);
    };
    FilmGains good;  // the mode's own exposure: always usable
    progress.Stage("preview for the exposure");
    Image16 base = ScanOnce(preview, source, good, progress, session);
    preview.recalibrate = false;
    // Each channel's level factor wanted to put its highlights at the
    // target. The exposure that gives a factor is as long as the AFE's
    // lowest gain allows (the longer, the less the read noise counts); the
    // dark signal limits the factor itself (it grows with exposure times
    // AFE gain, as the light does), so at most kMaxExposureFactor is tried
    // and what is missing is a scale of the result.
    const FilmGains wanted = ChooseFilmGains(base, FilmGains{}, settings);
    double factor[3];
    for (int c = 0; c < 3; ++c) factor[c] = std::min(wanted.g[c], kMaxExposureFactor);
    auto gainsFor = [&](const double f[3]) {
        FilmGains g = OnCalibratedAfe(FilmGains{});
        for (int c = 0; c < 3; ++c) {
            if (f[c] <= 1.0) continue;
            const double calibrated = calibratedAfe[c] ? calibratedAfe[c] : 4096.0;
            g.afe[c] = std::min(1.0, kMinAfeWord / calibrated);
            g.g[c] = std::clamp(f[c] / g.afe[c], kMinFilmGain, kMaxFilmGain);
            g.afe[c] = f[c] / g.g[c];
        }
        return g;
    };
    // The gains are checked with a preview of their own: every channel's
    // highlights must have grown by its factor and no more of its samples
    // fall to 0. A factor that fails is drawn back halfway (in ratio)
    // towards 1; four previews at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const FilmGains gains = gainsFor(factor);
        if (gains.Unity() || std::max({factor[0], factor[1], factor[2]}) <= 1.0) break;
        progress.Stage("preview for the exposure at gains " + GainsText(gains));
        const Image16 image = ScanOnce(preview, source, gains, progress, session);
        bool linear = true;
        for (uint32_t c = 0; c < image.channels; ++c) {
            const uint32_t k = image.channels == 1 ? 1 : c;
            const double before = std::max<double>(PercentileLevel(base, c, settings.percentile), 1.0);
            const double now = PercentileLevel(image, c, settings.percentile);
            const double grown = now / before / std::max(factor[k], 1.0);
            if (grown < 0.9 || grown > 1.1 || zeros(image, c) > zeros(base, c) + 0.001) linear = false;
        }
        if (linear) {
            good = gains;
            break;
        }
        for (double& f : factor) f = std::sqrt(std::max(f, 1.0));
    }
    AutoExposureResult result;
    result.gains = good;
    progress.Note("automatic exposure: film gains " + GainsText(good));
    return result;
}

void EncodeLine(const OutputEncoder& encoder, const uint16_t* linear, uint32_t samples, uint8_t* out) {
    encoder.Encode(linear, samples, out);
}

void ScanPassesToFile(const ScanRequest& r, Progress& progress, Session& session, uint32_t& width,
                      uint32_t& lines,
                      const std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>& open,
                      const std::function<void(const uint8_t*)>& write) {
    const Source source = LampSource(r.source);
    FilmGains gains;
    AutoExposureResult automatic;
    if (r.autoExposure) {
        automatic = AutoExposure(r, progress, session);
        gains = automatic.gains;
    }
    Image16 image = ScanAveraged(r, source, gains, r.samples, progress, session);
    if (r.exposures > 1) {
        // The longer exposure: as long as the AFE's lowest gain allows
        // with the level at most kLongLevelFactor times the calibrated one.
        // The dark signal grows with exposure times AFE gain, as the light
        // does, and unevenly along the line: beyond about twice the
        // calibrated level its low columns fall under the converter's
        // floor. The longer the exposure, the less the read noise counts.
        // One exposure for the three colours (unequal ones start each colour
        // late by its own delay, which moves each colour's samples along
        // the film by its own part of a line), the AFE gain per colour.
        FilmGains asked = OnCalibratedAfe(FilmGains{});
        double exposure = kMaxFilmGain;
        for (int c = 0; c < 3; ++c) {
            const double calibrated = calibratedAfe[c] ? calibratedAfe[c] : 4096.0;
            const double lowest = std::min(1.0, kMinAfeWord / calibrated);
            exposure = std::min(exposure, kLongLevelFactor / lowest);
        }
        exposure = std::max(exposure, kMinFilmGain);
        for (int c = 0; c < 3; ++c) {
            asked.g[c] = exposure;
            asked.afe[c] = kLongLevelFactor / exposure;
        }
        progress.Stage("the longer exposure at gains " + GainsText(asked));
        const Image16 longPass = ScanAveraged(r, source, asked, r.samples, progress, session);
        Image16 aligned = longPass;
        const PassShift measured = MeasureShift(image, longPass, 4, MergeSettings{}.clip);
        const PassShift shift = Significant(measured);
        if (shift.found) {
            // Where the shifted pass has no sample, it counts as clipped:
            // the merge keeps the first exposure there.
            std::vector<uint8_t> covered;
            aligned = Align(longPass, shift, &covered);
            for (size_t p = 0; p < covered.size(); ++p)
                if (!covered[p])
                    for (uint32_t c = 0; c < aligned.channels; ++c) aligned.data[p * aligned.channels + c] = 65535;
        }
        char shiftText[128];
        std::snprintf(shiftText, sizeof shiftText,
                      "the longer exposure lies %.2f, %.2f pixels from the first (+- %.2f, %.2f)", measured.dx,
                      measured.dy, measured.sigmaX, measured.sigmaY);
        progress.Note(shiftText);
        double nominal[3];
        for (int c = 0; c < 3; ++c) {
            const double base = calibratedAfe[c] ? calibratedAfe[c] : 4096.0;
            const double afeNow = std::max(base * asked.afe[c], double{kMinAfeWord});
            nominal[c] = asked.g[c] / gains.g[c] * afeNow / (base * gains.afe[c]);
        }
        MergeReport report;
        image = MergeExposures(image, aligned, nominal, MergeSettings{}, &report);
        char text[160];
        std::snprintf(text, sizeof text,
                      "exposures merged: measured ratio %.2f, %.2f, %.2f; %.0f %% of the samples from the longer",
                      report.ratio[0], report.ratio[1], report.ratio[2], 100.0 * report.longShare);
        progress.Note(text);
    }
    if (r.autoExposure) {
        // What the film gains could not give (the device's black falls under
        // its floor at longer exposures) is made up by scaling the result
        // so that its highlights land where the gains aimed them.
        const AutoExposureSettings settings;
        // The brightest 1/10000 of the samples (noise on the highlights,
        // a hot pixel) may reach full scale, no more.
        for (uint32_t c = 0; c < image.channels; ++c) {
            const double level = std::max<double>(PercentileLevel(image, c, settings.percentile), 1.0);
            const double top = std::max<double>(PercentileLevel(image, c, 0.9999), 1.0);
            automatic.scale[image.channels == 1 ? 1 : c] =
                std::clamp(std::min(settings.target * 65535.0 / level, 65535.0 / top), 1.0, kMaxLevelScale);
        }
        if (image.channels == 1) automatic.scale[0] = automatic.scale[2] = automatic.scale[1];
        char text[128];
        std::snprintf(text, sizeof text, "levels scaled by %.2f, %.2f, %.2f", automatic.scale[0], automatic.scale[1],
                      automatic.scale[2]);
        progress.Note(text);
        for (size_t i = 0; i < image.data.size(); ++i) {
            const double v = image.data[i] * automatic.scale[image.channels == 1 ? 1 : i % image.channels];
            image.data[i] = static_cast<uint16_t>(std::lround(std::min(v, 65535.0)));
        }
    }
    // (Where a negative's conversion goes: on `image`, 16-bit linear.)
    width = image.width;
    lines = image.height;
    open(width, lines, image.channels, r.depth == 16 ? 16 : 8);
    progress.Stage("writing " + r.output);
    const uint32_t samples = image.width * image.channels;
    std::vector<uint8_t> line(size_t{samples} * (r.depth == 16 ? 2 : 1));
    // The file's encoding (sRGB for 8 bits, linear for 16, or --linear /
    // --gamma), as the writer's tag says.
    const OutputEncoder encoder(ChooseEncoding(r.depth == 16 ? 16 : 8, r.linear, r.gamma));
    for (uint32_t y = 0; y < lines; ++y) {
        EncodeLine(encoder, &image.data[size_t{y} * samples], samples, line.data());
        write(line.data());
    }
}

}  // namespace xtrscan
