// Compression settings of the image writers. The defaults were chosen by
// measuring scans (see docs/performance.md); writer_bench tries others.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "image_writer.h"

namespace xtrscan {

struct WriterTuning {
    int level = 1;             // zlib level for PNG, libdeflate level for TIFF
    // zlib strategy for PNG (0 default, 1 filtered, 3 RLE). After the Up
    // filter a scan's rows are mostly small differences: run-length matches
    // compress them as well as level 6 does at a fraction of the time.
    int strategy = 3;
    int pngFilter = 2;         // one PNG filter for every row: 0 none, 1 sub, 2 up, 4 Paeth
    size_t bandBytes = 2u << 20;  // rows per band (PNG) or strip (TIFF), in bytes
    unsigned workers = 0;      // compression threads; 0: one per core, at least two
};

std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, const WriterTuning& tuning,
                                             std::string& error);
std::unique_ptr<ImageWriter> OpenImageWriter(FILE* file, ImageFormat format,
                                             const ImageSpec& spec, const WriterTuning& tuning,
                                             const ImageLabels& labels, std::string& error);

}  // namespace xtrscan
