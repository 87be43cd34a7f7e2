// Loading pictures for the scene.
#pragma once
#include <string>

#include "sim/scene/layer.h"

namespace xtr::sim {

// Reads the PNG file at `path` into `out`. Sample values are taken as linear
// reflectance or transmittance (value / maximum), so a scan with an identity
// gamma gives the file's values back; an alpha channel is composed onto
// white. `grey` converts a colour file to one plane. False with `error` set
// when the file cannot be read or decoded, is larger than the scene accepts,
// or the library was built without PNG support.
[[nodiscard]] bool LoadPngRaster(const std::string& path, bool grey, Raster& out,
                                 std::string& error);

}  // namespace xtr::sim
