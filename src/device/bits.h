// Bit-field helpers on register bytes. Fields are named by their inclusive
// bit range hi..lo, bit 0 least significant.
#pragma once
#include <cstdint>

namespace xtr::device {

constexpr uint8_t FieldMask(int hi, int lo) {
    return static_cast<uint8_t>(((1u << (hi - lo + 1)) - 1u) << lo);
}

// Replaces bits hi..lo of `byte` with `value` (extra high bits of value dropped).
constexpr uint8_t SetBits(uint8_t byte, int hi, int lo, uint32_t value) {
    const uint8_t mask = FieldMask(hi, lo);
    return static_cast<uint8_t>((byte & ~mask) | ((value << lo) & mask));
}

// Bits hi..lo of `byte`, shifted down.
constexpr uint8_t GetBits(uint8_t byte, int hi, int lo) {
    return static_cast<uint8_t>((byte & FieldMask(hi, lo)) >> lo);
}

static_assert(SetBits(0x00, 3, 3, 1) == 0x08);
static_assert(SetBits(0xFF, 5, 4, 0) == 0xCF);
static_assert(SetBits(0xAB, 7, 0, 0x5C) == 0x5C);
static_assert(SetBits(0x00, 3, 0, 0x1F) == 0x0F);
static_assert(GetBits(0x30, 5, 4) == 3);
static_assert(GetBits(0x10, 4, 4) == 1);
static_assert(GetBits(0xFF, 3, 0) == 0x0F);

}  // namespace xtr::device
