// Scanner: the one object through which the library drives the scanner.
// It holds its parts as private members: the USB channel (Channel()) and the
// parsed profile (Settings()), the scan request with its geometries
// (ScanRequestState), the motion, timing and gamma state, the lamp state,
// the AFE codes and defects of the calibration in use, and the running
// scan's ScanSession. Outside the class
// the parts are read through const accessors (Request(), Motion(), ...) and
// changed only through named methods. One instance per process.
//
// Operations return true for success and false for failure unless they say
// otherwise; sequences that the exports call return a StatusCode (0 = success,
// else the failing step's own code). The operations are spread over the
// engine's sub-folders by area (motion/, modes/, lamp/, service/, scan/,
// readout/). The calibration is a part of its own, called through the
// Calibrator the API layer attaches (calibrator.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "device/usb_channel.h"
#include "xtrb5152.h"
#include "engine/scan/image_ring_buffer.h"
#include "engine/lamp/lamp_steadiness.h"
#include "engine/readout/defect_repair.h"
#include "engine/readout/line_delay_buffer.h"
#include "engine/motion/motor_table.h"
#include "engine/scan/scan_geometry.h"
#include "engine/scan/scan_session.h"
#include "engine/calibrator.h"
#include "engine/status_codes.h"
#include "platform/thread.h"
#include "profile/profile_settings.h"
#include "engine/library_globals.h"  // lamp warm-up: RunSetLamp
#include "platform/shared_block.h"    // lamp warm-up: RunSetLamp

