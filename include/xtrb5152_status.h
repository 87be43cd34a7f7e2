/*
 * xtrb5152_status.h: every status code the library stores, with a name and
 * a sentence. Header only, C and C++.
 *
 * XTR_STATUS_CODES(X) expands X(Name, XTR_STATUS_NAME, VALUE, "sentence")
 * once per code: the table's name (what XtrStatusName answers), the C
 * constant callers compare with, the value and the sentence. Both names of
 * every code are constants of enum XtrStatusCode below, made from the table;
 * the library builds its own constants from it too. A front end calls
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
    X(Ok,                         XTR_STATUS_OK,                               0x0000, "no error") \
    X(OpenFailed,                 XTR_STATUS_OPEN_FAILED,                      0x0101, "the device cannot be opened or is not a supported scanner") \
    X(BringUpPowerOn,             XTR_STATUS_POWER_ON_FAILED,                  0x0105, "the scanner did not power up") \
    X(BringUpReadLamp,            XTR_STATUS_LAMP_READ_FAILED,                 0x010D, "the scanner's lamp state cannot be read") \
    X(NoFilmUnit,                 XTR_STATUS_NO_TPU,                           0x6B01, "the transparency unit is not connected") \
    X(MotorRunning,               XTR_STATUS_MOTOR_RUNNING,                    0x9601, "the carriage motor is still running") \
    X(ScanRunning,                XTR_STATUS_SCAN_RUNNING,                     0x9602, "a scan is already running") \
    X(CalibrateDuringScan,        XTR_STATUS_CALIBRATE_DURING_SCAN,            0x9603, "a calibration cannot run while a scan runs; stop the scan first") \
    X(ParametersDuringScan,       XTR_STATUS_PARAMETERS_DURING_SCAN,           0x9604, "the scan parameters and tone curves cannot change while a scan runs; stop the scan first") \
    X(DirectDuringScan,           XTR_STATUS_DIRECT_DURING_SCAN,               0x9605, "the carriage and lamps cannot be commanded directly while a scan runs") \
    X(ScannerBusy,                XTR_STATUS_SCANNER_BUSY,                     0x9606, "scanner busy: another process is scanning with it") \
    X(RequestMisfit,              XTR_STATUS_REQUEST_MISFIT,                   0x9701, "the scan area lies outside the source's area, or the read length is not whole lines") \
    X(WindowTooSmall,             XTR_STATUS_WINDOW_TOO_SMALL,                 0x9702, "the scan area is too small (at least 64/4800 inch each way)") \
    X(PositiveWindow,             XTR_STATUS_POSITIVE_WINDOW,                  0x9703, "the film area lies outside the transparency unit's area") \
    X(PositiveTop,                XTR_STATUS_POSITIVE_TOP,                     0x9704, "the film area starts too close to the top") \
    X(WindowTooLarge,             XTR_STATUS_WINDOW_TOO_LARGE,                 0x9705, "the scan window is too large at 75 dpi") \
    X(InfraredDepth,              XTR_STATUS_INFRARED_DEPTH,                   0x9706, "infrared scans are 8-bit grey only") \
    X(BitDepth,                   XTR_STATUS_BIT_DEPTH,                        0x9707, "the bits per pixel must be 1, 8, 16, 24 or 48") \
    X(NoScanParameters,           XTR_STATUS_NO_SCAN_PARAMETERS,               0x9708, "no scan parameters have been accepted; call SetScanParameter first") \
    X(BringUpReadControl,         XTR_STATUS_BRING_UP_READ_CONTROL,            0x9B01, "reading the scanner's control register failed during bring-up") \
    X(BringUpMotorWait,           XTR_STATUS_BRING_UP_MOTOR_WAIT,              0x9B02, "the carriage motor did not stop during bring-up") \
    X(BringUpMarkControl,         XTR_STATUS_BRING_UP_MARK_CONTROL,            0x9B03, "marking the scanner as brought up failed") \
    X(BringUpInitSettings,        XTR_STATUS_PROFILE_NO_INIT,                  0x9B04, "the profile has no [Init] section") \
    X(BringUpMotorOutputs,        XTR_STATUS_BRING_UP_MOTOR_OUTPUTS,           0x9B06, "setting the motor outputs failed during bring-up") \
    X(BringUpAfeInitial,          XTR_STATUS_BRING_UP_AFE_INITIAL,             0x9B07, "writing the analog front end's initial registers failed") \
    X(BringUpReadAll,             XTR_STATUS_BRING_UP_READ_ALL,                0x9B08, "reading back the scanner's registers failed during bring-up") \
    X(BringUpBuffers,             XTR_STATUS_BRING_UP_BUFFERS,                 0x9B09, "the gamma tables could not be allocated") \
    X(BringUpScanMode,            XTR_STATUS_BRING_UP_SCAN_MODE,               0x9B0A, "selecting the first scan mode failed during bring-up") \
    X(BringUpLampTimer,           XTR_STATUS_BRING_UP_LAMP_TIMER,              0x9B0B, "restoring the lamp timer failed during bring-up") \
    X(BringUpOutputA,             XTR_STATUS_BRING_UP_OUTPUT_A,                0x9B0C, "clearing output line A failed during bring-up") \
    X(BringUpProfileLimits,       XTR_STATUS_PROFILE_LIMITS,                   0x9B0D, "the profile sets a size or position beyond the device's limits") \
    X(DarkGoHome,                 XTR_STATUS_DARK_GO_HOME,                     0x9B0E, "the lamp gives no light and the carriage could not go home") \
    X(InitFilmSense,              XTR_STATUS_INIT_FILM_SENSE,                  0x9B13, "reading the transparency unit's sense line failed during initialization") \
    X(InitOutputAOnOrTestLamp,    XTR_STATUS_INIT_OUTPUT_A_ON_OR_TEST_LAMP,    0x9B14, "switching output line A on failed during initialization, or the self-test could not select the lamp") \
    X(InitOutputBOffOrTestTimer,  XTR_STATUS_INIT_OUTPUT_B_OFF_OR_TEST_TIMER,  0x9B15, "switching output line B off failed during initialization, or the self-test could not set the lamp timer") \
    X(InitFilmHomeSense,          XTR_STATUS_INIT_FILM_HOME_SENSE,             0x9B16, "reading the home sensor failed during initialization") \
    X(InitFilmWaitHome,           XTR_STATUS_INIT_FILM_WAIT_HOME,              0x9B17, "the carriage did not reach home during initialization") \
    X(InitOutputAOff,             XTR_STATUS_INIT_OUTPUT_A_OFF,                0x9B18, "switching output line A off failed during initialization") \
    X(InitOutputBOn,              XTR_STATUS_INIT_OUTPUT_B_ON,                 0x9B19, "switching output line B on failed during initialization") \
    X(InitFeedBit,                XTR_STATUS_INIT_FEED_BIT,                    0x9B1A, "preparing the move to the start strip failed") \
    X(ReflectiveStartOrBack,      XTR_STATUS_REFLECTIVE_START_OR_BACK,         0x9B1B, "moving to the start strip failed, or the carriage could not return from the white reference after the warm-up") \
    X(InitMoveWait,               XTR_STATUS_INIT_MOVE_WAIT,                   0x9B1C, "the carriage did not stop at the start strip") \
    X(InitSearchGains,            XTR_STATUS_INIT_SEARCH_GAINS,                0x9B1E, "setting the start-position search's AFE gains failed") \
    X(InitSearchOffsets,          XTR_STATUS_INIT_SEARCH_OFFSETS,              0x9B1F, "setting the start-position search's AFE offsets failed") \
    X(InitSearchFeedBit,          XTR_STATUS_INIT_SEARCH_FEED_BIT,             0x9B22, "preparing the start-position search scan failed") \
    X(InitReadPosition,           XTR_STATUS_INIT_READ_POSITION,               0x9B27, "reading the carriage position failed after the search") \
    X(InitHomeSense,              XTR_STATUS_INIT_HOME_SENSE,                  0x9B28, "reading the home sensor failed after the search") \
    X(InitGoHome,                 XTR_STATUS_INIT_GO_HOME,                     0x9B29, "the carriage did not return home after the search") \
    X(InitMotorWait,              XTR_STATUS_INIT_MOTOR_WAIT,                  0x9B2A, "the carriage motor did not stop after the search") \
    X(FilmSenseFirst,             XTR_STATUS_FILM_SENSE_FIRST,                 0x9B2B, "reading the transparency unit's sense line failed") \
    X(FilmSenseLater,             XTR_STATUS_FILM_SENSE_LATER,                 0x9B2C, "the transparency unit's sense line cannot be read or does not settle") \
    X(SetLampReadStatus,          XTR_STATUS_SET_LAMP_READ_STATUS,             0x9B2D, "reading the scanner's status failed before switching the lamp") \
    X(DetectLampState,            XTR_STATUS_DETECT_LAMP_STATE,                0x9B2E, "the lamp detection could not read the lamp state") \
    X(DetectScanMode,             XTR_STATUS_DETECT_SCAN_MODE,                 0x9B2F, "the lamp detection could not select its scan mode") \
    X(DetectMove,                 XTR_STATUS_DETECT_MOVE,                      0x9B30, "the lamp detection could not move the carriage to its strip") \
    X(DetectAfe,                  XTR_STATUS_DETECT_AFE,                       0x9B31, "the lamp detection could not set the AFE") \
    X(DetectShadingOff,           XTR_STATUS_DETECT_SHADING_OFF,               0x9B32, "the lamp detection could not switch shading off") \
    X(DetectMotorWait,            XTR_STATUS_DETECT_MOTOR_WAIT,                0x9B33, "the carriage motor did not stop before the lamp detection scan") \
    X(DetectStart,                XTR_STATUS_DETECT_START,                     0x9B34, "the lamp detection scan did not start") \
    X(DetectRead,                 XTR_STATUS_DETECT_READ,                      0x9B35, "the lamp detection scan delivered too few lines") \
    X(DetectEnd,                  XTR_STATUS_DETECT_END,                       0x9B36, "the lamp detection scan did not end") \
    X(DetectSelectFilm,           XTR_STATUS_DETECT_SELECT_FILM,               0x9B37, "the film lamp could not be selected after the lamp detection") \
    X(DetectSelectReflective,     XTR_STATUS_DETECT_SELECT_REFLECTIVE,         0x9B38, "the reflective lamp could not be selected after the lamp detection") \
    X(LampReadSelect,             XTR_STATUS_LAMP_READ_SELECT,                 0x9B3A, "reading the lamp selection failed") \
    X(LampReadStatus,             XTR_STATUS_LAMP_READ_STATUS,                 0x9B3B, "reading the lamp's lit state failed") \
    X(ClearWarmFlag,              XTR_STATUS_CLEAR_WARM_FLAG,                  0x9B3C, "clearing the warmed-up flag failed") \
    X(SetWarmFlag,                XTR_STATUS_SET_WARM_FLAG,                    0x9B3D, "setting the warmed-up flag failed") \
    X(LitLampState,               XTR_STATUS_LIT_LAMP_STATE,                   0x9B3E, "reading the lit lamp failed during the warm-up") \
    X(NewRequestLampState,        XTR_STATUS_NEW_REQUEST_LAMP_STATE,           0x9B3F, "reading the lit lamp failed before switching it on") \
    X(SwitchSelect,               XTR_STATUS_SWITCH_SELECT,                    0x9B40, "no such lamp, or it could not be switched on") \
    X(SwitchFilmSense,            XTR_STATUS_SWITCH_FILM_SENSE,                0x9B41, "reading the transparency unit's sense line failed while switching the film lamp") \
    X(SwitchGains,                XTR_STATUS_SWITCH_GAINS,                     0x9B42, "setting the warm-up's AFE gains failed") \
    X(FirstPassFilm,              XTR_STATUS_FIRST_PASS_FILM,                  0x9B43, "the carriage could not move over the film light for the warm-up") \
    X(FirstPassReflective,        XTR_STATUS_FIRST_PASS_REFLECTIVE,            0x9B44, "the carriage could not move over the white reference for the warm-up") \
    X(SampleOffsets,              XTR_STATUS_SAMPLE_OFFSETS,                   0x9B45, "setting the warm-up sample's AFE offsets failed") \
    X(SampleGains,                XTR_STATUS_SAMPLE_GAINS,                     0x9B46, "setting the warm-up sample's AFE gains failed") \
    X(SampleShadingOff,           XTR_STATUS_SAMPLE_SHADING_OFF,               0x9B47, "switching shading off for the warm-up sample failed") \
    X(SampleMotorWait,            XTR_STATUS_SAMPLE_MOTOR_WAIT,                0x9B48, "the carriage motor did not stop before the warm-up sample") \
    X(SampleStart,                XTR_STATUS_SAMPLE_START,                     0x9B49, "the warm-up sample scan did not start") \
    X(SampleRead,                 XTR_STATUS_SAMPLE_READ,                      0x9B4A, "the warm-up sample scan delivered no line") \
    X(SampleEnd,                  XTR_STATUS_SAMPLE_END,                       0x9B4B, "the warm-up sample scan did not end") \
    X(CountedFilmHome,            XTR_STATUS_COUNTED_FILM_HOME,                0x9B4D, "the carriage could not go home after a counted film lamp warm-up") \
    X(CountedReflectiveBack,      XTR_STATUS_COUNTED_REFLECTIVE_BACK,          0x9B4E, "the carriage could not return after a counted reflective lamp warm-up") \
    X(WarmReflectiveBack,         XTR_STATUS_WARM_REFLECTIVE_BACK,             0x9B54, "the carriage could not return from the white reference after the warm-up") \
    X(CalibrateFeedBit,           XTR_STATUS_CALIBRATE_FEED_BIT,               0x9B57, "preparing the calibration failed") \
    X(CalibrateReflectiveOutputA, XTR_STATUS_CALIBRATE_REFLECTIVE_OUTPUT_A,    0x9B58, "setting output line A for the reflective calibration failed") \
    X(CalibrateReflectiveHome,    XTR_STATUS_CALIBRATE_REFLECTIVE_HOME,        0x9B59, "the carriage did not go home for the reflective calibration") \
    X(CalibrateReflectiveMove,    XTR_STATUS_CALIBRATE_REFLECTIVE_MOVE,        0x9B5A, "the carriage did not move to the white sheet") \
    X(CalibrateReflectiveMode,    XTR_STATUS_CALIBRATE_REFLECTIVE_MODE,        0x9B5B, "selecting the reflective calibration's scan mode failed") \
    X(CalibrateFilmMode,          XTR_STATUS_CALIBRATE_FILM_MODE,              0x9B5F, "selecting the film calibration's scan mode failed") \
    X(CalibrateFilmLamp,          XTR_STATUS_CALIBRATE_FILM_LAMP,              0x9B60, "switching the film lamp on for calibration failed") \
    X(CalibrateFilmOutputs,       XTR_STATUS_CALIBRATE_FILM_OUTPUTS,           0x9B61, "setting the output lines for the film calibration failed") \
    X(CalibrateFilmHome,          XTR_STATUS_CALIBRATE_FILM_HOME,              0x9B62, "the carriage did not go home for the film calibration") \
    X(CalibrateFilmMove,          XTR_STATUS_CALIBRATE_FILM_MOVE,              0x9B63, "the carriage did not move to the film light") \
    X(CalibrateInfraredMode,      XTR_STATUS_CALIBRATE_INFRARED_MODE,          0x9B64, "selecting the infrared calibration's scan mode failed") \
    X(CalibrateInfraredLamp,      XTR_STATUS_CALIBRATE_INFRARED_LAMP,          0x9B65, "switching the infrared lamp on for calibration failed") \
    X(CalibrateInfraredOutputs,   XTR_STATUS_CALIBRATE_INFRARED_OUTPUTS,       0x9B66, "setting the output lines for the infrared calibration failed") \
    X(CalibrateInfraredHome,      XTR_STATUS_CALIBRATE_INFRARED_HOME,          0x9B67, "the carriage did not go home for the infrared calibration") \
    X(CalibrateInfraredMove,      XTR_STATUS_CALIBRATE_INFRARED_MOVE,          0x9B68, "the carriage did not move to the film light for the infrared calibration") \
    X(CalibrateOtherMode,         XTR_STATUS_CALIBRATE_OTHER_MODE,             0x9B69, "selecting the calibration's scan mode failed") \
    X(CalibrateAfe,               XTR_STATUS_CALIBRATE_AFE,                    0x9B6C, "the AFE offset and gain calibration failed") \
    X(CalibrateWhiteLamp,         XTR_STATUS_CALIBRATE_WHITE_LAMP,             0x9B6E, "switching the lamp on for white shading failed") \
    X(CalibrateWhiteOutputA,      XTR_STATUS_CALIBRATE_WHITE_OUTPUT_A,         0x9B6F, "setting output line A for white shading failed") \
    X(CalibrateWhiteShading,      XTR_STATUS_CALIBRATE_WHITE_SHADING,          0x9B70, "the white shading calibration failed") \
    X(CalibrateReflectiveDarkLampOff, XTR_STATUS_CALIBRATE_REFLECTIVE_DARK_LAMP_OFF, 0x9B71, "switching the lamp off for reflective dark shading failed") \
    X(CalibrateReflectiveDark,    XTR_STATUS_CALIBRATE_REFLECTIVE_DARK,        0x9B72, "the reflective dark shading calibration failed") \
    X(CalibrateReflectiveDarkLampOn, XTR_STATUS_CALIBRATE_REFLECTIVE_DARK_LAMP_ON, 0x9B73, "switching the lamp on again after reflective dark shading failed") \
    X(CalibrateFilmDark,          XTR_STATUS_CALIBRATE_FILM_DARK,              0x9B75, "the film dark shading calibration failed") \
    X(CalibrateFilmDarkLampOn,    XTR_STATUS_CALIBRATE_FILM_DARK_LAMP_ON,      0x9B76, "switching the film lamp on after dark shading failed") \
    X(CalibrateInfraredDarkLampOff, XTR_STATUS_CALIBRATE_INFRARED_DARK_LAMP_OFF, 0x9B77, "switching the lamp off for infrared dark shading failed") \
    X(CalibrateInfraredDark,      XTR_STATUS_CALIBRATE_INFRARED_DARK,          0x9B78, "the infrared dark shading calibration failed") \
    X(CalibrateInfraredDarkLampOn, XTR_STATUS_CALIBRATE_INFRARED_DARK_LAMP_ON,  0x9B79, "switching the infrared lamp on after dark shading failed") \
    X(CalibrateOtherDarkLampOff,  XTR_STATUS_CALIBRATE_OTHER_DARK_LAMP_OFF,    0x9B7A, "switching the lamp off for dark shading failed") \
    X(CalibrateOtherDark,         XTR_STATUS_CALIBRATE_OTHER_DARK,             0x9B7B, "the dark shading calibration failed") \
    X(CalibrateOtherDarkLampOn,   XTR_STATUS_CALIBRATE_OTHER_DARK_LAMP_ON,     0x9B7C, "switching the lamp on after dark shading failed") \
    X(CalibrateWriteBack01,       XTR_STATUS_CALIBRATE_WRITE_BACK_01,          0x9B7D, "restoring the scan control register after calibration failed") \
    X(CalibrateWriteBack02,       XTR_STATUS_CALIBRATE_WRITE_BACK_02,          0x9B7E, "restoring the motor control register after calibration failed") \
    X(CalibrateWriteBack1E,       XTR_STATUS_CALIBRATE_WRITE_BACK_1E,          0x9B7F, "restoring the line select register after calibration failed") \
    X(CalibrateWriteBack9D,       XTR_STATUS_CALIBRATE_WRITE_BACK_9D,          0x9B80, "restoring the table multiplier register after calibration failed") \
    X(StartScan,                  XTR_STATUS_NO_CALIBRATION,                   0x9B81, "the scan did not start; its calibration may be missing") \
    X(ReadScan,                   XTR_STATUS_READ_SCAN,                        0x9B82, "the scanner delivered fewer lines than asked for") \
    X(StopNoLines,                XTR_STATUS_STOP_NO_LINES,                    0x9B83, "stopping the scan failed before any line was read") \
    X(StopLinesExpected,          XTR_STATUS_STOP_LINES_EXPECTED,              0x9B84, "stopping the scan failed with lines still expected") \
    X(FeedClock,                  XTR_STATUS_FEED_CLOCK,                       0x9B85, "the feed self-test could not set the system clock") \
    X(FeedMoveBit4,               XTR_STATUS_FEED_MOVE_BIT4,                   0x9B86, "the feed self-test could not set the scan motor") \
    X(FeedMoveBit3,               XTR_STATUS_FEED_MOVE_BIT3,                   0x9B87, "the feed self-test could not set the motor run bit") \
    X(FeedCurrent67,              XTR_STATUS_FEED_CURRENT_67,                  0x9B88, "the feed self-test could not set the scan step type") \
    X(FeedStepType,               XTR_STATUS_FEED_STEP_TYPE,                   0x9B89, "the feed self-test could not set the move step type") \
    X(FeedCurrent80,              XTR_STATUS_FEED_CURRENT_80,                  0x9B8A, "the feed self-test could not set the motor current") \
    X(FeedLength,                 XTR_STATUS_FEED_LENGTH,                      0x9B8B, "the feed self-test could not set the feed length") \
    X(FeedControl06,              XTR_STATUS_FEED_CONTROL_06,                  0x9B8C, "the feed self-test could not set the bring-up mark") \
    X(FeedMoveBit6,               XTR_STATUS_FEED_MOVE_BIT6,                   0x9B8D, "the feed self-test could not set the motor control") \
    X(FeedClockDivisor,           XTR_STATUS_FEED_CLOCK_DIVISOR,               0x9B8E, "the feed self-test could not set the clock divisor") \
    X(ButtonRead,                 XTR_STATUS_BUTTON_READ,                      0x9B97, "the button lines cannot be read") \
    X(LineSelectHigh,             XTR_STATUS_LINE_SELECT_HIGH,                 0x9B98, "programming the high-resolution flag failed (2400 dpi and above)") \
    X(LineSelectLow,              XTR_STATUS_LINE_SELECT_LOW,                  0x9B99, "programming the high-resolution flag failed (below 2400 dpi)") \
    X(ModeReflective,             XTR_STATUS_MODE_REFLECTIVE,                  0x9B9A, "selecting the reflective scan mode failed") \
    X(ModeFilm,                   XTR_STATUS_MODE_FILM,                        0x9B9B, "selecting the film scan mode failed") \
    X(ModeInfrared,               XTR_STATUS_MODE_INFRARED,                    0x9B9C, "selecting the infrared scan mode failed") \
    X(DirectScan,                 XTR_STATUS_DIRECT_SCAN,                      0x9B9D, "switching shading off for an uncorrected scan failed") \
    X(CalibrationSet,             XTR_STATUS_CALIBRATION_SET,                  0x9B9E, "the scan's calibration set could not be chosen") \
    X(Gamma,                      XTR_STATUS_GAMMA,                            0x9B9F, "the gamma curve cannot be converted for the scanner") \
    X(InitGoHomeFirst,            XTR_STATUS_INIT_GO_HOME_FIRST,               0x9BA2, "the carriage could not be sent home during initialization") \
    X(InitTestMove,               XTR_STATUS_INIT_TEST_MOVE,                   0x9BA5, "the carriage test move failed during initialization") \
    X(InitOutputsOrHomeSense,     XTR_STATUS_INIT_OUTPUTS_OR_HOME_SENSE,       0x9BA6, "setting output line A or reading the home sensor failed during initialization") \
    X(InitOutputB,                XTR_STATUS_INIT_OUTPUT_B,                    0x9BA7, "setting output line B failed during initialization") \
    X(StartMotion,                XTR_STATUS_START_MOTION,                     0x9BA8, "the scan did not start: the carriage motor could not be prepared for the source") \
    X(StartSearchMotor,           XTR_STATUS_START_SEARCH_MOTOR,               0x9BA9, "the start-position search scan could not set the motor control") \
    X(StartMode,                  XTR_STATUS_START_MODE,                       0x9BAA, "the scan did not start: its scan mode, lamp, step type or line select could not be set") \
    X(StartPosition,              XTR_STATUS_START_POSITION,                   0x9BAB, "the scan did not start: the carriage could not be brought to the window's first line") \
    X(StartGamma,                 XTR_STATUS_START_GAMMA,                      0x9BAC, "the scan did not start: the tone curves could not be sent") \
    X(StartShadingOff,            XTR_STATUS_START_SHADING_OFF,                0x9BAD, "the scan did not start: shading could not be switched off") \
    X(StartTiming,                XTR_STATUS_START_TIMING,                     0x9BAE, "the scan did not start: the sensor timing registers could not be written") \
    X(StartLineTooLong,           XTR_STATUS_START_LINE_TOO_LONG,              0x9BAF, "the scan did not start: a line of the window does not fit the image buffer") \
    X(StartRegisters,             XTR_STATUS_START_REGISTERS,                  0x9BB0, "the scan did not start: the window, motor or buffer registers could not be set") \
    X(StartCommand,               XTR_STATUS_START_COMMAND,                    0x9BB1, "the scan did not start: the start command failed") \
    X(StartConversion,            XTR_STATUS_START_CONVERSION,                 0x9BB2, "the scan did not start: no memory for the 75-dpi conversion") \
    X(HomeOutputB,                XTR_STATUS_HOME_OUTPUT_B,                    0x9BB4, "switching output line B off before homing failed") \
    X(HomeOutputA,                XTR_STATUS_HOME_OUTPUT_A,                    0x9BB5, "switching output line A on before homing failed") \
    X(HomeSense,                  XTR_STATUS_HOME_SENSE,                       0x9BB6, "reading the home sensor failed before the warm-up") \
    X(HomeMove,                   XTR_STATUS_HOME_MOVE,                        0x9BB7, "the carriage could not move before homing") \
    X(HomeGoHome,                 XTR_STATUS_HOME_GO_HOME,                     0x9BB8, "the carriage did not reach home before the warm-up") \
    X(NormalOutputA,              XTR_STATUS_NORMAL_OUTPUT_A,                  0x9BB9, "switching output line A off after homing failed") \
    X(NormalOutputB,              XTR_STATUS_NORMAL_OUTPUT_B,                  0x9BBA, "switching output line B on after homing failed") \
    X(NormalLineA,                XTR_STATUS_NORMAL_LINE_A,                    0x9BBB, "clearing output line A's second bit after homing failed") \
    X(NormalSense,                XTR_STATUS_NORMAL_SENSE,                     0x9BBC, "reading the home sensor failed after homing") \
    X(NormalGoHome,               XTR_STATUS_NORMAL_GO_HOME,                   0x9BBD, "the carriage did not reach home for the lamp switch") \
    X(GoHomeOrSampleMode,         XTR_STATUS_GO_HOME_OR_SAMPLE_MODE,           0x9BC8, "the carriage could not be sent home, or the warm-up sample's scan mode could not be selected") \
    X(WaitHome,                   XTR_STATUS_WAIT_HOME,                        0x9BC9, "the carriage did not reach home") \
    X(SearchScanMode,             XTR_STATUS_SEARCH_SCAN_MODE,                 0x9BCA, "selecting the start-position search's scan mode failed") \
    X(SearchShadingOff,           XTR_STATUS_SEARCH_SHADING_OFF,               0x9BCB, "switching shading off for the start-position search failed") \
    X(SearchMotorBit,             XTR_STATUS_SEARCH_MOTOR_BIT,                 0x9BCC, "preparing the motor for the start-position search failed") \
    X(SearchStart,                XTR_STATUS_SEARCH_START,                     0x9BCD, "the start-position search scan did not start") \
    X(SearchReadOrHomeSense,      XTR_STATUS_SEARCH_READ_OR_HOME_SENSE,        0x9BCE, "the start-position search read no image, or the home sensor could not be read") \
    X(SearchEnd,                  XTR_STATUS_SEARCH_END,                       0x9BCF, "the start-position search scan did not end") \
    X(SearchShadingOn,            XTR_STATUS_SEARCH_SHADING_ON,                0x9BD0, "switching shading on again after the start-position search failed") \
    X(DetectOutputA,              XTR_STATUS_DETECT_OUTPUT_A,                  0x9BD2, "the lamp detection could not set output line A") \
    X(CarriageOutputA,            XTR_STATUS_CARRIAGE_OUTPUT_A,                0x9BD3, "the carriage test could not set output line A") \
    X(CarriageOutputB,            XTR_STATUS_CARRIAGE_OUTPUT_B,                0x9BD4, "the carriage test could not set output line B") \
    X(CarriageForward,            XTR_STATUS_CARRIAGE_FORWARD,                 0x9BD5, "the carriage test could not move forward") \
    X(CarriageBackward,           XTR_STATUS_CARRIAGE_BACKWARD,                0x9BD6, "the carriage test could not move back") \
    X(CarriageBackwardWait,       XTR_STATUS_CARRIAGE_BACKWARD_WAIT,           0x9BD7, "the carriage did not stop after the test's move back") \
    X(CarriageLineA,              XTR_STATUS_CARRIAGE_LINE_A,                  0x9BD8, "the carriage test could not clear output line A's second bit") \
    X(CarriageForwardWait,        XTR_STATUS_CARRIAGE_FORWARD_WAIT,            0x9BD9, "the carriage did not stop after the test's forward move") \
    X(SearchFailed,               XTR_STATUS_SEARCH_FAILED,                    0x9BDA, "the start position was not found (twice)") \
    X(CalibrationNotStored,       XTR_STATUS_CALIBRATION_NOT_STORED,           0x9BDB, "the calibration could not be stored: its cache file cannot be written") \
    X(Warming,                    XTR_STATUS_WARMING,                          0xA400, "the lamp is still warming up") \
    X(Initialized,                XTR_STATUS_INITIALIZED,                      0xA464, "the scanner has just been initialized") \
    X(DetectReflective,           XTR_STATUS_REFLECTIVE_LAMP,                  0xA600, "the reflective lamp is selected") \
    X(DetectFilm,                 XTR_STATUS_FILM_LAMP,                        0xA700, "the film lamp is selected") \
    X(FilmLampDark,               XTR_STATUS_FILM_LAMP_DARK,                   0xB200, "the film lamp gives no light") \
    X(ReflectiveLampDark,         XTR_STATUS_REFLECTIVE_LAMP_DARK,             0xB201, "the reflective lamp gives no light") \
    X(StuckAtHome,                XTR_STATUS_STUCK_AT_HOME,                    0xB301, "the carriage does not leave its home position") \
    X(CarriageStillHome,          XTR_STATUS_CARRIAGE_TEST_HOME,               0xB302, "the carriage test found the carriage still at home") \
    X(NullPointer,                XTR_STATUS_NULL_POINTER,                     0xEE01, "a required buffer was missing") \
    X(NotAvailable,               XTR_STATUS_NOT_AVAILABLE,                    0xEE02, "this library build does not offer the operation") \
    X(NotFound,                   XTR_STATUS_NOT_FOUND,                        0xEE03, "no scanner is open") \
    X(Internal,                   XTR_STATUS_INTERNAL,                         0xEE04, "the library caught an internal failure") \
    X(ReaderStop,                 XTR_STATUS_READER_STOP,                      0xFA01, "no calibration exists for this lamp, or the image reader did not stop") \
    X(ReaderStart,                XTR_STATUS_READER_START,                     0xFA02, "the image reader thread did not start")
/* clang-format on */

