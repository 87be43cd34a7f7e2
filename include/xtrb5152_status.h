/*
 * xtrb5152_status.h: every status code the library stores, with a name and
 * a sentence. Header only, C and C++.
 *
 * XTR_STATUS_CODES(X) expands X(NAME, VALUE, "sentence") once per code. The
 * library builds its own constants from it; a front end calls
 * XtrStatusText(code) for the sentence to show, or XtrStatusName(code).
 *
 * The high byte is the family: 0x01 device open and bring-up, 0x6B
 * transparency unit absent, 0x96 motor or scan running, 0x97 request does not
 * fit, 0x9B a failing step (each step its own code), 0xA4 lamp warming (the
 * low byte counts the passes), 0xA6/0xA7 lamp detection outcome, 0xB2 lamp
 * dark, 0xB3 carriage stuck at home, 0xEE library guards, 0xFA reader thread.
 * A few 0x9B codes serve two sequences; their sentences name both.
 */
#ifndef XTRB5152_STATUS_H
#define XTRB5152_STATUS_H

#include <stdint.h>

/* clang-format off */
#define XTR_STATUS_CODES(X) \
    X(Ok,                      0x0000, "no error") \
    X(OpenFailed,              0x0101, "the device cannot be opened or is not a supported scanner") \
    X(BringUpPowerOn,          0x0105, "the scanner did not power up") \
    X(BringUpReadLamp,         0x010D, "the scanner's lamp state cannot be read") \
    X(NoFilmUnit,              0x6B01, "the transparency unit is not connected") \
    X(MotorRunning,            0x9601, "the carriage motor is still running") \
    X(ScanRunning,             0x9602, "a scan is already running") \
    X(CalibrateDuringScan,     0x9603, "a calibration cannot run while a scan runs; stop the scan first") \
    X(ParametersDuringScan,    0x9604, "the scan parameters and tone curves cannot change while a scan runs; stop the scan first") \
    X(DirectDuringScan,        0x9605, "the carriage and lamps cannot be commanded directly while a scan runs") \
    X(ScannerBusy,             0x9606, "scanner busy: another process is scanning with it") \
    X(RequestMisfit,           0x9701, "the scan area lies outside the source's area, or the read length is not whole lines") \
    X(WindowTooSmall,          0x9702, "the scan area is too small (at least 64/4800 inch each way)") \
    X(PositiveWindow,          0x9703, "the film area lies outside the transparency unit's area") \
    X(PositiveTop,             0x9704, "the film area starts too close to the top") \
    X(WindowTooLarge,          0x9705, "the scan window is too large at 75 dpi") \
    X(InfraredDepth,           0x9706, "infrared scans are 8-bit grey only") \
    X(BitDepth,                0x9707, "the bits per pixel must be 1, 8, 16, 24 or 48") \
    X(NoScanParameters,        0x9708, "no scan parameters have been accepted; call SetScanParameter first") \
    X(BringUpReadControl,      0x9B01, "reading the scanner's control register failed during bring-up") \
    X(BringUpMotorWait,        0x9B02, "the carriage motor did not stop during bring-up") \
    X(BringUpMarkControl,      0x9B03, "marking the scanner as brought up failed") \
    X(BringUpInitSettings,     0x9B04, "the profile has no [Init] section") \
    X(BringUpMotorOutputs,     0x9B06, "setting the motor outputs failed during bring-up") \
    X(BringUpAfeInitial,       0x9B07, "writing the analog front end's initial registers failed") \
    X(BringUpReadAll,          0x9B08, "reading back the scanner's registers failed during bring-up") \
    X(BringUpBuffers,          0x9B09, "the gamma tables could not be allocated") \
    X(BringUpScanMode,         0x9B0A, "selecting the first scan mode failed during bring-up") \
    X(BringUpLampTimer,        0x9B0B, "restoring the lamp timer failed during bring-up") \
    X(BringUpOutputA,          0x9B0C, "clearing output line A failed during bring-up") \
    X(BringUpProfileLimits,    0x9B0D, "the profile sets a size or position beyond the device's limits") \
    X(DarkGoHome,              0x9B0E, "the lamp gives no light and the carriage could not go home") \
    X(InitFilmSense,           0x9B13, "reading the transparency unit's sense line failed during initialization") \
    X(InitOutputAOnOrTestLamp, 0x9B14, "switching output line A on failed during initialization, or the self-test could not select the lamp") \
    X(InitOutputBOffOrTestTimer, 0x9B15, "switching output line B off failed during initialization, or the self-test could not set the lamp timer") \
    X(InitFilmHomeSense,       0x9B16, "reading the home sensor failed during initialization") \
    X(InitFilmWaitHome,        0x9B17, "the carriage did not reach home during initialization") \
    X(InitOutputAOff,          0x9B18, "switching output line A off failed during initialization") \
    X(InitOutputBOn,           0x9B19, "switching output line B on failed during initialization") \
    X(InitFeedBit,             0x9B1A, "preparing the move to the start strip failed") \
    X(ReflectiveStartOrBack,   0x9B1B, "moving to the start strip failed, or the carriage could not return from the white reference after the warm-up") \
    X(InitMoveWait,            0x9B1C, "the carriage did not stop at the start strip") \
    X(InitSearchGains,         0x9B1E, "setting the start-position search's AFE gains failed") \
    X(InitSearchOffsets,       0x9B1F, "setting the start-position search's AFE offsets failed") \
    X(InitSearchFeedBit,       0x9B22, "preparing the start-position search scan failed") \
    X(InitReadPosition,        0x9B27, "reading the carriage position failed after the search") \
    X(InitHomeSense,           0x9B28, "reading the home sensor failed after the search") \
    X(InitGoHome,              0x9B29, "the carriage did not return home after the search") \
    X(InitMotorWait,           0x9B2A, "the carriage motor did not stop after the search") \
    X(FilmSenseFirst,          0x9B2B, "reading the transparency unit's sense line failed") \
    X(FilmSenseLater,          0x9B2C, "the transparency unit's sense line cannot be read or does not settle") \
    X(SetLampReadStatus,       0x9B2D, "reading the scanner's status failed before switching the lamp") \
    X(DetectLampState,         0x9B2E, "the lamp detection could not read the lamp state") \
    X(DetectScanMode,          0x9B2F, "the lamp detection could not select its scan mode") \
    X(DetectMove,              0x9B30, "the lamp detection could not move the carriage to its strip") \
    X(DetectAfe,               0x9B31, "the lamp detection could not set the AFE") \
    X(DetectShadingOff,        0x9B32, "the lamp detection could not switch shading off") \
    X(DetectMotorWait,         0x9B33, "the carriage motor did not stop before the lamp detection scan") \
    X(DetectStart,             0x9B34, "the lamp detection scan did not start") \
    X(DetectRead,              0x9B35, "the lamp detection scan delivered too few lines") \
    X(DetectEnd,               0x9B36, "the lamp detection scan did not end") \
    X(DetectSelectFilm,        0x9B37, "the film lamp could not be selected after the lamp detection") \
    X(DetectSelectReflective,  0x9B38, "the reflective lamp could not be selected after the lamp detection") \
    X(LampReadSelect,          0x9B3A, "reading the lamp selection failed") \
    X(LampReadStatus,          0x9B3B, "reading the lamp's lit state failed") \
    X(ClearWarmFlag,           0x9B3C, "clearing the warmed-up flag failed") \
    X(SetWarmFlag,             0x9B3D, "setting the warmed-up flag failed") \
    X(LitLampState,            0x9B3E, "reading the lit lamp failed during the warm-up") \
    X(NewRequestLampState,     0x9B3F, "reading the lit lamp failed before switching it on") \
    X(SwitchSelect,            0x9B40, "no such lamp, or it could not be switched on") \
    X(SwitchFilmSense,         0x9B41, "reading the transparency unit's sense line failed while switching the film lamp") \
    X(SwitchGains,             0x9B42, "setting the warm-up's AFE gains failed") \
    X(FirstPassFilm,           0x9B43, "the carriage could not move over the film light for the warm-up") \
    X(FirstPassReflective,     0x9B44, "the carriage could not move over the white reference for the warm-up") \
    X(SampleOffsets,           0x9B45, "setting the warm-up sample's AFE offsets failed") \
    X(SampleGains,             0x9B46, "setting the warm-up sample's AFE gains failed") \
    X(SampleShadingOff,        0x9B47, "switching shading off for the warm-up sample failed") \
    X(SampleMotorWait,         0x9B48, "the carriage motor did not stop before the warm-up sample") \
    X(SampleStart,             0x9B49, "the warm-up sample scan did not start") \
    X(SampleRead,              0x9B4A, "the warm-up sample scan delivered no line") \
    X(SampleEnd,               0x9B4B, "the warm-up sample scan did not end") \
    X(CountedFilmHome,         0x9B4D, "the carriage could not go home after a counted film lamp warm-up") \
    X(CountedReflectiveBack,   0x9B4E, "the carriage could not return after a counted reflective lamp warm-up") \
    X(WarmReflectiveBack,      0x9B54, "the carriage could not return from the white reference after the warm-up") \
    X(CalibrateFeedBit,        0x9B57, "preparing the calibration failed") \
    X(CalibrateReflectiveOutputA, 0x9B58, "setting output line A for the reflective calibration failed") \
    X(CalibrateReflectiveHome, 0x9B59, "the carriage did not go home for the reflective calibration") \
    X(CalibrateReflectiveMove, 0x9B5A, "the carriage did not move to the white sheet") \
    X(CalibrateReflectiveMode, 0x9B5B, "selecting the reflective calibration's scan mode failed") \
    X(CalibrateFilmMode,       0x9B5F, "selecting the film calibration's scan mode failed") \
    X(CalibrateFilmLamp,       0x9B60, "switching the film lamp on for calibration failed") \
    X(CalibrateFilmOutputs,    0x9B61, "setting the output lines for the film calibration failed") \
    X(CalibrateFilmHome,       0x9B62, "the carriage did not go home for the film calibration") \
    X(CalibrateFilmMove,       0x9B63, "the carriage did not move to the film light") \
    X(CalibrateInfraredMode,   0x9B64, "selecting the infrared calibration's scan mode failed") \
    X(CalibrateInfraredLamp,   0x9B65, "switching the infrared lamp on for calibration failed") \
    X(CalibrateInfraredOutputs, 0x9B66, "setting the output lines for the infrared calibration failed") \
    X(CalibrateInfraredHome,   0x9B67, "the carriage did not go home for the infrared calibration") \
    X(CalibrateInfraredMove,   0x9B68, "the carriage did not move to the film light for the infrared calibration") \
    X(CalibrateOtherMode,      0x9B69, "selecting the calibration's scan mode failed") \
    X(CalibrateAfe,            0x9B6C, "the AFE offset and gain calibration failed") \
    X(CalibrateWhiteLamp,      0x9B6E, "switching the lamp on for white shading failed") \
    X(CalibrateWhiteOutputA,   0x9B6F, "setting output line A for white shading failed") \
    X(CalibrateWhiteShading,   0x9B70, "the white shading calibration failed") \
    X(CalibrateReflectiveDarkLampOff, 0x9B71, "switching the lamp off for reflective dark shading failed") \
    X(CalibrateReflectiveDark, 0x9B72, "the reflective dark shading calibration failed") \
    X(CalibrateReflectiveDarkLampOn, 0x9B73, "switching the lamp on again after reflective dark shading failed") \
    X(CalibrateFilmDark,       0x9B75, "the film dark shading calibration failed") \
    X(CalibrateFilmDarkLampOn, 0x9B76, "switching the film lamp on after dark shading failed") \
    X(CalibrateInfraredDarkLampOff, 0x9B77, "switching the lamp off for infrared dark shading failed") \
    X(CalibrateInfraredDark,   0x9B78, "the infrared dark shading calibration failed") \
    X(CalibrateInfraredDarkLampOn, 0x9B79, "switching the infrared lamp on after dark shading failed") \
    X(CalibrateOtherDarkLampOff, 0x9B7A, "switching the lamp off for dark shading failed") \
    X(CalibrateOtherDark,      0x9B7B, "the dark shading calibration failed") \
    X(CalibrateOtherDarkLampOn, 0x9B7C, "switching the lamp on after dark shading failed") \
    X(CalibrateWriteBack01,    0x9B7D, "restoring the scan control register after calibration failed") \
    X(CalibrateWriteBack02,    0x9B7E, "restoring the motor control register after calibration failed") \
    X(CalibrateWriteBack1E,    0x9B7F, "restoring the line select register after calibration failed") \
    X(CalibrateWriteBack9D,    0x9B80, "restoring the table multiplier register after calibration failed") \
    X(StartScan,               0x9B81, "the scan did not start; its calibration may be missing") \
    X(ReadScan,                0x9B82, "the scanner delivered fewer lines than asked for") \
    X(StopNoLines,             0x9B83, "stopping the scan failed before any line was read") \
    X(StopLinesExpected,       0x9B84, "stopping the scan failed with lines still expected") \
    X(FeedClock,               0x9B85, "the feed self-test could not set the system clock") \
    X(FeedMoveBit4,            0x9B86, "the feed self-test could not set the scan motor") \
    X(FeedMoveBit3,            0x9B87, "the feed self-test could not set the motor run bit") \
    X(FeedCurrent67,           0x9B88, "the feed self-test could not set the scan step type") \
    X(FeedStepType,            0x9B89, "the feed self-test could not set the move step type") \
    X(FeedCurrent80,           0x9B8A, "the feed self-test could not set the motor current") \
    X(FeedLength,              0x9B8B, "the feed self-test could not set the feed length") \
    X(FeedControl06,           0x9B8C, "the feed self-test could not set the bring-up mark") \
    X(FeedMoveBit6,            0x9B8D, "the feed self-test could not set the motor control") \
    X(FeedClockDivisor,        0x9B8E, "the feed self-test could not set the clock divisor") \
    X(ButtonRead,              0x9B97, "the button lines cannot be read") \
    X(LineSelectHigh,          0x9B98, "programming the high-resolution flag failed (2400 dpi and above)") \
    X(LineSelectLow,           0x9B99, "programming the high-resolution flag failed (below 2400 dpi)") \
    X(ModeReflective,          0x9B9A, "selecting the reflective scan mode failed") \
    X(ModeFilm,                0x9B9B, "selecting the film scan mode failed") \
    X(ModeInfrared,            0x9B9C, "selecting the infrared scan mode failed") \
    X(DirectScan,              0x9B9D, "switching shading off for an uncorrected scan failed") \
    X(CalibrationSet,          0x9B9E, "the scan's calibration set could not be chosen") \
    X(Gamma,                   0x9B9F, "the gamma curve cannot be converted for the scanner") \
    X(InitGoHomeFirst,         0x9BA2, "the carriage could not be sent home during initialization") \
    X(InitTestMove,            0x9BA5, "the carriage test move failed during initialization") \
    X(InitOutputsOrHomeSense,  0x9BA6, "setting output line A or reading the home sensor failed during initialization") \
    X(InitOutputB,             0x9BA7, "setting output line B failed during initialization") \
    X(StartMotion,             0x9BA8, "the scan did not start: the carriage motor could not be prepared for the source") \
    X(StartSearchMotor,        0x9BA9, "the start-position search scan could not set the motor control") \
    X(StartMode,               0x9BAA, "the scan did not start: its scan mode, lamp, step type or line select could not be set") \
    X(StartPosition,           0x9BAB, "the scan did not start: the carriage could not be brought to the window's first line") \
    X(StartGamma,              0x9BAC, "the scan did not start: the tone curves could not be sent") \
    X(StartShadingOff,         0x9BAD, "the scan did not start: shading could not be switched off") \
    X(StartTiming,             0x9BAE, "the scan did not start: the sensor timing registers could not be written") \
    X(StartLineTooLong,        0x9BAF, "the scan did not start: a line of the window does not fit the image buffer") \
    X(StartRegisters,          0x9BB0, "the scan did not start: the window, motor or buffer registers could not be set") \
    X(StartCommand,            0x9BB1, "the scan did not start: the start command failed") \
    X(StartConversion,         0x9BB2, "the scan did not start: no memory for the 75-dpi conversion") \
    X(HomeOutputB,             0x9BB4, "switching output line B off before homing failed") \
    X(HomeOutputA,             0x9BB5, "switching output line A on before homing failed") \
    X(HomeSense,               0x9BB6, "reading the home sensor failed before the warm-up") \
    X(HomeMove,                0x9BB7, "the carriage could not move before homing") \
    X(HomeGoHome,              0x9BB8, "the carriage did not reach home before the warm-up") \
    X(NormalOutputA,           0x9BB9, "switching output line A off after homing failed") \
    X(NormalOutputB,           0x9BBA, "switching output line B on after homing failed") \
    X(NormalLineA,             0x9BBB, "clearing output line A's second bit after homing failed") \
    X(NormalSense,             0x9BBC, "reading the home sensor failed after homing") \
    X(NormalGoHome,            0x9BBD, "the carriage did not reach home for the lamp switch") \
    X(GoHomeOrSampleMode,      0x9BC8, "the carriage could not be sent home, or the warm-up sample's scan mode could not be selected") \
    X(WaitHome,                0x9BC9, "the carriage did not reach home") \
    X(SearchScanMode,          0x9BCA, "selecting the start-position search's scan mode failed") \
    X(SearchShadingOff,        0x9BCB, "switching shading off for the start-position search failed") \
    X(SearchMotorBit,          0x9BCC, "preparing the motor for the start-position search failed") \
    X(SearchStart,             0x9BCD, "the start-position search scan did not start") \
    X(SearchReadOrHomeSense,   0x9BCE, "the start-position search read no image, or the home sensor could not be read") \
    X(SearchEnd,               0x9BCF, "the start-position search scan did not end") \
    X(SearchShadingOn,         0x9BD0, "switching shading on again after the start-position search failed") \
    X(DetectOutputA,           0x9BD2, "the lamp detection could not set output line A") \
    X(CarriageOutputA,         0x9BD3, "the carriage test could not set output line A") \
    X(CarriageOutputB,         0x9BD4, "the carriage test could not set output line B") \
    X(CarriageForward,         0x9BD5, "the carriage test could not move forward") \
    X(CarriageBackward,        0x9BD6, "the carriage test could not move back") \
    X(CarriageBackwardWait,    0x9BD7, "the carriage did not stop after the test's move back") \
    X(CarriageLineA,           0x9BD8, "the carriage test could not clear output line A's second bit") \
    X(CarriageForwardWait,     0x9BD9, "the carriage did not stop after the test's forward move") \
    X(SearchFailed,            0x9BDA, "the start position was not found (twice)") \
    X(CalibrationNotStored,    0x9BDB, "the calibration could not be stored: its cache file cannot be written") \
    X(Warming,                 0xA400, "the lamp is still warming up") \
    X(Initialized,             0xA464, "the scanner has just been initialized") \
    X(DetectReflective,        0xA600, "the reflective lamp is selected") \
    X(DetectFilm,              0xA700, "the film lamp is selected") \
    X(FilmLampDark,            0xB200, "the film lamp gives no light") \
    X(ReflectiveLampDark,      0xB201, "the reflective lamp gives no light") \
    X(StuckAtHome,             0xB301, "the carriage does not leave its home position") \
    X(CarriageStillHome,       0xB302, "the carriage test found the carriage still at home") \
    X(NullPointer,             0xEE01, "a required buffer was missing") \
    X(NotAvailable,            0xEE02, "this library build does not offer the operation") \
    X(NotFound,                0xEE03, "no scanner is open") \
    X(Internal,                0xEE04, "the library caught an internal failure") \
    X(ReaderStop,              0xFA01, "no calibration exists for this lamp, or the image reader did not stop") \
    X(ReaderStart,             0xFA02, "the image reader thread did not start")
