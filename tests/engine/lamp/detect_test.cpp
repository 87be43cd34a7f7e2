// The lamp detection's verdict on its 850 x 280 colour strip: a bright window
// inside a dark surround means lit film in the holder.
#include <gtest/gtest.h>

#include <vector>

#include "engine/scanner.h"

namespace {

constexpr int kPixels = 850;
constexpr int kLines = 280;

struct Box {
    int x0, x1, y0, y1;  // inclusive
};

struct Strip {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(kPixels) * kLines * 3);
    void Fill(uint8_t value) { std::fill(bytes.begin(), bytes.end(), value); }
    // Paints `box` in channel c (all three when c < 0).
    void Paint(const Box& box, uint8_t value, int c = -1) {
        for (int y = box.y0; y <= box.y1; ++y)
            for (int x = box.x0; x <= box.x1; ++x)
                for (int k = 0; k < 3; ++k)
                    if (c < 0 || c == k) bytes[(static_cast<size_t>(y) * kPixels + x) * 3 + k] = value;
    }
};

struct DetectCase {
    const char* name;
    uint8_t background;
    Box box;          // painted with `inside` in every channel (empty when x0 > x1)
    uint8_t inside;
    bool film;
};

// The frame: a lit area covering the centre of the strip.
constexpr Box kFrame{300, 550, 40, 240};
constexpr Box kNone{1, 0, 1, 0};

const DetectCase kCases[] = {
    {"uniform grey is not stretched and not film", 128, kNone, 0, false},
    {"uniform black", 0, kNone, 0, false},
    {"bright frame in a dark holder", 10, kFrame, 200, true},
    // 60 against 20 is dim, but the stretch makes it full scale.
    {"dim frame in a dark holder", 20, kFrame, 60, true},
    // Everything below 30: the channel maximum counts as 255, nothing is
    // stretched up, the window stays dark.
    {"dark strip with a faint frame", 5, kFrame, 20, false},
    {"bright frame in a bright surround", 200, kFrame, 250, false},
    {"dark frame in a bright surround", 220, kFrame, 10, false},
    // Only the strips above line 30 and below line 250 are the surround: a
    // bright band across the whole middle still reads as film.
    {"bright band across the middle", 10, Box{0, 849, 40, 240}, 230, true},
    {"bright band reaching the top strip", 10, Box{0, 849, 20, 240}, 230, false},
};

TEST(DetectLamp, WindowAgainstSurround) {
    for (const DetectCase& c : kCases) {
        Strip strip;
        strip.Fill(c.background);
        if (c.box.x0 <= c.box.x1) strip.Paint(c.box, c.inside);
        EXPECT_EQ(xtr::engine::Scanner::LooksLikeLitFilm(strip.bytes.data(), kPixels, kLines), c.film)
            << c.name;
    }
}

TEST(DetectLamp, ChannelsAreTakenFiveLinesApart) {
    // A point of the glass reaches red at line y, green at y + 5 and blue at
    // y + 10: a frame that is bright only where each channel looks passes.
    Strip strip;
    strip.Fill(10);
    strip.Paint(Box{400, 450, 150, 159}, 200, 0);
    strip.Paint(Box{400, 450, 155, 164}, 200, 1);
    strip.Paint(Box{400, 450, 160, 169}, 200, 2);
    EXPECT_TRUE(xtr::engine::Scanner::LooksLikeLitFilm(strip.bytes.data(), kPixels, kLines));

    // The same frame seen by all three channels at the same lines 150..159
    // leaves blue's window half dark.
    Strip flat;
    flat.Fill(10);
    flat.Paint(Box{400, 450, 150, 159}, 200);
    EXPECT_FALSE(xtr::engine::Scanner::LooksLikeLitFilm(flat.bytes.data(), kPixels, kLines));
}

TEST(DetectLamp, StretchWritesTheImageBack) {
    Strip strip;
    strip.Fill(20);
    strip.Paint(kFrame, 60);
    (void)xtr::engine::Scanner::LooksLikeLitFilm(strip.bytes.data(), kPixels, kLines);
    EXPECT_EQ(strip.bytes[0], 0);                                       // min -> 0
    EXPECT_EQ(strip.bytes[(static_cast<size_t>(100) * kPixels + 400) * 3], 255);  // max -> 255
}

}  // namespace
