#include "calibration/shading_math.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace xtr::calibration {

namespace {

// The sorted positions [first, last) whose mean is the column's statistic.
struct Window {
    int32_t first;
    int32_t last;
};

// Middle third of an ascending sort (dark), or the two ninths after the
// brightest ninth of a descending sort (white) expressed as ascending
// positions. A window too small to hold a sample takes the median instead.
Window TrimmedWindow(int32_t n, bool white) {
    Window w = white ? Window{n - n * 3 / 9, n - n / 9} : Window{n * 3 / 9, n * 6 / 9};
    if (w.last <= w.first) w = Window{n / 2, n / 2 + 1};
    return w;
}

// Mean of the values a sort would put at positions [w.first, w.last):
// two partial selections instead of a full sort, the same set of values.
uint16_t TrimmedMean(uint16_t* column, int32_t n, Window w) {
    uint16_t* begin = column;
    uint16_t* end = column + n;
    std::nth_element(begin, begin + w.first, end);
    if (w.last - w.first > 1) std::nth_element(begin + w.first + 1, begin + w.last - 1, end);
    uint32_t sum = 0;
    for (int32_t k = w.first; k < w.last; ++k) sum += column[k];
    return static_cast<uint16_t>(sum / static_cast<uint32_t>(w.last - w.first));
}

// Columns sorted together by the network, and the longest column it sorts.
constexpr int32_t kLanes = 16;
constexpr int32_t kNetworkMaxLines = 256;

struct Lanes {
    int16_t v[kLanes];
};

struct Comparator {
    uint16_t low, high;
};

// Unsigned samples in signed lanes, order kept (signed min/max are the
// vector instructions every x86 processor has).
inline int16_t ToOrdered(uint16_t v) { return static_cast<int16_t>(v ^ 0x8000u); }
inline uint16_t FromOrdered(int16_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u); }

// Batcher's odd-even merge sort for n elements, padded to a power of two.
// The padding would hold the largest value, so every comparator that touches
// it changes nothing and is left out.
std::vector<Comparator> BuildNetwork(int32_t n) {
    int32_t size = 1;
    while (size < n) size <<= 1;
    std::vector<Comparator> out;
    for (int32_t p = 1; p < size; p <<= 1) {
        for (int32_t k = p; k >= 1; k >>= 1) {
            for (int32_t j = k % p; j + k < size; j += 2 * k) {
                for (int32_t i = 0; i < std::min(k, size - j - k); ++i) {
                    const int32_t a = i + j, b = i + j + k;
                    if (a / (2 * p) != b / (2 * p) || b >= n) continue;
                    out.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(b)});
                }
            }
        }
    }
    return out;
}

// The network for n lines, built once per n and kept (calibrations use one
// or two line counts).
const std::vector<Comparator>& SortingNetwork(int32_t n) {
    static std::mutex mutex;
    static std::map<int32_t, std::vector<Comparator>> networks;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = networks.find(n);
    if (it == networks.end()) it = networks.emplace(n, BuildNetwork(n)).first;
    return it->second;
}

