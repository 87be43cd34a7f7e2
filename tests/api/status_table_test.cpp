// The one table of status codes: the public constants agree with it, every
// row reads back by its value, and the lookups answer the codes that are not
// rows (the warming pass counts, unknown codes).
#include <gtest/gtest.h>

#include <string>

#include "engine/status_codes.h"
#include "xtrb5152.h"
#include "xtrb5152_status.h"

// Checks that the status table gives the same answers through the engine's constants, the public
// constants and the lookup functions, from C++ as well as from C. The functions declared here are
// defined in a C source, so they need C linkage, and their signatures must be kept in step by hand
// because the linker does not compare them. The tests go from hand-written pairs, through the rows
// generated from the table itself, to codes that have no row and the helpers that classify warming
// codes.
extern "C" const char* StatusTextFromC(uint16_t code);
extern "C" const char* StatusNameFromC(uint16_t code);
extern "C" int StatusConstantsFromC(void);

namespace xtr::test {
namespace {

using namespace xtr::engine;

// The pairs are written out by hand on purpose: a list generated from the table would follow a
// changed value and still agree. Public and table names may differ, as with
// XTR_STATUS_NO_CALIBRATION and kStatusStartScan, and XtrStatusName answers with the table's name,
// here "StartScan".
TEST(StatusTable, PublicConstantsAgreeWithTheTable) {
    struct Case {
        unsigned publicValue;
        StatusCode tableValue;
        const char* name;
    };
    const Case cases[] = {
        {XTR_STATUS_OK, kStatusOk, "Ok"},
        {XTR_STATUS_OPEN_FAILED, kStatusOpenFailed, "OpenFailed"},
        {XTR_STATUS_POWER_ON_FAILED, kStatusBringUpPowerOn, "BringUpPowerOn"},
        {XTR_STATUS_LAMP_READ_FAILED, kStatusBringUpReadLamp, "BringUpReadLamp"},
        {XTR_STATUS_PROFILE_NO_INIT, kStatusBringUpInitSettings, "BringUpInitSettings"},
        {XTR_STATUS_PROFILE_LIMITS, kStatusBringUpProfileLimits, "BringUpProfileLimits"},
        {XTR_STATUS_MOTOR_RUNNING, kStatusMotorRunning, "MotorRunning"},
        {XTR_STATUS_SCAN_RUNNING, kStatusScanRunning, "ScanRunning"},
        {XTR_STATUS_WINDOW_TOO_LARGE, kStatusWindowTooLarge, "WindowTooLarge"},
        {XTR_STATUS_INFRARED_DEPTH, kStatusInfraredDepth, "InfraredDepth"},
        {XTR_STATUS_CALIBRATE_DURING_SCAN, kStatusCalibrateDuringScan, "CalibrateDuringScan"},
        {XTR_STATUS_PARAMETERS_DURING_SCAN, kStatusParametersDuringScan, "ParametersDuringScan"},
        {XTR_STATUS_DIRECT_DURING_SCAN, kStatusDirectDuringScan, "DirectDuringScan"},
        {XTR_STATUS_SCANNER_BUSY, kStatusScannerBusy, "ScannerBusy"},
        {XTR_STATUS_BIT_DEPTH, kStatusBitDepth, "BitDepth"},
        {XTR_STATUS_NO_SCAN_PARAMETERS, kStatusNoScanParameters, "NoScanParameters"},
        {XTR_STATUS_CALIBRATION_NOT_STORED, kStatusCalibrationNotStored, "CalibrationNotStored"},
        {XTR_STATUS_NO_CALIBRATION, kStatusStartScan, "StartScan"},
        {XTR_STATUS_REQUEST_MISFIT, kStatusRequestMisfit, "RequestMisfit"},
        {XTR_STATUS_NO_TPU, kStatusNoFilmUnit, "NoFilmUnit"},
        {XTR_STATUS_WARMING, kStatusWarming, "Warming"},
        {XTR_STATUS_INITIALIZED, kStatusInitialized, "Initialized"},
        {XTR_STATUS_REFLECTIVE_LAMP, kStatusDetectReflective, "DetectReflective"},
        {XTR_STATUS_FILM_LAMP, kStatusDetectFilm, "DetectFilm"},
        {XTR_STATUS_FILM_LAMP_DARK, kStatusFilmLampDark, "FilmLampDark"},
        {XTR_STATUS_REFLECTIVE_LAMP_DARK, kStatusReflectiveLampDark, "ReflectiveLampDark"},
        {XTR_STATUS_STUCK_AT_HOME, kStatusStuckAtHome, "StuckAtHome"},
        {XTR_STATUS_CARRIAGE_TEST_HOME, kStatusCarriageStillHome, "CarriageStillHome"},
        {XTR_STATUS_READER_STOP, kStatusReaderStop, "ReaderStop"},
        {XTR_STATUS_READER_START, kStatusReaderStart, "ReaderStart"},
        {XTR_STATUS_NULL_POINTER, kStatusNullPointer, "NullPointer"},
        {XTR_STATUS_NOT_AVAILABLE, kStatusNotAvailable, "NotAvailable"},
        {XTR_STATUS_NOT_FOUND, kStatusNotFound, "NotFound"},
        {XTR_STATUS_INTERNAL, kStatusInternal, "Internal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared before the cast to 16 bits below, so a public constant too wide for a status
        // code could not pass by being cut down.
        EXPECT_EQ(c.publicValue, c.tableValue);
        const char* name = XtrStatusName(static_cast<uint16_t>(c.publicValue));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
    }
}

// The rows come from the table's own macro, so a new status code is covered without an edit here.
// Values have to be unique: a lookup by value can answer just one of two rows that share it, and
// the name check would fail for the other.
TEST(StatusTable, EveryRowReadsBackByItsValueInCAndCpp) {
    struct Row {
        const char* name;
        const char* constantName;
        uint16_t value;
        unsigned constant;
        const char* text;
    };
// The # operator takes the constant's spelling, while the bare use expands to its number. One row
// thus carries both the text "XTR_STATUS_..." and the value to compare with the table's.
#define XTR_TEST_ROW(name, constant, value, text) {#name, #constant, value, constant, text},
    const Row rows[] = {XTR_STATUS_CODES(XTR_TEST_ROW)};
#undef XTR_TEST_ROW
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A text of five characters or fewer is taken as missing or a placeholder.
        EXPECT_GT(std::string(r.text).size(), 5u);
        EXPECT_STREQ(XtrStatusText(r.value), r.text);
        EXPECT_STREQ(StatusText(r.value), r.text);
        EXPECT_STREQ(XtrStatusName(r.value), r.name);
        EXPECT_STREQ(StatusTextFromC(r.value), r.text);
        EXPECT_STREQ(StatusNameFromC(r.value), r.name);
        EXPECT_EQ(r.constant, r.value);
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // prefix test.
        EXPECT_EQ(std::string(r.constantName).rfind("XTR_STATUS_", 0), 0u) << r.constantName;
    }
    // The C constants as a C caller sees them, through xtrb5152.h alone.
    EXPECT_EQ(StatusConstantsFromC(), 1);
}

// Codes without a row still get an answer. Those with high byte 0xA4 carry a pass count in the low
// byte and read as warming, except 0xA464, which has a meaning of its own; its neighbours 0xA463
// and 0xA465 pin that exception down. For an unknown code the text is a fixed string but the name
// is null, so a caller must test the name before using it.
TEST(StatusTable, CodesThatAreNotRows) {
    struct Case {
        uint16_t code;
        const char* text;
        const char* name;  // null: not in the table
    };
    const Case cases[] = {
        {0xA401, "the lamp is still warming up", "Warming"},  // pass counts read as warming
        {0xA463, "the lamp is still warming up", "Warming"},
        {0xA465, "the lamp is still warming up", "Warming"},
        {0xA4FF, "the lamp is still warming up", "Warming"},
        {0xA464, "the scanner has just been initialized", "Initialized"},
        {0x9B00, "unknown status", nullptr},
        {0x0001, "unknown status", nullptr},
        {0xFFFF, "unknown status", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(XtrStatusText(c.code), c.text);
        // The C build must give the same fallback text, not just the same rows.
        EXPECT_STREQ(StatusTextFromC(c.code), c.text);
        if (c.name == nullptr) {
            EXPECT_EQ(XtrStatusName(c.code), nullptr);
        } else {
            EXPECT_STREQ(XtrStatusName(c.code), c.name);
        }
    }
}

// The families a front end asks about: a lamp still warming (the pass count
// in the low byte; 0xA464, "just initialized", is not), and SetLamp asking
// to be called again (both).
TEST(StatusTable, WarmingFamilyHelpers) {
    // The two answers are separate because they part at 0xA464: the lamp no longer counts as
    // warming, but SetLamp still wants another call.
    struct Case {
        uint16_t code;
        int warming, callAgain;
    };
    // 0xA3FF and 0xA500 lie directly outside the 0xA400 to 0xA4FF range, so a comparison that is
    // off by one at either end fails here.
    const Case cases[] = {
        {XtrStatus_Warming, 1, 1}, {0xA401, 1, 1}, {0xA4FF, 1, 1}, {XtrStatus_Initialized, 0, 1},
        {XtrStatus_Ok, 0, 0},      {0xA3FF, 0, 0}, {0xA500, 0, 0}, {XtrStatus_DetectReflective, 0, 0},
    };
    for (const Case& c : cases) {
        // The helpers are held to exactly 0 or 1, so returning some other non-zero value for true
        // would fail.
        EXPECT_EQ(XtrStatusIsWarming(c.code), c.warming) << std::hex << c.code;
        EXPECT_EQ(XtrStatusCallSetLampAgain(c.code), c.callAgain) << std::hex << c.code;
    }
    // A pass count of 0x33 has no row of its own and takes the name of the warming row, while
    // 0xA464 keeps its own name although it shares the high byte.
    EXPECT_STREQ(XtrStatusName(0xA433), "Warming");
    EXPECT_STREQ(XtrStatusName(XtrStatus_Initialized), "Initialized");
}

}  // namespace
}  // namespace xtr::test