namespace xtr::engine {

// Lamp values: none, reflective, film, infrared. Also the light sources of a
// scan mode (1, 4, 8).
constexpr int32_t kLampNone = 0;
constexpr int32_t kLampReflective = 1;
constexpr int32_t kLampFilm = 4;
constexpr int32_t kLampInfrared = 8;

// Motor wait and home time-outs, in milliseconds.
constexpr uint32_t kMotorTimeoutMs = 30000;

// Carriage moves and the scan feed use ASIC motor table 4; the scan curve
// tables 1 to 3.
constexpr int kMoveTable = 4;

// The lamps' state kept by this process between exports: the auto-off timer
// and the warm-up's progress.
struct LampState {
    uint8_t lampTimer = 12;  // lamp auto-off timer value the front end set (restored at scan end)
    // Warm-up: tick of the first sample pass, 1 once the lamp has been found
    // dim (it extends the time limit), the previous sample maxima.
    uint32_t warmStartTick = 0;
    uint8_t slowWarmup = 0;
    uint16_t warmPrevLevel[3] = {0, 0, 0};
    // The recent samples' ticks and bright levels, for the steadiness.
    WarmupHistory warmHistory;
    // The lamp this process's last successful SetLamp found warm (0: none).
    int32_t warmLamp = 0;
    // Start-position searches in a row that SetLamp ran and that found no
    // edges.
    uint8_t failedSearches = 0;
};

// What the engine keeps of the calibration in use: the AFE codes the scans
// write, and the sensor defects the read-out repairs. The calibration part
// (src/calibration) sets them through named operations; its own work area
// it keeps itself.
struct CalibrationInUse {
    uint16_t afeOffset[3] = {};
    uint16_t afeGain[3] = {};
    double afeGainFactor[3] = {};
    // Sensor defects of the restored calibration, as read-out pixels of the
    // scan's mode per colour (the restore finds them), and as the running
    // scan's output columns (its start maps them; the read-out repairs them).
    std::vector<uint32_t> defectReadout[3];
    uint32_t defectSlotLead = 0;  // read-out pixels a per-output table runs ahead of the window
    DefectColumns defectColumns;
};

// The motor's time-out state (WaitMotorStop).
struct MoveTimer {
    uint32_t start = 0;     // tick count at the start
    uint32_t duration = 0;  // ms
    int32_t state = 0;      // 2 running, 3 expired
};

// The scan request and what the engine derives from it: the start offsets,
// the parameters and AG data last applied, the sources, the requested,
// working and saved geometries with the staggered rows' line delays, and
// the kind of scan running (calibration, warm-up, direct).
struct ScanRequestState {
    uint16_t leadEdgeOffset = 0;  // start offsets in 1/4800 inch (SharedState copy)
    uint16_t sideEdgeOffset = 0;
    uint8_t scanParameterCopy[22] = {};  // the ScanParameter last applied
    int32_t modeSource = 0;              // source used for mode selection (1, 4, 8)
    uint8_t shadingFunctions = 0x0F;     // shading-function mask in use
    int32_t startEdgeIndex = 0;  // which "StartEdge" triple applies
    uint8_t calibrationSet = 0;  // current calibration set
    ScanGeometry savedGeometry;
    ScanGeometry requestedGeometry;
    ScanGeometry workingGeometry;
    // Line delays of the staggered rows at the scan resolution: the working
    // geometry's lineOffsets point here, so they live with it, not with the
    // scan session.
    int32_t lineDelays[kLineDelayCapacity] = {};
    uint16_t agDataCopy[22] = {0, 0, 0, 0, 0, 0, 0x7000, 0x1000, 0x1000, 0x1000, 0x1000};
    const uint16_t* agDataRef = nullptr;  // AG data record given to the scan parameters
    float filmGains[3] = {};              // film gains from the AG data
    bool calibrationScan = false;  // set while calibration scans run
    bool warmupScan = false;       // set while the warm-up scan runs
    bool directScan = false;       // scan without positioning
    uint16_t pixelStart = 0;      // first sensor pixel of the window
    uint8_t currentSource = 1;    // 1 reflective, 4 film, 8 infrared
};

// The motor's state between moves: which source's motor settings are
// loaded, how moves run, the feed table and the move time-out.
struct MotionState {
    int32_t motorSource = 0;       // source whose motor settings are loaded
    bool slowMoveFlag = false;      // moves capped at the slow film speed
    bool noWaitAfterMove = false;   // a move returns without waiting
    // Feed table built for option 0x80: the shared block's 32-bit word as it
    // stands (a number, not a yes/no: scan start tells 1 from other values).
    int32_t motorTableFlag = 0;
    bool startFeedWritten = false;  // scan start put the travel into the feed registers
    int32_t feedTrim = 0;          // ramp microsteps the scan start's whole units leave over
    MoveTimer moveTimer;
};

// The sensor timing of the scan mode: link speed, clocks, pixel period, and
// the timing registers kept while a calibration changes them.
struct TimingState {
    bool highSpeed = false;       // usbSpeed is 2
    int32_t clocksPerPixel = 18;  // ASIC clocks per pixel
    int32_t systemClockMHz = 60;  // system clock in MHz
    double pixelPeriodNs = 0.0;   // clocksPerPixel x 1000 / systemClockMHz
    uint8_t timingSnapshot[16] = {};  // 0x70-0x7C, 0x16, 0x18, 0x1C
};

// Gamma tables: 8-bit tables uploaded for 8-bit scans, 16-bit tables
// applied in software, owned, allocated by AllocateBuffers; and the counts
// of the debug dumps.
struct GammaState {
    std::unique_ptr<uint16_t[]> gammaTable8[3];
    std::unique_ptr<uint16_t[]> gammaTable16[3];
    uint16_t gammaAddress[3] = {};  // ASIC memory addresses of the 8-bit tables
    int32_t rawDumpCount = 0;
    int32_t gammaDumpCount = 0;
};

class ScanScope;

class Scanner {
    // The scan-kind flags and the window a calibration or reference scan
    // changes are set and put back by ScanScope alone.
    friend class ScanScope;

public:
    Scanner();
    // A scanner whose profile is `profileText` instead of the file or the
    // built-in text (tests).
    explicit Scanner(std::string_view profileText);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // The USB channel and register file the scanner drives the device
    // through, and the parsed profile with its typed settings.
    device::UsbChannel& Channel() { return channel_; }
    const device::UsbChannel& Channel() const { return channel_; }
    profile::ProfileSettings& Settings() { return settings_; }
    const profile::ProfileSettings& Settings() const { return settings_; }

