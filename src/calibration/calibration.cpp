// Calibration subsystem (AFE offset and gain, shading, cache files).
namespace xtr::calibration {}
