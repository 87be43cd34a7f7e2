/*
 * Renders the ideal image of a scan window from a simulated scene and writes it as an image file.
 * The device path is parsed into scene options, the scene is loaded from them, and the window
 * becomes a render request whose lines are encoded one by one into the output. Each step depends
 * on the one before, and the first failure returns false, so the file is committed only after the
 * writer has finished.
 */
#include "truth.h"

#include <cstdlib>
#include <vector>

#include "image_writer.h"
#include "sim/scene/scene.h"
#include "sim/scene/truth.h"

namespace xtrscan {

namespace {

// Reads the scene options out of "sim" or "sim:k=v,k=v"; other options are
// the device's and are skipped here.
bool SceneOptionsFromDevice(const std::string& device, xtr::sim::SceneOptions& scene,
                            std::string& error) {
    // The rfind from position 0 is a prefix test: "sim" and "sim:seed=7" pass, "simple" does not.
    if (device != "sim" && device.rfind("sim:", 0) != 0) {
        error = "--truth needs the virtual scanner (--device sim...)";
        return false;
    }
    const std::string options = device.size() > 4 ? device.substr(4) : std::string();
    size_t at = 0;
    while (at < options.size()) {
        size_t comma = options.find(',', at);
        // The last item has no comma after it, so it ends at the end of the string. For
        // "doc=a,seed=7" the items start at 0 and 6, then `at` becomes 13, past the length of 12,
        // and the loop ends.
        if (comma == std::string::npos) comma = options.size();
        const std::string item = options.substr(at, comma - at);
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // An item without "=" is all key with an empty value, so a bare "tpu" turns the
        // transparency unit on, as "tpu=1" does. When a key is repeated, the last one wins.
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (key == "doc") scene.doc = value;
        if (key == "docdpi") scene.docDpi = std::atoi(value.c_str());
        if (key == "film") scene.film = value;
        if (key == "filmdpi") scene.filmDpi = std::atoi(value.c_str());
        if (key == "ir") scene.ir = value;
        if (key == "tpu") scene.transparencyUnit = value != "0";
        if (key == "seed") scene.seed = std::strtoull(value.c_str(), nullptr, 10);
        if (key == "dust") scene.filmDust = std::atoi(value.c_str());
        if (key == "filmdensity") scene.filmDensity = std::strtod(value.c_str(), nullptr);
        at = comma + 1;
    }
    return true;
}

}  // namespace

bool WriteTruth(const std::string& device, const TruthWindow& window, const std::string& path,
                std::string& error) {
    xtr::sim::SceneOptions sceneOptions;
    if (!SceneOptionsFromDevice(device, sceneOptions, error)) return false;
    // Comes from the window, not from the device path.
    sceneOptions.underDust = window.underDust;
    xtr::sim::Scene scene;
    if (!scene.Load(sceneOptions, error)) return false;

    xtr::sim::TruthRequest request;
    // Any other source name falls back to reflective.
    request.source = window.source == "film"       ? xtr::sim::TruthSource::Film
                     : window.source == "infrared" ? xtr::sim::TruthSource::Infrared
                                                   : xtr::sim::TruthSource::Reflective;
    // Every depth but line art rendered with 16-bit samples, then encoded.
    const uint32_t bits = window.bits;
    const bool lineArt = bits == 1;
    // 24 and 48 bits give three channels; 1, 8 and 16 give one. Apart from line art, the file's
    // sample depth comes from the encoding, not from these bits.
    const uint32_t channels = bits >= 24 ? 3u : 1u;
    request.xDpi = static_cast<int>(window.dpi);
    request.yDpi = static_cast<int>(window.yDpi ? window.yDpi : window.dpi);
    request.bitsPerPixel = lineArt ? 1 : static_cast<int>(channels * 16);
    request.left = window.left;
    request.top = window.top;
    request.width = window.width;
    request.length = window.length;
    xtr::sim::TruthImage image;
    if (!xtr::sim::RenderTruth(scene, request, image)) {
        error = "the truth of this window cannot be rendered";
        return false;
    }
    ImageFormat format;
    if (!FormatForPath(path, format)) {
        error = "the truth file wants .png, .tif or .pnm";
        return false;
    }
    const OutputEncoding& encoding = window.encoding;
    const uint32_t sampleBits = lineArt ? 1u : encoding.sampleBits;
    ImageSpec spec{image.pixels, image.lines, channels, sampleBits, window.dpi};
    ImageLabels labels;
    labels.yDpi = window.yDpi;
    if (!lineArt) labels.colour = TagFor(encoding, channels);
    // Created only after rendering and the format check, so a failure in those does not reach the
    // output path.
    OutputFile out;
    if (!out.Create(path, error)) return false;
    auto writer = OpenImageWriter(out.File(), format, spec, labels, error);
    if (!writer) return false;
    const OutputEncoder encoder(encoding);
    const size_t samples = size_t{image.pixels} * channels;
    std::vector<uint16_t> linear(samples);
    std::vector<uint8_t> encoded(LineBytes(spec));
    for (uint32_t line = 0; line < image.lines; ++line) {
        const uint8_t* in = &image.data[static_cast<size_t>(line) * image.lineBytes];
        if (!lineArt) {
            // Rendered samples are low byte first: 0x34, 0x12 becomes 0x1234.
            for (size_t i = 0; i < samples; ++i) linear[i] = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
            encoder.Encode(linear.data(), samples, encoded.data());
            in = encoded.data();
        }
        // Line art goes out exactly as rendered; other lines come from the encoded buffer, which
        // is reused for each line.
        if (!writer->WriteLine(in)) {
            error = writer->Error();
            return false;
        }
    }
    if (!writer->Finish()) {
        error = writer->Error();
        return false;
    }
    if (!out.Commit(error)) return false;
    return true;
}

}  // namespace xtrscan
