// Reading back what a file says about its encoding (libpng's sRGB, gAMA,
// cHRM and iCCP; libtiff's ICC profile tag; a PNM header's comment) and
// checking an ICC profile with Little CMS: its colour space, its curve
// against the encoding's, and values sent from it to Little CMS's own sRGB.
#pragma once
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "output_encoding.h"

struct FileTags {
    bool read = false;
    bool srgb = false;
    int srgbIntent = -1;
    double fileGamma = 0;  // gAMA, 0 when absent
    bool chromaticities = false;
    double white[2] = {0, 0}, red[2] = {0, 0}, green[2] = {0, 0}, blue[2] = {0, 0};
    std::string iccName;
    std::vector<uint8_t> icc;
    std::string comment;  // PNM: the header's comment line
};

inline FileTags ReadPngTags(const std::string& path) {
    FileTags t;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return t;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return t;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        t.srgb = true;
        t.srgbIntent = intent;
    }
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma)) t.fileGamma = gamma;
    if (png_get_cHRM(png, info, &t.white[0], &t.white[1], &t.red[0], &t.red[1], &t.green[0], &t.green[1],
                     &t.blue[0], &t.blue[1]))
        t.chromaticities = true;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) {
        t.iccName = name;
        t.icc.assign(profile, profile + length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    t.read = true;
    return t;
}

inline FileTags ReadTiffTags(const std::string& path) {
    FileTags t;
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return t;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && data)
        t.icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
    TIFFClose(tiff);
    t.read = true;
    return t;
}

inline FileTags ReadPnmTags(const std::string& path) {
    FileTags t;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return t;
    char line[256];
    if (std::fgets(line, sizeof line, f) && std::fgets(line, sizeof line, f) && line[0] == '#') {
        t.comment = line;
        while (!t.comment.empty() && t.comment.back() == '\n') t.comment.pop_back();
    }
    std::fclose(f);
    t.read = true;
    return t;
}

inline FileTags ReadAnyTags(const std::string& path) {
    auto ends = [&](const char* s) {
        const std::string x(s);
        return path.size() >= x.size() && path.compare(path.size() - x.size(), x.size(), x) == 0;
    };
    if (ends(".png")) return ReadPngTags(path);
    if (ends(".tif") || ends(".tiff")) return ReadTiffTags(path);
    return ReadPnmTags(path);
}

struct ProfileCheck {
    bool ok = false;
    std::string problem;
    std::string description;
    double curveError = 1;      // the largest difference of the profile's curve from the encoding's, in [0, 1]
    double roundTripError = 1e9;  // the largest error of a value sent to sRGB, in 8-bit levels
};

// Reads `icc` with Little CMS: an RGB (`rgb`) or grey profile whose curves
// decode the encoding's levels to light, and whose values, sent with the
// relative colorimetric intent to Little CMS's own sRGB profile, land on the
// sRGB encoding of the same light (colours too: sRGB primaries, D65 white).
inline ProfileCheck CheckProfile(const std::vector<uint8_t>& icc, const xtrscan::OutputEncoding& e, bool rgb) {
    ProfileCheck r;
    if (icc.empty()) {
        r.problem = "no profile";
        return r;
    }
    cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!h) {
        r.problem = "Little CMS cannot read the profile";
        return r;
    }
    char text[256] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
    r.description = text;
    if (cmsGetColorSpace(h) != (rgb ? cmsSigRgbData : cmsSigGrayData)) {
        r.problem = "wrong colour space";
        cmsCloseProfile(h);
        return r;
    }
    const cmsTagSignature trcs[3] = {rgb ? cmsSigRedTRCTag : cmsSigGrayTRCTag, cmsSigGreenTRCTag,
                                     cmsSigBlueTRCTag};
    double curveError = 0;
    for (int c = 0; c < (rgb ? 3 : 1); ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h, trcs[c]));
        if (!curve) {
            r.problem = "a curve is missing";
            cmsCloseProfile(h);
            return r;
        }
        if (e.transfer == xtrscan::Transfer::Linear && !cmsIsToneCurveLinear(curve)) r.problem = "a curve is not linear";
        for (int i = 0; i <= 1000; ++i) {
            const double x = i / 1000.0;
            curveError = std::max(curveError, std::fabs(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(x)) -
                                                        xtrscan::DecodeLevel(e, x)));
        }
    }
    r.curveError = curveError;

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(h, rgb ? TYPE_RGB_16 : TYPE_GRAY_16, srgb, TYPE_RGB_16,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    if (!t) {
        r.problem = "no transform to sRGB";
    } else {
        const double light[][3] = {{0.18, 0.18, 0.18}, {0.9, 0.9, 0.9}, {0.02, 0.02, 0.02}, {0.002, 0.002, 0.002},
                                   {1, 1, 1},          {0.9, 0.5, 0.1}, {0.05, 0.3, 0.7},   {1, 0, 0},
                                   {0, 1, 0},          {0, 0, 1}};
        const xtrscan::OutputEncoding srgbEncoding{xtrscan::Transfer::Srgb, 1.0, 16};
        double worst = 0;
        for (const auto& l : light) {
            if (!rgb && (l[0] != l[1] || l[1] != l[2])) continue;
            uint16_t in[3], out[3];
            for (int c = 0; c < 3; ++c) in[c] = static_cast<uint16_t>(std::lround(xtrscan::EncodeLevel(e, l[c]) * 65535));
            cmsDoTransform(t, in, out, 1);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(out[c] - xtrscan::EncodeLevel(srgbEncoding, l[c]) * 65535) / 257.0);
        }
        r.roundTripError = worst;
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(h);
    r.ok = r.problem.empty();
    return r;
}