/* Every code of the table by both its names: XtrStatus_OpenFailed and
 * XTR_STATUS_OPEN_FAILED, ... */
enum XtrStatusCode {
/* Each table row becomes two enumerators with one value. The row for 0x0101 turns into
   `XtrStatus_OpenFailed = 0x0101, XTR_STATUS_OPEN_FAILED = 0x0101,`: the first name is pasted
   together with ##, the second is taken from the row as written, and the sentence is dropped. The
   comma that ends the macro separates one row from the next, so a row needs no separator of its
   own. A name used twice in either column stops the build here; a value used twice does not, and
   only the switches further down reject it. */
#define XTR_STATUS_ENUM_ENTRY(name, constant, value, text) XtrStatus_##name = value, constant = value,
    /* Every enumerator gets an explicit value, so the order of the rows carries no meaning and a
       new row may go anywhere without renumbering the others. The trailing comma of the last row
       is why a closing enumerator follows: older C does not allow a list to end in a comma. That
       closing value, 0xFFFF, is not a table row, so the lookups below treat it as unknown. These
       are enumerators and not macros: they work in case labels and comparisons, but an #if cannot
       test them. */
    XTR_STATUS_CODES(XTR_STATUS_ENUM_ENTRY)
#undef XTR_STATUS_ENUM_ENTRY
    XtrStatus_End_ = 0xFFFF
};