void ColumnMeans(const uint16_t* lines, int32_t pixelCount, int32_t lineCount, int32_t lineBytes,
                 uint16_t* outRed, uint16_t* outGreen, uint16_t* outBlue, int32_t outStride,
                 int32_t bitsPerPixel, bool white) {
    if (pixelCount <= 0 || lines == nullptr) return;
    const bool colour = bitsPerPixel == 48;
    const int32_t columns = colour ? pixelCount * 3 : pixelCount;
    const size_t lineWords = static_cast<size_t>(lineBytes) / 2;
    uint16_t* outputs[3] = {outRed, outGreen, outBlue};
    if (lineCount <= 0) {
        const uint16_t none = white ? 0xFFFF : 0;
        for (int32_t s = 0; s < columns; ++s) {
            const int32_t i = colour ? s / 3 : s;
            for (int q = 0; q < 3; ++q) {
                if (colour && q != s % 3) continue;
                if (outputs[q]) outputs[q][static_cast<size_t>(i) * outStride] = none;
            }
        }
        return;
    }
    const Window window = TrimmedWindow(lineCount, white);
    const auto store = [&](int32_t s, uint16_t mean) {
        if (white && mean == 0) mean = 0xFFFF;
        if (colour) {
            uint16_t* out = outputs[s % 3];
            if (out) out[static_cast<size_t>(s / 3) * outStride] = mean;
        } else {
            for (uint16_t* out : outputs) {
                if (out) out[static_cast<size_t>(s) * outStride] = mean;
            }
        }
    };
    if (lineCount <= kNetworkMaxLines) {
        // Sixteen columns at a time through one sorting network: every
        // compare-exchange is a min and a max over sixteen lanes, no branch.
        const std::vector<Comparator>& network = SortingNetwork(lineCount);
        std::vector<Lanes> rows(static_cast<size_t>(lineCount));
        for (int32_t s0 = 0; s0 < columns; s0 += kLanes) {
            const int32_t width = std::min(kLanes, columns - s0);
            for (int32_t j = 0; j < lineCount; ++j) {
                const uint16_t* src = lines + j * lineWords + s0;
                Lanes& row = rows[static_cast<size_t>(j)];
                for (int32_t c = 0; c < kLanes; ++c) row.v[c] = ToOrdered(c < width ? src[c] : 0);
            }
            for (const Comparator& k : network) {
                Lanes& x = rows[k.low];
                Lanes& y = rows[k.high];
                for (int32_t c = 0; c < kLanes; ++c) {
                    const int16_t lo = std::min(x.v[c], y.v[c]);
                    const int16_t hi = std::max(x.v[c], y.v[c]);
                    x.v[c] = lo;
                    y.v[c] = hi;
                }
            }
            uint32_t sums[kLanes] = {};
            for (int32_t j = window.first; j < window.last; ++j) {
                for (int32_t c = 0; c < kLanes; ++c) sums[c] += FromOrdered(rows[static_cast<size_t>(j)].v[c]);
            }
            const auto count = static_cast<uint32_t>(window.last - window.first);
            for (int32_t c = 0; c < width; ++c) store(s0 + c, static_cast<uint16_t>(sums[c] / count));
        }
        return;
    }
    // Longer columns: gathered a block at a time (each line's part of the
    // block is one contiguous copy), the window found by partial selection.
    constexpr int32_t kBlock = 256;
    std::vector<uint16_t> block(static_cast<size_t>(kBlock) * lineCount);
    std::vector<uint16_t> column(static_cast<size_t>(lineCount));
    for (int32_t s0 = 0; s0 < columns; s0 += kBlock) {
        const int32_t width = std::min(kBlock, columns - s0);
        for (int32_t j = 0; j < lineCount; ++j) {
            std::copy_n(lines + j * lineWords + s0, width, block.begin() + static_cast<ptrdiff_t>(j) * kBlock);
        }
        for (int32_t c = 0; c < width; ++c) {
            for (int32_t j = 0; j < lineCount; ++j) {
                column[static_cast<size_t>(j)] = block[static_cast<size_t>(j) * kBlock + c];
            }
            store(s0 + c, TrimmedMean(column.data(), lineCount, window));
        }
    }
}

}  // namespace

uint16_t AverageSamples(const uint16_t* first, int32_t count, int32_t stride) {
    if (count <= 0 || first == nullptr) return 0;
    uint32_t sum = 0;
    for (int32_t k = 0; k < count; ++k) sum += first[static_cast<size_t>(k) * stride];
    return static_cast<uint16_t>(sum / static_cast<uint32_t>(count));
}

uint16_t MaxSample(const uint16_t* first, int32_t count, int32_t stride) {
    uint16_t best = 0;
    if (first == nullptr) return 0;
    for (int32_t k = 0; k < count; ++k) best = std::max(best, first[static_cast<size_t>(k) * stride]);
    return best;
}

void SortSamples(uint16_t* samples, int32_t count, bool ascending) {
    if (samples == nullptr || count <= 1) return;
    if (ascending) std::sort(samples, samples + count);
    else std::sort(samples, samples + count, std::greater<uint16_t>());
}

void DarkColumnMeans(const uint16_t* lines, int32_t pixelCount, int32_t lineCount,
                     int32_t lineBytes, uint16_t* outRed, uint16_t* outGreen, uint16_t* outBlue,
                     int32_t outStride, int32_t bitsPerPixel) {
    ColumnMeans(lines, pixelCount, lineCount, lineBytes, outRed, outGreen, outBlue, outStride,
                bitsPerPixel, false);
}

void WhiteColumnMeans(const uint16_t* lines, int32_t pixelCount, int32_t lineCount,
                      int32_t lineBytes, uint16_t* outRed, uint16_t* outGreen, uint16_t* outBlue,
                      int32_t outStride, int32_t bitsPerPixel) {
    ColumnMeans(lines, pixelCount, lineCount, lineBytes, outRed, outGreen, outBlue, outStride,
                bitsPerPixel, true);
}