/* clang-format on */

/* Every code of the table by its name: XtrStatus_OpenFailed, ... */
enum XtrStatusCode {
#define XTR_STATUS_ENUM_ENTRY(name, value, text) XtrStatus_##name = value,
    XTR_STATUS_CODES(XTR_STATUS_ENUM_ENTRY)
#undef XTR_STATUS_ENUM_ENTRY
    XtrStatus_End_ = 0xFFFF
};

#ifdef __cplusplus
extern "C" {
#endif

/* True for a lamp still warming, 0xA400..0xA4FF but 0xA464 (the low byte
 * counts the passes). */
static inline int XtrStatusIsWarming(uint16_t code) {
    return (code >> 8) == 0xA4 && code != XtrStatus_Initialized;
}

/* True when SetLamp asks to be called again: the lamp is warming, or the
 * scanner has just been initialized (0xA464). */
static inline int XtrStatusCallSetLampAgain(uint16_t code) {
    return (code >> 8) == 0xA4;
}

/* The sentence for `code`; 0xA401..0xA4FF (warming, with a pass count) read
 * as 0xA400. Unknown codes get "unknown status". Never null. */
static inline const char* XtrStatusText(uint16_t code) {
    if (XtrStatusIsWarming(code)) code = XtrStatus_Warming;
    switch (code) {
#define XTR_STATUS_TEXT_CASE(name, value, text) \
    case value:                                  \
        return text;
        XTR_STATUS_CODES(XTR_STATUS_TEXT_CASE)
#undef XTR_STATUS_TEXT_CASE
    default:
        return "unknown status";
    }
}

/* The table's name for `code` ("Warming" for every 0xA4nn but 0xA464), or
 * null for a code the table does not hold. */
static inline const char* XtrStatusName(uint16_t code) {
    if (XtrStatusIsWarming(code)) code = XtrStatus_Warming;
    switch (code) {
#define XTR_STATUS_NAME_CASE(name, value, text) \
    case value:                                  \
        return #name;
        XTR_STATUS_CODES(XTR_STATUS_NAME_CASE)
#undef XTR_STATUS_NAME_CASE
    default:
        return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif /* XTRB5152_STATUS_H */
