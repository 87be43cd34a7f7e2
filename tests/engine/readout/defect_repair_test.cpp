// Repair of the columns a sensor defect spoils: which output columns a
// defective read-out pixel maps to, and the replacement of those samples in
// every line format from the nearest good neighbours of the same colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/readout/defect_repair.h"

namespace {

using xtr::engine::DefectColumns;
using xtr::engine::MapDefectColumns;
using xtr::engine::RepairDefectColumns;

TEST(DefectColumns, MapReadoutPixelsToTheWindowsColumns) {
    struct Case {
        const char* name;
        uint32_t start, readout, output, lead;
        std::vector<uint32_t> defects, want;
    } const cases[] = {
        {"one to one", 100, 50, 50, 0, {100, 120, 149}, {0, 20, 49}},
        {"outside the window", 100, 50, 50, 0, {99, 150, 5000}, {}},
        {"four read-out pixels a column", 100, 40, 10, 0, {100, 103, 104, 139}, {0, 1, 9}},
        {"a table two pixels ahead also spoils the next column", 100, 40, 10, 2, {102, 103}, {0, 1}},
        {"a lead reaches a pixel just before the window", 100, 40, 10, 2, {98}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> readout[3] = {c.defects, {}, c.defects};
        const DefectColumns d = MapDefectColumns(readout, c.start, c.readout, c.output, c.lead);
        EXPECT_EQ(d.columns[0], c.want);
        EXPECT_TRUE(d.columns[1].empty());
        EXPECT_EQ(d.columns[2], c.want);
    }
}

TEST(DefectColumns, RepairReplacesASampleWithItsNeighboursMean) {
    DefectColumns d;
    d.columns[1] = {2};          // green: one column
    d.columns[0] = {0, 4, 5};    // red: the first, and two side by side
    // 24 bits, two lines of 8 pixels: sample = 10 x pixel + channel.
    std::vector<uint8_t> line24(2 * 8 * 3);
    for (size_t i = 0; i < line24.size(); ++i) line24[i] = static_cast<uint8_t>(10 * ((i / 3) % 8) + i % 3 + 100);
    std::vector<uint8_t> got = line24;
    RepairDefectColumns(got.data(), got.size(), 24, 8, 24, d, 1);
    for (int l = 0; l < 2; ++l) {
        const uint8_t* g = got.data() + l * 24;
        const uint8_t* o = line24.data() + l * 24;
        EXPECT_EQ(g[2 * 3 + 1], (o[1 * 3 + 1] + o[3 * 3 + 1] + 1) / 2) << "green 2 from 1 and 3";
        EXPECT_EQ(g[0 * 3 + 0], o[1 * 3 + 0]) << "red 0 from its one good neighbour";
        EXPECT_EQ(g[4 * 3 + 0], (o[3 * 3 + 0] + o[6 * 3 + 0] + 1) / 2) << "red 4 from 3 and 6";
        EXPECT_EQ(g[5 * 3 + 0], (o[3 * 3 + 0] + o[6 * 3 + 0] + 1) / 2) << "red 5 from 3 and 6";
        for (int p = 0; p < 8; ++p) EXPECT_EQ(g[p * 3 + 2], o[p * 3 + 2]) << "blue untouched";
    }

    // 16-bit grey reads the grey colour's columns: 1000, 2000, X, 4000.
    std::vector<uint8_t> grey16 = {0xE8, 0x03, 0xD0, 0x07, 0xFF, 0xFF, 0xA0, 0x0F};
    RepairDefectColumns(grey16.data(), grey16.size(), 8, 4, 16, d, 1);
    EXPECT_EQ(grey16[4] | grey16[5] << 8, 3000);

    // 48 bits: green column 2 of one line.
    std::vector<uint8_t> c48(4 * 6, 0);
    c48[1 * 6 + 2] = 0x10, c48[3 * 6 + 2] = 0x30, c48[2 * 6 + 2] = 0xFF, c48[2 * 6 + 3] = 0xFF;
    RepairDefectColumns(c48.data(), c48.size(), 24, 4, 48, d, 1);
    EXPECT_EQ(c48[2 * 6 + 2] | c48[2 * 6 + 3] << 8, 0x20);

    // Line art: the pixel takes its left neighbour's bit.
    std::vector<uint8_t> art = {0b11011111};
    RepairDefectColumns(art.data(), art.size(), 1, 8, 1, d, 1);
    EXPECT_EQ(art[0], 0b11111111);
}

TEST(DefectColumns, NothingToRepairLeavesTheLinesAlone) {
    std::vector<uint8_t> line(30, 7);
    const std::vector<uint8_t> before = line;
    RepairDefectColumns(line.data(), line.size(), 30, 10, 24, DefectColumns{}, 1);
    DefectColumns d;
    d.columns[0] = {20, 30};  // beyond the line
    RepairDefectColumns(line.data(), line.size(), 30, 10, 24, d, 1);
    RepairDefectColumns(line.data(), line.size(), 30, 10, 12, d, 1);  // no such depth
    EXPECT_EQ(line, before);
}

}  // namespace