/* The helpers below are header-only; a C89 caller (which has no `inline`)
 * gets its compiler's own spelling, so including the header costs nothing. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define XTR_STATUS_INLINE static inline
#elif defined(__GNUC__)
/* Reached by GCC-compatible compilers in a C mode older than C99, where __STDC_VERSION__ is either
   not defined or below 199901L, for example 199409L. Plain `inline` may be an ordinary identifier
   there, while `__inline__` is accepted in every mode. The `static` is as important as the hint:
   each source file that includes the header gets its own private copy, so several files can
   include it without duplicate symbols at link time, and a caller needs nothing from the library
   to look up a code. */
#define XTR_STATUS_INLINE static __inline__
#elif defined(_MSC_VER)
/* Microsoft's compiler accepts `__inline` in C as well as in C++. It leaves __STDC_VERSION__
   undefined in its default C mode, so C files come here even when the compiler itself is recent;
   C++ files have already taken the first branch. The order of the tests matters for GCC on Windows
   too: it defines __GNUC__ and is served by the branch above, before this one is looked at. */
#define XTR_STATUS_INLINE static __inline
#else
/* Last resort for a compiler that none of the tests recognises. Only the inlining hint is lost:
   `static` alone still keeps the functions private to each source file, so linking and results
   stay the same. The cost is that such a compiler may keep a copy of the functions and their
   strings in every file that includes the header, and may warn about the ones a file does not
   call. No helper relies on really being inlined. */