    // ---- Bring-up (bring_up.cpp) ----
    // The bring-up after OpenDevice; 0 or the failing step's code.
    [[nodiscard]] StatusCode FindScanner();
    // Applies a register section of the profile ("PowerOn"); true also when
    // the section does not exist.
    [[nodiscard]] bool ApplyRegisterSection(const char* name);
    // Reads register 0x41 until two reads agree; `busy` gets its bit 1.
    [[nodiscard]] bool WaitAfeReady(bool& busy);
    // Writes one WM8196 register through the ASIC (0x51, 0x3A, 0x3B).
    [[nodiscard]] bool WriteAfeRegister(uint8_t afeRegister, uint32_t value);
    // Allocates (or, on a later bring-up, reuses) and presets the six gamma
    // tables.
    [[nodiscard]] bool AllocateBuffers();

    // ---- Motor (motor.cpp) ----
    // Moves by a signed distance in 1/"UnitDpi" inch (positive away from
    // home) and, unless noWaitAfterMove, waits for the motor.
    [[nodiscard]] bool MoveCarriage(int32_t steps);
    [[nodiscard]] bool WaitMotorStop();
    [[nodiscard]] bool IsMotorBusy(bool& busy);
    [[nodiscard]] bool IsAtHome(bool& home);
    [[nodiscard]] bool WaitForHome(uint32_t timeoutMs);
    // True at once at home; else a 13-inch move backward (callers then wait
    // with WaitForHome).
    [[nodiscard]] bool GoHome();
    [[nodiscard]] bool UploadMotorTable(int table, int32_t count, const uint16_t* periods);
    // The step clock divisor from registers 0x09 and 0x06 (shadow).
    int32_t StepClockDivisor() const;
    [[nodiscard]] bool SetMotorCurrents(int32_t source, int32_t dpi);
    [[nodiscard]] bool PrepareSourceMotion(int32_t source);
    [[nodiscard]] bool PrepareScanMotion(int32_t source);
    [[nodiscard]] bool MoveToReflectiveStart();
    [[nodiscard]] bool SetMotorOutputA(int32_t on, int32_t steps);
    [[nodiscard]] bool SetMotorOutputB(int32_t on, int32_t steps);
    [[nodiscard]] bool LoadScanFeedTable();
    // moveTimer helpers.
    void StartMoveTimer(uint32_t durationMs);
    bool TimerExpired();

    // ---- Scan motor curve (scan_motor.cpp) ----
    [[nodiscard]] bool ProgramScanMotor(const ScanGeometry& geometry);
    [[nodiscard]] bool ApplyStepSetting(const ScanGeometry& geometry);

    // ---- Lamps and the transparency unit (lamp.cpp) ----
    [[nodiscard]] bool SelectLamp(int32_t lamp);
    // The lit lamp (0, 1 or 4) in `lamp`.
    [[nodiscard]] StatusCode GetLampState(int32_t& lamp);
    // `attached` = 1 when the film unit's sense line (0x6D bit 7) reads 0.
    [[nodiscard]] bool ReadFilmUnitSense(int32_t& attached);
    // The sense read until two consecutive reads agree.
    [[nodiscard]] StatusCode GetFilmUnitPresence(int32_t& attached);
    [[nodiscard]] bool SetLampTimer(uint32_t value);

    // ---- Scan mode programming (scan_mode.cpp) ----
    [[nodiscard]] bool SelectScanMode(int32_t source, int32_t bitsPerPixel, int32_t xDpi);
    [[nodiscard]] bool ProgramSystemClock(int32_t mhz);
    [[nodiscard]] bool WriteRegisterList(const int32_t* pairs, int32_t count);
    [[nodiscard]] bool WriteAfeList(const int32_t* pairs, int32_t count);
    bool SaveTimingRegisters();
    [[nodiscard]] bool RestoreTimingRegisters();
    [[nodiscard]] bool ProgramStepType(int32_t yDpi);
    [[nodiscard]] bool ProgramPixelFormat(const ScanGeometry& geometry);
    // `sideUnits` (1/UnitDpi inch) is added to the window after xStart is
    // converted, rounded to whole read-out pixels, not output pixels.
    [[nodiscard]] bool ProgramPixelWindow(const ScanGeometry& geometry, int32_t sideUnits = 0);
    [[nodiscard]] bool ProgramLineSelect(const ScanGeometry& geometry);
    [[nodiscard]] bool ProgramStillScan(const ScanGeometry& geometry);
    [[nodiscard]] bool ProgramBufferThreshold(const ScanGeometry& geometry);
    [[nodiscard]] bool ProgramBufferMode(const ScanGeometry& geometry);
    // Motor steps to reach scanning speed, or -1 on a failed read/lookup.
    [[nodiscard]] int32_t ComputeRampLength(int32_t yDpi);

