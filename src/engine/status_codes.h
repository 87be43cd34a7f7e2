// Status codes of the scan engine's sequences. 0 is success; every failing
// step has its own code, the high byte names the family (0x01 device bring-up,
// 0x9B a failed step).
#pragma once
#include <cstdint>

namespace xtr::engine {

using StatusCode = uint16_t;

constexpr StatusCode kStatusOk = 0x0000;

// FindScanner (device bring-up).
constexpr StatusCode kStatusBringUpReadControl = 0x9B01;     // read of register 0x06
constexpr StatusCode kStatusBringUpMotorWait = 0x9B02;       // motor did not stop
constexpr StatusCode kStatusBringUpMarkControl = 0x9B03;     // setting register 0x06 bit 4
constexpr StatusCode kStatusBringUpInitSettings = 0x9B04;    // no [Init] section
constexpr StatusCode kStatusBringUpProfileLimits = 0x9B0D;   // a profile size or position beyond the device
constexpr StatusCode kStatusBringUpPowerOn = 0x0105;         // power-on section
constexpr StatusCode kStatusBringUpReadLamp = 0x010D;        // read of register 0x03
constexpr StatusCode kStatusBringUpMotorOutputs = 0x9B06;    // 0x6E, 0x6C, 0x6F, 0xA7
constexpr StatusCode kStatusBringUpAfeInitial = 0x9B07;      // initial AFE registers
constexpr StatusCode kStatusBringUpReadAll = 0x9B08;         // register shadow refresh
constexpr StatusCode kStatusBringUpBuffers = 0x9B09;         // gamma tables
constexpr StatusCode kStatusBringUpScanMode = 0x9B0A;        // first scan mode
constexpr StatusCode kStatusBringUpLampTimer = 0x9B0B;       // lamp timer fields
constexpr StatusCode kStatusBringUpOutputA = 0x9B0C;         // register 0xA6 bit 0

// GetLampState.
constexpr StatusCode kStatusLampReadSelect = 0x9B3A;  // read of register 0x03
constexpr StatusCode kStatusLampReadStatus = 0x9B3B;  // read of register 0x41

// GetFilmUnitPresence.
constexpr StatusCode kStatusFilmSenseFirst = 0x9B2B;  // first read of register 0x6D
constexpr StatusCode kStatusFilmSenseLater = 0x9B2C;  // a later read (or a sense that never settles)

}  // namespace xtr::engine