#define XTR_STATUS_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* True for a lamp still warming, 0xA400..0xA4FF but 0xA464 (the low byte
 * counts the passes). */
XTR_STATUS_INLINE int XtrStatusIsWarming(uint16_t code) {
    /* The shift drops the low byte, so all codes of the family compare equal whatever their pass
       count: 0xA400 and 0xA403 both give 0xA4 and answer 1, while 0xA600 gives 0xA6 and answers 0.
       0xA464 has the same high byte but says that initialization has just finished and no lamp was
       switched yet, so it must be taken out by name. Without that second test the two lookups
       below would fold it into 0xA400 and its own row could never be reached. */
    return (code >> 8) == 0xA4 && code != XtrStatus_Initialized;
}

/* True when SetLamp asks to be called again: the lamp is warming, or the
 * scanner has just been initialized (0xA464). */
XTR_STATUS_INLINE int XtrStatusCallSetLampAgain(uint16_t code) {
    /* Unlike XtrStatusIsWarming this keeps 0xA464, because SetLamp has to be repeated after that
       code as well. A polling loop that used the narrower test would stop right after
       initialization, before the lamp was switched on. The loop still ends on the other outcomes:
       0x0000 gives 0x00, a dark lamp such as 0xB201 gives 0xB2, and the detection results 0xA600
       and 0xA700 give 0xA6 and 0xA7, so all of them answer 0 even where SetLamp itself returned 0. */
    return (code >> 8) == 0xA4;
}

