// A minimal PNG writer for test documents: 8-bit grey or RGB, stored
// (uncompressed) deflate blocks, so that a test can put a picture of its own
// on the virtual scanner's glass without a PNG library.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace xtr::test {

// Assembles a whole PNG file in memory and writes it out in one go. WritePng puts a filter byte
// before each row, wraps the rows in a zlib stream of stored blocks, and frames that stream as
// IDAT between IHDR and IEND, with PngCrc32 closing each chunk. Integers in the PNG framing and
// the Adler sum are big-endian, while the stored block lengths are little-endian.
inline uint32_t PngCrc32(const uint8_t* p, size_t n) {
    uint32_t crc = ~0u;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Subtracting the low bit from 0 gives all ones or zero, so the polynomial is applied
        // without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `pixels`: height rows of width * channels bytes (channels 1 or 3).
inline bool WritePng(const std::string& path, uint32_t width, uint32_t height, int channels,
                     const std::vector<uint8_t>& pixels) {
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    // Rejected before the file is opened, so a wrong buffer leaves a file already at `path` as it
    // was; the size match also keeps the row iterators below inside `pixels`.
    if ((channels != 1 && channels != 3) || pixels.size() != rowBytes * height) return false;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), pixels.begin() + static_cast<long>(y * rowBytes),
                   pixels.begin() + static_cast<long>((y + 1) * rowBytes));
    }
    // As a big-endian number 0x7801 is 30721 = 31 * 991; zlib requires these two bytes to be a
    // multiple of 31.
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size();) {
        // A stored block has a 16-bit length: 70000 raw bytes become blocks of 65535 and 4465, and
        // only the second carries the final flag.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        // The length is repeated as its complement: 4465 is 0x1171, written 71 11 8E EE.
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    }
    // The sum runs over the raw rows with their filter bytes, not over the block headers. For raw
    // bytes 0, 5 it ends with a = 6, b = 7, giving 0x00070006.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = (b << 16) | a;
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<uint8_t>(adler >> s));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(data.size() >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        // The CRC covers type and data but not the length, which is why those two are gathered in
        // `body`.
        const uint32_t crc = PngCrc32(body.data(), body.size());
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
    }
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(channels == 3 ? 2 : 0), 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // False after a failed open too, since that leaves the stream in a failed state.
    return static_cast<bool>(out);
}

}  // namespace xtr::test
