/*
 * Builds the scanner's ability list as one byte vector. Each item starts with four little-endian
 * 16-bit words (id, type, size, value); types 2 and 3 are followed by as many data bytes as size
 * states, so a reader can step over items it does not know. BuildAbilityList appends the items in
 * rising id order through ItemWriter, first gathering larger payloads in vectors of their own, and
 * closes with id 0xFFFF. Only the USB version text depends on the argument.
 */
#include "api/ability.h"

#include <cstring>
#include <initializer_list>

namespace xtr::api {

namespace {

// Appends to the caller's vector, which must outlive the writer.
class ItemWriter {
public:
    explicit ItemWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Header(uint16_t id, uint16_t type, uint16_t size, uint16_t value) {
        for (uint16_t v : {id, type, size, value}) U16(v);
    }
    // Type 1: the value travels in the header; size is its width in bytes.
    void Value(uint16_t id, uint16_t width, uint16_t value) { Header(id, 1, width, value); }
    // Type 2: a NUL-padded string of fixed size.
    void Text(uint16_t id, uint16_t size, const char* text) {
        Header(id, 2, size, 0);
        const size_t n = std::strlen(text);
        // Text longer than size is cut and then has no terminating NUL; "USB2.0" in 12 bytes is
        // followed by six zeros.
        for (uint16_t i = 0; i < size; ++i) out_.push_back(i < n ? static_cast<uint8_t>(text[i]) : 0);
    }
    // Type 3: data of the stated size, or none (size 0).
    void Block(uint16_t id, const std::vector<uint8_t>& data) {
        // The size word has 16 bits, so a block must stay below 65536 bytes; the largest here has
        // 112.
        Header(id, 3, static_cast<uint16_t>(data.size()), 0);
        out_.insert(out_.end(), data.begin(), data.end());
    }
    void End() { Header(0xFFFF, 0, 0, 0); }

    // Static so that payloads built outside the list get the same byte order: 9600 (0x2580)
    // becomes 80 25.
    static void Put16(std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    }
    static void Put32(std::vector<uint8_t>& v, uint32_t x) {
        Put16(v, static_cast<uint16_t>(x));
        Put16(v, static_cast<uint16_t>(x >> 16));
    }

private:
    void U16(uint16_t v) { Put16(out_, v); }
    std::vector<uint8_t>& out_;
};

std::vector<uint8_t> Area(std::initializer_list<uint16_t> lengths,
                          std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v;
    for (uint16_t x : lengths) ItemWriter::Put16(v, x);
    v.insert(v.end(), bytes.begin(), bytes.end());
    return v;
}

void Frame(std::vector<uint8_t>& v, uint16_t left, uint16_t top, uint16_t width, uint16_t length) {
    for (uint16_t x : {left, top, width, length}) ItemWriter::Put16(v, x);
}

}  // namespace

std::vector<uint8_t> BuildAbilityList(uint32_t usbSpeed) {
    std::vector<uint8_t> out;
    // The list comes to 634 bytes (28 headers of 8 and 410 bytes of data), so it is built without
    // reallocation.
    out.reserve(640);
    ItemWriter w(out);
    w.Text(1, 12, "VESKO");
    w.Text(2, 20, "QZ-51720R");
    w.Text(3, 8, "1.0.3.0");
    w.Text(4, 12, "SONY00");
    w.Text(5, 12, usbSpeed == 1 ? "USB1.1" : "USB2.0");
    w.Value(6, 1, 0);
    w.Value(7, 1, 3);
    w.Value(8, 1, 25);
    {
        std::vector<uint8_t> flags;
        for (uint32_t f : {1u, 1u, 1u, 0u, 1u, 1u, 0u, 1u}) ItemWriter::Put32(flags, f);
        w.Block(9, flags);
    }
    w.Value(10, 2, 0xFFFF);
    w.Value(11, 2, 0xFFFF);
    // Must equal the number of pairs in the next block.
    w.Value(12, 1, 8);
    {
        std::vector<uint8_t> pairs;
        const uint16_t res[8][2] = {{75, 75},     {150, 150},   {300, 300},   {600, 600},
                                    {1200, 1200}, {2400, 2400}, {4800, 4800}, {4800, 9600}};
        for (const auto& p : res) {
            ItemWriter::Put16(pairs, p[0]);
            ItemWriter::Put16(pairs, p[1]);
        }
        w.Block(13, pairs);
    }
    w.Value(14, 2, 4800);
    w.Value(15, 2, 9600);
    w.Block(16, Area({0, 0, 40832, 56128}, {0, 7, 0, 0, 12, 0}));
    w.Block(17, Area({13824, 5280, 13168, 44704}, {2, 7, 2, 0, 8, 0}));
    w.Block(18, Area({13824, 5280, 13168, 44704}, {3, 5, 3, 0, 1, 0}));
    w.Block(19, {});
    {
        std::vector<uint8_t> a;
        const uint16_t tops[6] = {6302, 13483, 20665, 27846, 35027, 42208};
        // Column by column: two left edges times six tops give the 12 frames stated in item 21.
        // The braces make the edges uint16_t instead of int.
        for (uint16_t left : {uint16_t{14249}, uint16_t{22054}})
            for (uint16_t top : tops) Frame(a, left, top, 4536, 6803);
        w.Block(20, a);
        w.Value(21, 1, 12);
    }
    {
        std::vector<uint8_t> b;
        for (uint16_t top : {10734, 21506, 32277, 43049}) Frame(b, 17102, top, 6614, 4346);
        w.Block(22, b);
        w.Value(23, 1, 4);
    }
    {
        std::vector<uint8_t> c;
        // Top and length of each frame; left edge and width are the same for all. Frames of one
        // length stand together: four of 7937, three of 10583, two each of 13228, 14362 and 15874,
        // one of 22488. That makes the 14 of item 25, which must change with the table.
        const uint16_t frames[14][2] = {{7253, 7937},   {16135, 7937},  {25017, 7937},
                                        {33899, 7937},  {7253, 10583},  {18780, 10583},
                                        {30308, 10583}, {7253, 13228},  {21426, 13228},
                                        {7253, 14362},  {22560, 14362}, {7253, 15874},
                                        {24072, 15874}, {7253, 22488}};
        for (const auto& f : frames) Frame(c, 15118, f[0], 10583, f[1]);
        w.Block(24, c);
        w.Value(25, 1, 14);
    }
    w.Block(26, {});
    w.Value(27, 1, 0);
    w.End();
    return out;
}

}  // namespace xtr::api