/* The sentence for `code`; 0xA401..0xA4FF (warming, with a pass count) read
 * as 0xA400. Unknown codes get "unknown status". Never null. */
XTR_STATUS_INLINE const char* XtrStatusText(uint16_t code) {
    /* The table holds only two rows of the 0xA4 family, 0xA400 and 0xA464, so a code with a pass
       count has to be folded onto 0xA400 before the switch; otherwise 0xA403 would match no case
       and come back as unknown. 0xA464 passes through unchanged and finds its own sentence. The
       parameter is a copy, so the caller's variable keeps its pass count and can still be used to
       show progress, here 0xA403 & 0xFF = 3. */
    if (XtrStatusIsWarming(code)) code = XtrStatus_Warming;
    /* The switch is also what keeps the table's values unique: two rows with the same value would
       make two equal case labels, which the compiler rejects. A code stored by two different steps
       therefore has to share one row whose sentence covers both, as 0x9B14 does for initialization
       and the self-test. The parameter is 16 bits wide, so a larger integer passed by a caller is
       cut to its low 16 bits before it gets here. */
    switch (code) {
/* Takes all four columns because the table passes four arguments to whatever macro it is given,
   but uses only the value and the sentence. Every case returns, so no break is needed and no row
   can fall into the next. The sentence is a string literal: the pointer stays valid for as long as
   the code that holds it is loaded, and the caller must neither free it nor write through it. The
   macro is removed again after its single use, since a definition inside a function body does not
   end with that body. */
#define XTR_STATUS_TEXT_CASE(name, constant, value, text) \
    case value:                                            \
        return text;
        /* Becomes one case per table row, for instance `case 0x9601: return "the carriage motor is
           still running";`. The rows follow each other without separators because each brings its
           own colon and semicolon. The lookup is built entirely at compile time and uses no
           variable beyond its argument, so it needs no set-up, takes no lock and can be called
           from several threads at once, also before a scanner has been opened. In a debugger the
           whole expansion counts as this one source line. */
        XTR_STATUS_CODES(XTR_STATUS_TEXT_CASE)
#undef XTR_STATUS_TEXT_CASE
    default:
        /* Taken by a value that has no row, even if its family is known: 0x9B05 lies between two
           bring-up codes but is not in the table, and XtrStatus_End_ (0xFFFF) ends up here too.
           Returning text instead of null lets a caller hand the result straight to a print or
           message function. The sentence does not contain the number, so a front end that wants to
           report an unknown code has to show the value itself. To tell whether a code is known,
           test XtrStatusName for null. */
        return "unknown status";
    }
}