void SmoothDarkLine(const uint16_t* source, uint16_t* destination, int32_t count, int32_t window,
                    int32_t stride, int32_t enable, int32_t bias, int32_t threshold,
                    int32_t adjust) {
    if (count <= 0 || source == nullptr || destination == nullptr) return;
    const size_t step = static_cast<size_t>(stride > 0 ? stride : 1);
    if (!enable) {
        for (int32_t i = 0; i < count; ++i) destination[i * step] = source[i * step];
        return;
    }
    if (window < 1) window = 1;
    // Suffix sums make every forward window one subtraction.
    std::vector<int64_t> suffix(static_cast<size_t>(count) + 1, 0);
    for (int32_t i = count - 1; i >= 0; --i) suffix[static_cast<size_t>(i)] = suffix[static_cast<size_t>(i) + 1] + source[i * step];
    // All reads come before the writes of the same position, so source and
    // destination may be the same line.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = std::min(window, count - i);
        const int64_t sum = suffix[static_cast<size_t>(i)] - suffix[static_cast<size_t>(i + w)];
        const int32_t m = static_cast<int32_t>(sum / w) + bias;
        const int32_t sample = source[i * step];
        const int32_t value = std::abs(sample - m) > threshold ? sample : m;
        // Clamped, not wrapped: a dark level below a negative adjustment
        // would otherwise become a level near 65535 and black out its column.
        destination[i * step] = static_cast<uint16_t>(std::clamp(value + adjust, 0, 65535));
    }
}

void ComputeShadingCoefficients(uint16_t* red, uint16_t* green, uint16_t* blue,
                                int32_t pixelCount, int32_t stride, int32_t bitsPerPixel,
                                const CoefficientSettings& settings) {
    uint16_t* pairs[3] = {red, green, blue};
    const bool colour = bitsPerPixel == 48;
    for (int32_t i = 0; i < pixelCount; ++i) {
        const size_t at = static_cast<size_t>(i) * stride;
        uint32_t d[3];
        for (int q = 0; q < 3; ++q) {
            const uint16_t* pair = pairs[colour ? q : 0] + at;
            // White minus dark as unsigned: a dark level above the white
            // mean wraps to a large value and gives a coefficient of 0.
            d[q] = settings.fromWhiteOnly ? pair[1] : static_cast<uint32_t>(pair[1]) - pair[0];
        }
        if (d[0] == 0 || d[1] == 0 || d[2] == 0) {
            for (uint16_t* p : pairs) p[at + 1] = static_cast<uint16_t>(settings.unit);
            continue;
        }
        for (int q = 0; q < 3; ++q) {
            const double c = static_cast<double>(settings.target[q]) * settings.unit / d[q];
            // Saturate: a nearly dark column must get the largest gain, not
            // the low bits of a larger one.
            pairs[q][at + 1] = c >= 65535.0 ? 0xFFFF : c <= 0.0 ? 0 : static_cast<uint16_t>(c);
        }
    }
}

uint16_t OpticalBlackMean(const uint16_t* line, int32_t pixels, int32_t first, int32_t count,
                          bool everySecond, int c) {
    if (line == nullptr || pixels <= 0) return 0;
    const int32_t stride = everySecond ? 6 : 3;
    first = std::clamp(first, 0, pixels - 1);
    count = std::max(everySecond ? count / 2 : count, 1);
    const int32_t room = (pixels - first - 1) * 3 / stride + 1;
    count = std::min(count, room);
    return AverageSamples(line + static_cast<size_t>(first) * 3 + c, count, stride);
}

void RepairIsolatedPixels(uint16_t* table, const uint16_t* smoothed, const uint16_t* means,
                          int32_t pixels, int32_t step, uint16_t unit, int32_t bias) {
    constexpr int32_t kIsolatedStep = 600;
    const float unitF = static_cast<float>(unit);
    // Single precision and truncation to 16 bits, as the levels are compared
    // in the device's terms.
    const auto corrected = [&](int32_t j, int q) {
        const size_t s = static_cast<size_t>(3 * j + q);
        const float v = static_cast<float>(table[2 * s + 1]) / unitF * smoothed[s];
        return static_cast<int32_t>(static_cast<uint16_t>(std::min(v, 65535.0f)));
    };
    for (int32_t i = 2; i <= pixels - 3; ++i) {
        if (i - step < 0 || i + step >= pixels) continue;
        for (int q = 0; q < 3; ++q) {
            const int32_t v = corrected(i, q);
            if (std::abs(v - corrected(i - step, q)) > kIsolatedStep &&
                std::abs(v - corrected(i + step, q)) > kIsolatedStep) {
                const size_t s = static_cast<size_t>(3 * i + q);
                table[2 * s] = static_cast<uint16_t>(std::clamp(means[s] + bias, 0, 65535));
            }
        }
    }
}

void FillIdentityShading(uint16_t* table, uint32_t words, uint16_t unit) {
    if (table == nullptr) return;
    for (uint32_t w = 0; w + 1 < words; w += 2) {
        table[w] = 0;
        table[w + 1] = unit;
    }
}

}  // namespace xtr::calibration