    // ---- Scan engine II: scan parameters, gamma, start-position search,
    // reader thread, scan start and stop, re-alignment, read-out, AFE codes
    // (scan_parameters.cpp, gamma.cpp, initialize.cpp, reader_thread.cpp,
    // scan_start.cpp, read_out.cpp, afe_setters.cpp) ----
    // 0, or the code of a window that does not fit its source.
    [[nodiscard]] StatusCode ValidateScanParameter(const ScanParameter& p);
    // Fills requestedGeometry and selects the mode; 0 or a status code (a
    // mode-selection code comes after the geometry has been filled).
    [[nodiscard]] StatusCode ApplyScanParameter(const ScanParameter& p, uint8_t lamp,
                                                const uint8_t* agData);
    // Gamma: 0 or 0x9B9F when the curve cannot be converted.
    [[nodiscard]] StatusCode SetGammaChannel(const uint16_t* table, int32_t channel);
    [[nodiscard]] bool ConvertGammaForAsic(int32_t channel, const uint8_t* levels);
    [[nodiscard]] bool ProgramGammaFlags(bool lastStepFlat, int32_t channel, bool topFlag,
                                        bool bottomFlag);
    // The start-position search; the offsets go to `lead` and `side`.
    [[nodiscard]] StatusCode InitializeCore(uint16_t& lead, uint16_t& side);
    // The reader thread's procedure (argument: the ScanSession, whose owner
    // it reads from); exit code 1 after a normal end or a stop request, 0
    // after a failure.
    static uint32_t ReaderThread(void* session);
    // Asks the running scan's reader to end and waits for it; the scan's
    // ring keeps its lines until EndScan. Always true.
    bool StopReader();
    // The running scan: from the start command until EndScan (null while
    // idle, or once a failed read-out has ended the scan).
    // Ends the session without device traffic: its destructor stops and
    // joins the reader before the ring goes.
    void DropSession() { session_.reset(); }
    ScanSession* Session() { return session_.get(); }
    const ScanSession* Session() const { return session_.get(); }
    // Makes `session` the running scan's; a session still running is ended
    // first (its reader stopped and joined). Scan start uses it, and tests
    // that feed a ring of their own.
    void BeginSession(std::unique_ptr<ScanSession> session);
    [[nodiscard]] bool WaitForImageData(uint32_t timeoutMs);
    // n bytes of whole requested lines into dst, without re-alignment.
    [[nodiscard]] bool TakeLines(uint8_t* dst, int32_t n);
    // 0 once the scan runs; else the failing step's code: kStatusStartScan
    // when the scan's calibration cannot be restored (callers know it as
    // "no calibration"), kStatusStartMotion ... kStatusStartCommand for the
    // other steps, kStatusReaderStart when the reader thread cannot start.
    [[nodiscard]] StatusCode StartScan();
    [[nodiscard]] bool EndScan();
    [[nodiscard]] bool ClearTimingRegisters();
    // n bytes of whole requested lines into dst, re-aligned.
    // `lineBytes`: the bytes of a line handed out (0: the requested line's).
    [[nodiscard]] bool TakeDelayedLines(uint8_t* dst, int32_t n, int32_t lineBytes = 0);
    // 0, or 0x9B82 when taking the lines failed (the scan is then ended).
    [[nodiscard]] StatusCode ReadImageBytes(uint8_t* dst, int32_t n);
    // Debug dump of image data ("SaveRawData"); writes nothing.
    void DumpRawData(const char* name, const uint8_t* data, int32_t length, bool append);
    [[nodiscard]] bool SetAfeGains(uint16_t red, uint16_t green, uint16_t blue);
    [[nodiscard]] bool SetAfeOffsets(uint16_t red, uint16_t green, uint16_t blue);
    [[nodiscard]] bool WriteAfeOffsetGain();
    bool SelectCalibrationSet(int32_t source);
    // ---- end of scan engine II ----