/* The table's name for `code` ("Warming" for every 0xA4nn but 0xA464), or
 * null for a code the table does not hold. */
XTR_STATUS_INLINE const char* XtrStatusName(uint16_t code) {
    /* The same folding as in XtrStatusText, and it has to stay the same: if only one of the two
       did it, a code like 0xA405 could have a sentence but no name, or the reverse. Both go
       through XtrStatusIsWarming, so a change to the range there reaches both lookups together.
       With it 0xA400 and 0xA405 answer "Warming", and 0xA464 answers "Initialized". The pass count
       cannot be recovered from the name; a log that needs it must write the number as well. */
    if (XtrStatusIsWarming(code)) code = XtrStatus_Warming;
    /* Built from the same rows as the switch in XtrStatusText, so a code has a name here exactly
       when it has a sentence of its own there. That is what allows a caller to use this function
       as the check for a known code. The two differ only in the column they return and in what an
       unlisted value gives: null here, a fixed text there. */
    switch (code) {
/* The # operator turns the first column into a string exactly as it is spelled in the table,
   without expanding it, so the row for 0x0101 returns "OpenFailed", with neither the XtrStatus_
   prefix nor the upper-case constant. Renaming a row therefore changes this string and the
   enumerator XtrStatus_OpenFailed in one go, and any caller that compares or stores the names will
   notice. As with the sentences, the result is a literal that must not be freed or modified. */
#define XTR_STATUS_NAME_CASE(name, constant, value, text) \
    case value:                                            \
        return #name;
        /* The name returned is always the first column and cannot be derived from the constant,
           because the two do not match in every row: 0x9B81 gives "StartScan" while its constant
           is XTR_STATUS_NO_CALIBRATION, and 0x9B04 gives "BringUpInitSettings" for
           XTR_STATUS_PROFILE_NO_INIT. Someone searching the sources for a logged name should look
           it up in the table first, where both spellings stand next to the value. */
        XTR_STATUS_CODES(XTR_STATUS_NAME_CASE)
#undef XTR_STATUS_NAME_CASE
    default:
        /* A literal 0 is a null pointer in both C and C++, so the header gets by with stdint.h and
           needs no other include for NULL. This is where the function departs from XtrStatusText:
           a caller has to test the result before printing or comparing it. For example 0x9B05 and
           0xFFFF both give null here, whereas 0x0000 is a regular row and gives "Ok", so null
           never stands for success. */
        return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif /* XTRB5152_STATUS_H */
