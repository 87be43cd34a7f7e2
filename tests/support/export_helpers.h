// Small helpers shared by the tests that drive the library through its
// exports: the last status, and the lines of a trace file.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "xtrb5152.h"

namespace xtr::test {

// The library's last status, as a front end reads it.
inline uint16_t Status() {
    uint16_t s = 0xEEEE;
    EXPECT_EQ(GetScannerStatus(0, &s), 1);
    return s;
}

// The lines of a text file (a virtual scanner trace); none when it is missing.
inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace xtr::test