    // ---- The calibration part (src/calibration, behind Calibrator) ----
    // The part the engine calls for the restore at scan start, the film
    // gains and the calibration passes; the API layer attaches it at load
    // (null: none, and a user scan then has no calibration to restore).
    void AttachCalibrator(Calibrator* calibrator) { calibrator_ = calibrator; }
    Calibrator* CalibrationPart() const { return calibrator_; }
    // The AFE codes and defects of the calibration in use.
    const CalibrationInUse& Calibration() const { return calibration_; }
    // The codes the next WriteAfeOffsetGain writes, kept without device
    // traffic (SetAfeOffsets and SetAfeGains also write them).
    void KeepAfeOffset(int colour, uint16_t code) { calibration_.afeOffset[colour] = code; }
    void KeepAfeGain(int colour, uint16_t code) { calibration_.afeGain[colour] = code; }
    void KeepAfeGainFactor(int colour, double factor) { calibration_.afeGainFactor[colour] = factor; }
    // A defective read-out pixel of colour `colour` in the restored
    // calibration, and the read-out pixels a per-output table runs ahead of
    // the window.
    void NoteCalibrationDefect(int colour, uint32_t readoutPixel) {
        calibration_.defectReadout[colour].push_back(readoutPixel);
    }
    void SetDefectSlotLead(uint32_t lead) { calibration_.defectSlotLead = lead; }
    // The shading-function mask in use (0x0D for a calibration pass).
    void SetShadingFunctions(uint8_t mask) { request_.shadingFunctions = mask; }
    // The window's first sensor pixel as read back or stored with a table.
    void SetPixelStart(uint16_t pixel) { request_.pixelStart = pixel; }
    // The time factor (0x1C) as it is now, kept in the timing snapshot that
    // every scan start puts back.
    void SnapshotTimeFactor();
    // ---- end of the calibration part ----

    // ---- Lamp warm-up and service (lamp_warmup.cpp, service.cpp) ----
    // The body of the SetLamp export (its caller holds the lock and has
    // copied motorTableFlag in): stores `lamp` in currentLamp, switches or
    // warms the lamp one step, keeps lastLamp and warmupCount, and copies
    // motorTableFlag back where the export does. 0 when the lamp is on and
    // warm; 0xA4nn while warming (0xA464: initialized, call again);
    // 0xA600/0xA700 for lamp 0xFF (the export answers 0 for those); else
    // the failing step's code.
    [[nodiscard]] StatusCode RunSetLamp(uint8_t lamp, LibraryGlobals& globals,
                                        platform::SharedState& shared);
    // Lamp detection scan: 0xA600 (reflective lamp selected), 0xA700 (film
    // lamp selected) or a failing step's code.
    [[nodiscard]] StatusCode DetectLamp();
    // One step of switching lamp `lamp` on and warming it: 0 when on and
    // warm, 0xA400 + warmupCount while warming, or a failing step's code.
    // Reads and updates `lastLamp`; restarts the request (warmupCount 0)
    // when another lamp is found lit.
    [[nodiscard]] StatusCode SwitchLamp(int32_t lamp, uint8_t& lastLamp, uint8_t& warmupCount);
    // Before a calibration with `lamp` (1 or 4; others return 0 at once):
    // unless this process's SetLamp found that lamp warm and it is lit,
    // lights it and samples it over its reference once a second until it is
    // bright and steady, as the warm-up judges, or the warm-up's limit
    // passes. The carriage ends at home, requestedGeometry as it was.
    [[nodiscard]] StatusCode SettleLampForCalibration(int32_t lamp);
    // The detection strip's verdict (stretches `image` in place): true for a
    // bright window inside a dark surround. 24-bit colour, `pixels` wide.
    static bool LooksLikeLitFilm(uint8_t* image, int32_t pixels, int32_t lines);
    // Reports a released button once: `code` 1..7 or 0; 0 or 0x9B97.
    [[nodiscard]] StatusCode ReadButtonCode(uint32_t& code, uint32_t& lastButton);
    // TestScanner code 0 and code 4: 0 or the failing step's code.
    [[nodiscard]] StatusCode RunFeedSetupTest();
    [[nodiscard]] StatusCode RunCarriageTest();
    // The lamp timer and warm-up state.
    const LampState& Lamp() const { return lamp_; }
    // Keeps `minutes` as the lamp timer that every scan end restores, and
    // sets it now (SetLampTimer).
    [[nodiscard]] bool KeepLampTimer(uint8_t minutes);

private:
    StatusCode HomeForNewRequest();
    StatusCode ReadReferenceLines(uint8_t* destination, int32_t bytes);
    // The steps of SwitchLamp (lamp_warmup.cpp), in their order: the
    // requests that end at once (infrared, warm-up switched off), a restart
    // when another lamp is lit, switching on for a new request, the first
    // pass's move, the sample line, and the counted or measured verdict.
    std::optional<StatusCode> EndUnwarmedRequest(int32_t lamp);
    StatusCode RestartIfAnotherLampLit(int32_t lamp, uint8_t& warmupCount);
    StatusCode SwitchOnForNewRequest(int32_t lamp, uint8_t& lastLamp);
    StatusCode CheckStillWarm(int32_t lamp, bool& warm);
    StatusCode BeginWarmupPasses(int32_t lamp);
    StatusCode SampleWarmupLine(int32_t lamp, int32_t level[3], uint32_t bright[3]);
    StatusCode CountedWarmupVerdict(int32_t lamp, uint8_t warmupCount, int32_t countedPasses);
    StatusCode MeasuredWarmupVerdict(int32_t lamp, uint8_t warmupCount, const int32_t level[3],
                                     const uint32_t bright[3]);
    void WarmupTargets(int32_t lamp, int32_t target[3]) const;

public:
    // ---- end of lamp warm-up and service ----

    // ---- The scan state's parts (read-only outside the Scanner) ----
    const ScanRequestState& Request() const { return request_; }
    const MotionState& Motion() const { return motion_; }
    const TimingState& Timing() const { return timing_; }
    const GammaState& Gamma() const { return gamma_; }

    // The motor-table flag between the shared block and this scanner: an
    // export takes it in before its body runs and stores it back after.
    void TakeMotorTableFlag(const platform::SharedState& shared) {
        motion_.motorTableFlag = static_cast<int32_t>(shared.motorTableFlag);
    }
    void StoreMotorTableFlag(platform::SharedState& shared) const {
        shared.motorTableFlag = static_cast<uint32_t>(motion_.motorTableFlag);
    }
    // Takes the start offsets found by this or another process's search.
    void AdoptStartOffsets(uint16_t lead, uint16_t side) {
        request_.leadEdgeOffset = lead;
        request_.sideEdgeOffset = side;
    }
    // Drops a direct scan asked for by earlier scan parameters: the next
    // parameters are checked as in a fresh session.
    void ClearDirectScan() { request_.directScan = false; }
    // The requested geometry (the scan window): the calibration's own scans
    // set theirs (made by MakeScanGeometry) inside a ScanScope, which puts
    // the user's back.
    void SetRequestedGeometry(const ScanGeometry& geometry) { request_.requestedGeometry = geometry; }
    // The source of the scans that follow (1, 4, 8).
    void SetScanSource(uint8_t source) { request_.currentSource = source; }
    void SetFilmGains(float red, float green, float blue) {
        request_.filmGains[0] = red;
        request_.filmGains[1] = green;
        request_.filmGains[2] = blue;
    }
    // Word `index` (0..21) of the AG data copy.
    void SetAgDataWord(int index, uint16_t value) { request_.agDataCopy[index] = value; }

    // ---- For tests that set up a state without the sequence that makes it ----
    // The requested and working geometry of a scan whose session the test
    // feeds itself (BeginSession); the working geometry's lineOffsets must
    // outlive the scan.
    void SetScanGeometries(const ScanGeometry& requested, const ScanGeometry& working) {
        request_.requestedGeometry = requested;
        request_.workingGeometry = working;
    }
    void SetSlowMoves(bool on) { motion_.slowMoveFlag = on; }
    // Moves return without waiting for the motor (or wait again).
    void SetNoWaitAfterMove(bool on) { motion_.noWaitAfterMove = on; }
    void SetTimingSnapshot(const uint8_t (&snapshot)[16]) {
        for (int i = 0; i < 16; ++i) timing_.timingSnapshot[i] = snapshot[i];
    }

    // Sizes of the gamma tables.
    static constexpr size_t kGamma8Entries = 256;
    static constexpr size_t kGamma16Entries = 65536;

private:
    // The motor curve ("Motor1" ... "MotorFeed") as a table of
    // `entries`. A feed curve ("MotorFeed" for scans) takes its first three
    // values as min, def and max speed; the others their last three.
    MotorTable CurveTable(profile::ModeKey curve, int32_t entries, bool feedCurve) const;
    // Writes a motor table dump file when "SaveRawData" is 1.
    void DumpMotorTable(const char* fileName, int32_t headerValue, const uint16_t* periods,
                        int32_t count) const;
    // ---- Scan start steps (scan_start.cpp): true or false unless they say otherwise ----
    // Not a direct, calibration or warm-up scan.
    bool IsUserScan() const;
    // A user scan's mode, infrared lamp, calibration restore, return bit,
    // step type and line select: 0, kStatusStartScan when the calibration
    // cannot be restored, else kStatusStartMode.
    [[nodiscard]] StatusCode ProgramUserScanMode(int32_t source);
    // The carriage to the window's first line; `side` gets the side offset
    // of the window.
    [[nodiscard]] bool PositionForScan(int32_t source, int32_t& side);
    // Its two ways: the film carriage to the film white light and then to
    // the window's first line; the reflective carriage from home to it.
    [[nodiscard]] bool PositionFilm(int32_t lead, int32_t white, int32_t rampUnits, int32_t scale,
                                   bool highResolution);
    [[nodiscard]] bool PositionReflective(int32_t lead, int32_t rampUnits, int32_t scale,
                                         bool highResolution);
    // The 8-bit gamma tables into ASIC memory (or the 16-bit ones left to
    // the read-out).
    [[nodiscard]] bool UploadScanGamma();
    // workingGeometry from requestedGeometry with the staggered rows' line
    // delays; false when a line could not fit the ring.
    [[nodiscard]] bool PrepareWorkingGeometry(ScanLines& lines);
    // Window, pixel format, motor or still scan, buffer, currents and AFE
    // for the working geometry.
    [[nodiscard]] bool ProgramScanRegisters(int32_t side);
    // After the start command: the session and its reader; 0 or
    // kStatusReaderStart.
    [[nodiscard]] StatusCode StartReaderSession(const ScanLines& lines);

    // The automatic maximum speed of "Motor1" for a reflective scan at
    // `yDpi` with this line time (pixel periods) and pixel clock divisor.
    [[nodiscard]] bool AutoMaxSpeed(int32_t yDpi, int64_t lineTime, int32_t clocks);

    // The channel and the profile come first and the running scan's
    // session last: the session ends (its reader stopped and joined) before
    // anything it reads from or writes into, and before the channel closes.
    device::UsbChannel channel_;
    profile::ProfileSettings settings_;
    ScanRequestState request_;
    MotionState motion_;
    TimingState timing_;
    GammaState gamma_;
    LampState lamp_;
    CalibrationInUse calibration_;
    Calibrator* calibrator_ = nullptr;  // not owned: the API layer's part
    // The running scan's ring, reader and read-out buffers.
    std::unique_ptr<ScanSession> session_;
};

}  // namespace xtr::engine
