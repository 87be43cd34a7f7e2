/*
 * A front end in C that loads the library at run time and finds its 25
 * exports by their plain names, as an imaging application does. Built as a
 * 32-bit Windows program it runs the shipped XTRB5152.dll under Wine
 * (scripts/test-win32.sh); built for Linux it runs libxtrb5152.so and writes
 * the reference the Windows run is compared with.
 *
 *   dll_session LIBRARY OUTDIR scans   the scan session alone: calibrations
 *                                      and one small scan per source and mode,
 *                                      each written to OUTDIR/scans/
 *   dll_session LIBRARY OUTDIR all     the scan session, then every export
 *                                      with valid and invalid arguments,
 *                                      unloading after and during a scan, and
 *                                      a second process scanning at once
 *   dll_session LIBRARY OUTDIR peer    the second process's scan
 *
 * The library's temporary directory (TMP on Windows, TMPDIR on Linux) is
 * OUTDIR/tmp, so the calibration files of both runs can be compared too.
 *
 * On 32-bit x86 every call goes through CheckedCall: it gives the
 * callee-saved registers (ebx, esi, edi, ebp) known values, pushes the
 * arguments and, after the call, compares the stack pointer with its value
 * before the arguments were pushed (a stdcall function removes its own
 * arguments) and the registers with the values given. Arguments of one
 * byte travel with garbage in the three upper bytes of their stack slot,
 * which a caller is free to leave there.
 *
 * Exit code 0 when every check held; the last line of the output gives the
 * figures.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
/* POSIX leaves this declaration to the program. ReleasePeer hands environ to posix_spawn, so the
   peer inherits the environment main has set up. */
extern char** environ;
#endif

#include "xtrb5152.h"

/* ---- The exports, found by name ---- */

#define EXPORTS(X)                                                                               \
    X(DoCalibration, 4) X(FindScannerEx, 2) X(GetADFMode, 2) X(GetAGData, 2)                      \
    X(GetCalibrationStatus, 2) X(GetDataStatus, 2) X(GetScannerAbilitySize, 2)                    \
    X(GetScannerAbilityXp, 2) X(GetScannerStatus, 2) X(GetTPUMode, 2) X(GetVeskoAPIVersion, 2)    \
    X(InitialButton, 2) X(InitializeScanner, 1) X(LampControl1, 4) X(MoveCarriage1, 1)            \
    X(ReadPushButton, 2) X(ReadScan, 4) X(SetAGData, 2) X(SetGamma, 4) X(SetLamp, 2)              \
    X(SetScanParameter, 2) X(StartScanEx, 2) X(StopScanEx, 2) X(TerminateScanner, 1)              \
    X(TestScanner, 5)

/* Each E_ constant is the row number of its export in the table below. Both expand the same
   EXPORTS list, so adding or moving an entry there keeps index and row in step. */
enum {
#define ENUM_ENTRY(name, count) E_##name,
    EXPORTS(ENUM_ENTRY)
#undef ENUM_ENTRY
    kExportCount
};

/* args is the number of argument words, and Call trusts it to know how many arguments to fetch and
   push. address stays NULL until Load fills it in. */
static struct {
    const char* name;
    unsigned args;
    void* address;
} exports[kExportCount] = {
#define TABLE_ENTRY(name, count) {#name, count, NULL},
    EXPORTS(TABLE_ENTRY)
#undef TABLE_ENTRY
};

/* callsChecked also counts the status queries made through Status and Expect. failures decides the
   exit code in main and in PeerMain. */
static unsigned long callsChecked;
static unsigned long failures;

/* Reports and counts a failure but does not stop the run; each caller decides whether going on
   makes sense. The flush gets the line out before a later call into the library can crash the
   process. */
static void Fail(const char* format, ...) {
    va_list list;
    va_start(list, format);
    fprintf(stdout, "FAIL: ");
    vfprintf(stdout, format, list);
    fprintf(stdout, "\n");
    fflush(stdout);
    va_end(list);
    ++failures;
}

#ifdef _WIN32
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* Symbol(Library library, const char* name) {
    /* Going through uintptr_t avoids a direct cast from a function pointer to an object pointer,
       which ISO C does not define. */
    return (void*)(uintptr_t)GetProcAddress(library, name);
}
static int CloseLibrary(Library library) { return FreeLibrary(library) != 0; }
static int LibraryGone(const char* path) {
    (void)path;
    /* GetModuleHandleA adds no reference, so asking does not keep the module loaded and nothing
       has to be released. The lookup goes by this fixed file name and not by the path. */
    return GetModuleHandleA("XTRB5152.dll") == NULL;
}
static void SleepMs(unsigned ms) { Sleep(ms); }
static double Seconds(void) { return GetTickCount() / 1000.0; }
#else
typedef void* Library;
/* RTLD_NOW resolves every symbol during the load, so an unresolved one fails here and not in the
   middle of a scan. */
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Symbol(Library library, const char* name) { return dlsym(library, name); }
static int CloseLibrary(Library library) { return dlclose(library) == 0; }
static int LibraryGone(const char* path) {
    /* RTLD_NOLOAD returns a handle only when the library is still resident. That handle counts as
       a reference, so it is closed again; otherwise the check itself would keep the library
       loaded. */
    void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (again != NULL) dlclose(again);
    return again == NULL;
}
static void SleepMs(unsigned ms) {
    /* tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns,
       20 ms becomes 0 s and 20000000 ns. */
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
static double Seconds(void) {
    struct timespec t;
    /* The monotonic clock does not jump when the system time is set. Its zero point is arbitrary,
       so callers use differences between two readings. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
#endif

#if defined(_WIN32) && defined(__i386__)
/* Filled by CheckedCall. */
uint32_t xtrEspBefore, xtrEspAfter, xtrSavedEbp, xtrAfter[4];
/* Pushes count words from args, last one first, so that args[0] ends up on top of the stack as the
   first parameter. The callee's eax is left untouched and becomes the result. The register and
   stack values land in globals that the next call overwrites, so they must be read before it. */
uint32_t CheckedCall(void* function, const uint32_t* args, uint32_t count);
/* The assembly below repeats these four values as immediates. A change here has to be made there
   too, or Call reports a register as not preserved after every call. */
#define CANARY_EBX 0x1BADB002u
#define CANARY_ESI 0x5EED5EEDu
#define CANARY_EDI 0xD15EA5E5u
#define CANARY_EBP 0xFEEDFACEu
/* The stack pointer is recorded before the arguments are pushed. After the call neither esp nor
   ebp can be relied on, so ebp is reloaded from a global at a fixed address and esp is recomputed
   as ebp - 12, just below the three saved registers. The function therefore returns properly even
   when the callee removed the wrong number of bytes or changed ebp. */
__asm__(
    "    .text\n"
    "    .globl _CheckedCall\n"
    "_CheckedCall:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 8(%ebp), %eax\n"   /* function */
    "    movl 12(%ebp), %edx\n"  /* args */
    "    movl 16(%ebp), %ecx\n"  /* count */
    "    movl %ebp, _xtrSavedEbp\n"
    "    movl %esp, _xtrEspBefore\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%edx,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  movl $0x1BADB002, %ebx\n"
    "    movl $0x5EED5EED, %esi\n"
    "    movl $0xD15EA5E5, %edi\n"
    "    movl $0xFEEDFACE, %ebp\n"
    "    call *%eax\n"
    "    movl %esp, _xtrEspAfter\n"
    "    movl %ebx, _xtrAfter\n"
    "    movl %esi, _xtrAfter+4\n"
    "    movl %edi, _xtrAfter+8\n"
    "    movl %ebp, _xtrAfter+12\n"
    "    movl _xtrSavedEbp, %ebp\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");
/* BYTE_ARG(1) becomes 0xA5A5A501. An export that reads the whole stack slot instead of its low
   byte sees a wrong number, and the checks on its answer can show it. */
#define BYTE_ARG(v) (0xA5A5A500u | (uint8_t)(v))
#else
/* Widened to a full machine word, because Call fetches every argument from the list as a
   uintptr_t. */
#define BYTE_ARG(v) ((uintptr_t)(uint8_t)(v))
#endif

/* Calls export `id` with its arguments (each as a machine word). */
static int32_t Call(int id, ...) {
    /* Five is the largest argument count in EXPORTS. An export with more arguments needs a larger
       array here and a larger words array below. */
    uintptr_t a[5] = {0, 0, 0, 0, 0};
    va_list list;
    va_start(list, id);
    /* va_arg reads a uintptr_t each time, so the arguments must be passed with exactly that width
       and at least as many of them as the table says. P and BYTE_ARG see to the width. */
    for (unsigned i = 0; i < exports[id].args; ++i) a[i] = va_arg(list, uintptr_t);
    va_end(list);
    void* f = exports[id].address;
    ++callsChecked;
#if defined(_WIN32) && defined(__i386__)
    uint32_t words[5];
    for (unsigned i = 0; i < 5; ++i) words[i] = (uint32_t)a[i];
    const int32_t result = (int32_t)CheckedCall(f, words, exports[id].args);
    /* For an export with two arguments, 8 bytes are pushed and a stdcall callee removes 8, so both
       values agree. A callee that removes nothing leaves esp 8 lower, and the message shows -8. */
    if (xtrEspAfter != xtrEspBefore) {
        Fail("%s: the stack pointer moved by %ld bytes over the call (stdcall removes %u)",
             exports[id].name, (long)(int32_t)(xtrEspAfter - xtrEspBefore), 4 * exports[id].args);
    }
    /* The order must match the one in which the assembly stores the registers into xtrAfter. */
    static const uint32_t canaries[4] = {CANARY_EBX, CANARY_ESI, CANARY_EDI, CANARY_EBP};
    static const char* const registers[4] = {"ebx", "esi", "edi", "ebp"};
    for (int r = 0; r < 4; ++r) {
        if (xtrAfter[r] != canaries[r]) {
            Fail("%s: %s not preserved (0x%08lX)", exports[id].name, registers[r],
                 (unsigned long)xtrAfter[r]);
        }
    }
    return result;
#else
    /* The Linux reference: the exports take only integers and pointers,
     * which the x86-64 convention passes in registers alike. */
    switch (exports[id].args) {
    case 1: return ((int32_t(*)(uintptr_t))f)(a[0]);
    case 2: return ((int32_t(*)(uintptr_t, uintptr_t))f)(a[0], a[1]);
    case 4: return ((int32_t(*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t))f)(a[0], a[1], a[2], a[3]);
    /* EXPORTS has no export with three arguments, so whatever reaches this branch takes five. An
       export with a new argument count needs a case of its own. */
    default:
        return ((int32_t(*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t))f)(a[0], a[1], a[2],
                                                                                      a[3], a[4]);
    }
#endif
}

/* Widens an argument to a machine word for Call. A bare 0 would travel through the variadic call
   as a 32-bit int, while Call takes 64 bits from the list on x86-64. */
#define P(x) ((uintptr_t)(x))

static uint16_t Status(void) {
    /* Preset so that a query which stores nothing shows up as 0xFFFF and not as a leftover stack
       value. */
    uint16_t status = 0xFFFF;
    Call(E_GetScannerStatus, P(0), P(&status));
    return status;
}

/* Checks an export's answer and the status it stored. */
static void Expect(const char* what, int32_t result, int32_t wantResult, uint16_t wantStatus) {
    /* The export under test has already run, since its call is an argument of Expect. Nothing may
       call the library between the two, or this would read the status of another call. */
    const uint16_t status = Status();
    if (result != wantResult || status != wantStatus) {
        Fail("%s: answered %ld with status 0x%04X, expected %ld with 0x%04X", what, (long)result,
             status, (long)wantResult, wantStatus);
    }
}

/* Set by Load and closed by main or UnloadDuringScan. Once it is closed, the addresses in the
   exports table point into unloaded code, so no export may be called until Load has run again. */
static Library library;
static const char* libraryPath;

static int Load(void) {
    library = OpenLibrary(libraryPath);
    if (library == NULL) {
        Fail("loading %s failed", libraryPath);
        return 0;
    }
    for (int i = 0; i < kExportCount; ++i) {
        /* Looked up afresh on every load, because the library may come back at a different address
           after an unload. */
        exports[i].address = Symbol(library, exports[i].name);
        if (exports[i].address == NULL) {
            Fail("%s is not exported under its plain name", exports[i].name);
            return 0;
        }
    }
    return 1;
}

/* ---- Files ---- */

static char outDir[1024];

/* The result is ignored because the directory may be left over from an earlier run. If it really
   is missing, WriteOutput fails to open its file and reports that. */
static void MakeDirectory(const char* path) {
#ifdef _WIN32
    CreateDirectoryA(path, NULL);
#else
    mkdir(path, 0700);
#endif
}

static void WriteOutput(const char* name, const void* data, size_t size) {
    char path[1200];
    snprintf(path, sizeof path, "%s/scans/%s", outDir, name);
    FILE* file = fopen(path, "wb");
    /* A short write counts as a failure just like a file that cannot be opened, because a
       truncated file would spoil the comparison between the two runs. */
    if (file == NULL || fwrite(data, 1, size, file) != size) Fail("cannot write %s", path);
    if (file != NULL) fclose(file);
}

/* ---- The scan session ---- */

enum { kReflective = 1, kFilm = 4, kInfrared = 8 };

/* Repeats SetLamp until it answers nonzero. Two statuses mean "not yet": a running motor, which is
   waited out in 20 ms steps, and those XtrStatusCallSetLampAgain accepts, which lead straight to
   the next pass. Another status is a failure. The 2000 passes bound the wait, to about 40 seconds
   if the motor runs throughout. */
static int WarmLamp(uint8_t lamp) {
    for (int pass = 0; pass < 2000; ++pass) {
        if (Call(E_SetLamp, P(0), BYTE_ARG(lamp))) return 1;
        const uint16_t status = Status();
        if (status == XTR_STATUS_MOTOR_RUNNING) {
            SleepMs(20);  /* the carriage is still on its way home */
            continue;
        }
        if (!XtrStatusCallSetLampAgain(status)) {
            Fail("SetLamp(%u) failed with status 0x%04X", lamp, status);
            return 0;
        }
    }
    Fail("SetLamp(%u) never finished its warm-up", lamp);
    return 0;
}

/* Maps every 16-bit value to itself, so SetGamma leaves the tones as they are. main fills both
   curves before the first scan, in the peer process as well. */
static uint16_t identityCurve[65536];
static uint16_t thresholdCurve[65536];

/* Builds a square window. Positions and size count in 1/4800 inch: a size of 2400 is half an inch
   and gives 75 pixels a side at 150 dpi. The values are cut to 16 bits, so they must not exceed
   65535. */
static ScanParameter Parameter(unsigned dpi, unsigned left, unsigned top, unsigned size, int film,
                               unsigned bits) {
    ScanParameter p;
    /* Fields not set below go to the library as zero. */
    memset(&p, 0, sizeof p);
    p.xResolution = p.yResolution = (uint16_t)dpi;
    p.left = (uint16_t)left;
    p.top = (uint16_t)top;
    p.width = p.length = (uint16_t)size;
    p.sourceKind = film ? 1 : 0;
    p.bitsPerPixel = (uint8_t)bits;
    return p;
}

/* Waits while another process holds the scanner, up to 3000 tries 20 ms apart, which is at least a
   minute. Another status ends the wait at once. The failure is reported here, so callers can
   simply give up. */
static int StartScan(void) {
    /* Another process's scan answers 0x9606 until it stops. */
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (Call(E_StartScanEx, P(0), P(0))) return 1;
        if (Status() != XTR_STATUS_SCANNER_BUSY) break;
        SleepMs(20);
    }
    Fail("StartScanEx failed with status 0x%04X", Status());
    return 0;
}

/* One scan, all of its lines, a few lines a call. The bytes go to `name`
 * when it is not null. Returns the number of bytes read. */
static size_t Scan(const char* name, const ScanParameter* p, uint8_t lamp, const uint16_t* curve) {
    if (!WarmLamp(lamp)) return 0;
    if (!Call(E_SetScanParameter, P(0), P(p))) {
        Fail("%s: SetScanParameter failed with status 0x%04X", name, Status());
        return 0;
    }
    if (!Call(E_SetGamma, P(0), P(curve), BYTE_ARG(0), P(0))) {
        Fail("%s: SetGamma failed with status 0x%04X", name, Status());
        return 0;
    }
    XtrDataStatus data;
    /* The answer of GetDataStatus is not checked. If the call fails and stores nothing, the zeros
       set here are caught by the test that follows. */
    memset(&data, 0, sizeof data);
    Call(E_GetDataStatus, P(0), P(&data));
    /* The sizes are tested before they are used for the allocation and the read loop. A line size
       of zero would also be a divisor further down. */
    if (data.lineSize == 0 || data.lines == 0 || data.lineSize > (1u << 20) || data.lines > 100000) {
        Fail("%s: data status %lu bytes x %lu lines", name, (unsigned long)data.lineSize,
             (unsigned long)data.lines);
        return 0;
    }
    if (!StartScan()) return 0;
    const size_t total = (size_t)data.lineSize * data.lines;
    uint8_t* image = (uint8_t*)malloc(total);
    size_t done = 0;
    int ok = image != NULL;
    /* done grows by whole lines, so what remains is a multiple of lineSize and each request covers
       at least one line. */
    while (ok && done < total) {
        uint32_t lines = 7;  /* an odd count: the last call takes the rest */
        /* With 75 lines, ten calls read 7 lines each and the eleventh reads the remaining 5. */
        if ((size_t)lines * data.lineSize > total - done) lines = (uint32_t)((total - done) / data.lineSize);
        const uint32_t bytes = lines * data.lineSize;
        if (!Call(E_ReadScan, P(0), P(0), P(image + done), P(bytes))) {
            Fail("%s: ReadScan failed at byte %lu of %lu with status 0x%04X", name,
                 (unsigned long)done, (unsigned long)total, Status());
            ok = 0;
        }
        done += bytes;
    }
    /* Runs after a failed allocation or read as well. A scan left running would make the next
       StartScanEx fail with XTR_STATUS_SCAN_RUNNING. */
    if (!Call(E_StopScanEx, P(0), P(0))) Fail("%s: StopScanEx failed with status 0x%04X", name, Status());
    if (ok && name != NULL) WriteOutput(name, image, total);
    free(image);
    /* Zero stands for failure. Callers that know the size compare with it: half an inch at 150 dpi
       in colour gives 3 * 75 * 75 = 16875 bytes. */
    return ok ? total : 0;
}

/* Lamp and type belong together: the callers pair kReflective with 0, kFilm with 1 and kInfrared
   with 2. A failure is reported here and makes ScanSession skip the scans that depend on this
   calibration. */
static int Calibrate(const char* what, const ScanParameter* p, uint8_t lamp, uint8_t type) {
    if (!WarmLamp(lamp)) return 0;
    if (!Call(E_SetScanParameter, P(0), P(p))) {
        Fail("calibration %s: SetScanParameter failed with status 0x%04X", what, Status());
        return 0;
    }
    if (!Call(E_DoCalibration, P(0), BYTE_ARG(type), BYTE_ARG(3), P(0))) {
        Fail("DoCalibration %s failed with status 0x%04X", what, Status());
        return 0;
    }
    /* Starts as a nonzero value, so a query that answers success without storing anything still
       fails the test for 0. */
    uint8_t state = 0xFF;
    /* The same parameters are given once more, so the status query below follows a fresh
       SetScanParameter for this window. */
    Call(E_SetScanParameter, P(0), P(p));
    if (!Call(E_GetCalibrationStatus, P(0), P(&state)) || state != 0) {
        Fail("calibration %s: GetCalibrationStatus answers %u after the calibration", what, state);
        return 0;
    }
    return 1;
}

/* Reads a little-endian word byte by byte, so the address needs no alignment. The bytes C0 12 give
   0x12C0, which is 4800. */
static uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

/* The film area from the capability list (item 17: left, top, width, height). */
static int FilmArea(uint16_t area[4]) {
    uint16_t size = 0;
    Call(E_GetScannerAbilitySize, P(0), P(&size));
    /* Zero-filled, so bytes the library leaves unwritten have the same value in ability.bin on
       every run. The 8 extra bytes keep the allocation from being empty when the size query fails. */
    uint8_t* list = (uint8_t*)calloc(size + 8u, 1);
    int found = 0;
    if (list != NULL && Call(E_GetScannerAbilityXp, P(0), P(list))) {
        WriteOutput("ability.bin", list, size);
        /* Each item starts with an 8-byte header holding its id, type and data length in the first
           three words. The loop goes on only while a whole header fits into the list. */
        for (size_t at = 0; at + 8 <= size && !found;) {
            const unsigned id = U16(list + at), type = U16(list + at + 2), len = U16(list + at + 4);
            at += 8;
            if (id == 0xFFFF || type == 0) break;
            /* An item of type 1 is just its header, so the next item starts right here and the
               length field is not added. */
            if (type == 1) continue;
            /* Four words are read from the data, so the item must claim at least 8 bytes and those
               must lie inside the list. For an item 17 at offset 0, the words come from offsets 8,
               10, 12 and 14. */
            if (id == 17 && len >= 8 && at + 8 <= size) {
                for (int i = 0; i < 4; ++i) area[i] = U16(list + at + 2 * i);
                found = 1;
            }
            at += len;
        }
    }
    free(list);
    if (!found) Fail("the capability list names no film area");
    return found;
}

/* Counts the scans of ScanSession that were read in full: six reflective, two film and one
   infrared when all goes well. */
static unsigned scansWritten;

/* Calibrations and one small scan per source and mode. The same sequence
 * on every build: the files it writes are compared byte for byte. */
static void ScanSession(void) {
    const char* device = "sim:warm=1";
    if (!Call(E_FindScannerEx, P(0), P(device))) {
        Fail("FindScannerEx(%s) failed with status 0x%04X", device, Status());
        return;
    }
    if (!Call(E_InitializeScanner, P(0))) Fail("InitializeScanner failed with status 0x%04X", Status());
    uint16_t film[4] = {0, 0, 0, 0};
    /* Without the film area the film and infrared windows have no origin, so the session ends
       here. */
    if (!FilmArea(film)) return;
    XtrAgData ag;
    /* GetAGData fills 21 of the 22 words. Without the zeros, the last one would put stack garbage
       into agdata.bin and the two runs would differ. */
    memset(&ag, 0, sizeof ag);
    Call(E_GetAGData, P(0), P(&ag));
    WriteOutput("agdata.bin", &ag, sizeof ag);

    /* Windows of half an inch (a quarter inch at 75 dpi), 150 dpi. */
    const unsigned inch = 4800;
    const ScanParameter reflective = Parameter(150, inch, inch, inch / 2, 0, 24);
    /* One calibration, made at 150 dpi and 24 bits, serves all the modes in the table, including
       the 75 dpi one. */
    if (Calibrate("reflective", &reflective, kReflective, 0)) {
        static const struct {
            const char* name;
            unsigned dpi, bits;
            int lineArt;
        } modes[] = {
            {"reflective-color24.raw", 150, 24, 0}, {"reflective-color48.raw", 150, 48, 0},
            {"reflective-gray8.raw", 150, 8, 0},    {"reflective-gray16.raw", 150, 16, 0},
            {"reflective-lineart.raw", 150, 1, 1},  {"reflective-75dpi.raw", 75, 24, 0},
        };
        for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
            const ScanParameter p = Parameter(modes[i].dpi, inch, inch, inch / 2, 0, modes[i].bits);
            /* The 1-bit mode gets the threshold curve, whose entries are either 0 or 65535. The
               other modes get the identity curve. */
            if (Scan(modes[i].name, &p, kReflective, modes[i].lineArt ? thresholdCurve : identityCurve)) {
                ++scansWritten;
            }
        }
    }
    /* Film and infrared: a window inside the film opening. */
    const ScanParameter filmColor = Parameter(150, film[0] + inch / 4, film[1] + inch / 4, inch / 2, 1, 24);
    if (Calibrate("film", &filmColor, kFilm, 1)) {
        if (Scan("film-color24.raw", &filmColor, kFilm, identityCurve)) ++scansWritten;
        /* Uses the same window as the 24-bit film scan and relies on the film calibration made
           just above. */
        const ScanParameter film48 = Parameter(150, film[0] + inch / 4, film[1] + inch / 4, inch / 2, 1, 48);
        if (Scan("film-color48.raw", &film48, kFilm, identityCurve)) ++scansWritten;
    }
    /* The same film window in 8 bits, but with its own lamp and its own calibration, so it is
       tried even if the film calibration failed. */
    const ScanParameter infrared = Parameter(150, film[0] + inch / 4, film[1] + inch / 4, inch / 2, 1, 8);
    if (Calibrate("infrared", &infrared, kInfrared, 2)) {
        if (Scan("infrared-8.raw", &infrared, kInfrared, identityCurve)) ++scansWritten;
    }
    Call(E_SetLamp, P(0), BYTE_ARG(0));
    Call(E_TerminateScanner, P(0));
}

/* ---- Every export, valid and invalid arguments ---- */

static void ExportChecks(void) {
    /* Before a scanner is found. */
    Expect("FindScannerEx(null path)", Call(E_FindScannerEx, P(0), P(NULL)), 0, XTR_STATUS_OPEN_FAILED);
    Expect("FindScannerEx(no such device)", Call(E_FindScannerEx, P(0), P("no-such-device")), 0,
           XTR_STATUS_OPEN_FAILED);
    /* Terminating when no scanner has been found is expected to succeed. */
    Expect("TerminateScanner without a scanner", Call(E_TerminateScanner, P(0)), 1, XTR_STATUS_OK);
    Expect("FindScannerEx(sim)", Call(E_FindScannerEx, P(0), P("sim:warm=1")), 1, XTR_STATUS_OK);
    /* The path that was refused above is accepted now, because a scanner has already been found.
       These calls depend on their order. */
    Expect("FindScannerEx again", Call(E_FindScannerEx, P(0), P("no-such-device")), 1, XTR_STATUS_OK);
    Expect("InitializeScanner", Call(E_InitializeScanner, P(0)), 1, XTR_STATUS_OK);

    /* Queries with valid arguments. */
    uint32_t version = 0xFFFFFFFFu;
    /* The result variables start with values the export should not store, so a call that writes
       nothing is noticed. */
    uint8_t byte = 0xFF;
    uint16_t size = 0;
    Expect("GetVeskoAPIVersion", Call(E_GetVeskoAPIVersion, P(0), P(&version)), 1, XTR_STATUS_OK);
    if (version != 0) Fail("GetVeskoAPIVersion wrote %lu", (unsigned long)version);
    Expect("GetADFMode", Call(E_GetADFMode, P(0), P(&byte)), 1, XTR_STATUS_OK);
    if (byte != 0) Fail("GetADFMode wrote %u", byte);
    byte = 0xFF;
    Expect("GetTPUMode", Call(E_GetTPUMode, P(0), P(&byte)), 1, XTR_STATUS_OK);
    if (byte != 1) Fail("GetTPUMode wrote %u with the transparency unit attached", byte);
    Expect("GetScannerAbilitySize", Call(E_GetScannerAbilitySize, P(0), P(&size)), 1, XTR_STATUS_OK);
    /* If this size ever changes, the ability buffer below, now 1024 bytes, must remain at least as
       large. */
    if (size != 634) Fail("GetScannerAbilitySize wrote %u", size);
    static uint8_t ability[1024];
    Expect("GetScannerAbilityXp", Call(E_GetScannerAbilityXp, P(0), P(ability)), 1, XTR_STATUS_OK);
    /* GetAGData writes 21 words and leaves the record's last one alone. */
    XtrAgData ag;
    /* 0xEEEE marks words nobody has written. Afterwards word 21 must still hold it, while words 0
       and 20 must not. */
    for (int w = 0; w < 22; ++w) ag.words[w] = 0xEEEE;
    Expect("GetAGData", Call(E_GetAGData, P(0), P(&ag)), 1, XTR_STATUS_OK);
    if (ag.words[21] != 0xEEEE) Fail("GetAGData wrote past its 21 words");
    if (ag.words[0] == 0xEEEE || ag.words[20] == 0xEEEE) Fail("GetAGData left its first or last word unwritten");
    /* Hands back the record just read, so the settings stay as they were. */
    Expect("SetAGData", Call(E_SetAGData, P(0), P(&ag)), 1, XTR_STATUS_OK);
    XtrButtonCapability capability;
    memset(&capability, 0, sizeof capability);
    Expect("InitialButton", Call(E_InitialButton, P(0), P(&capability)), 1, XTR_STATUS_OK);
    if (capability.flags != 3 || capability.buttonCount != 7) {
        Fail("InitialButton wrote flags %lu, %u buttons", (unsigned long)capability.flags,
             capability.buttonCount);
    }
    XtrButtonRecord button = {0xFF, 0xFF};
    Expect("ReadPushButton", Call(E_ReadPushButton, P(0), P(&button)), 1, XTR_STATUS_OK);
    if (button.event != 0 || button.mask != 0) Fail("ReadPushButton reported a button nobody pressed");
    Expect("TestScanner(no-op)", Call(E_TestScanner, P(0), BYTE_ARG(5), BYTE_ARG(0), BYTE_ARG(0), BYTE_ARG(0)),
           1, XTR_STATUS_OK);
    if (Call(E_LampControl1, BYTE_ARG(1), P(0), P(0), P(1)) != 1) Fail("LampControl1 did not answer 1");
    if (Call(E_MoveCarriage1, P(0)) != 1) Fail("MoveCarriage1(0) did not answer 1");
    /* The carriage at rest and the lamp warm again. */
    WarmLamp(kReflective);

    /* A null pointer where caller memory is expected. */
    static const int nullTwo[] = {E_GetADFMode,        E_GetAGData,         E_GetCalibrationStatus,
                                  E_GetDataStatus,     E_GetScannerAbilitySize, E_GetScannerAbilityXp,
                                  E_GetTPUMode,        E_GetVeskoAPIVersion, E_InitialButton,
                                  E_ReadPushButton,    E_SetAGData,         E_SetScanParameter};
    /* The table lists exports that take caller memory as their second argument and refuse null
       with the same status. FindScannerEx is left out because a null path gives
       XTR_STATUS_OPEN_FAILED instead. */
    for (size_t i = 0; i < sizeof nullTwo / sizeof nullTwo[0]; ++i) {
        char what[80];
        snprintf(what, sizeof what, "%s(null)", exports[nullTwo[i]].name);
        Expect(what, Call(nullTwo[i], P(0), P(NULL)), 0, XTR_STATUS_NULL_POINTER);
    }
    Expect("SetGamma(null table)", Call(E_SetGamma, P(0), P(NULL), BYTE_ARG(0), P(0)), 0,
           XTR_STATUS_NULL_POINTER);
    /* Compares just the answer, because Expect would read the status through this very export. */
    if (Call(E_GetScannerStatus, P(0), P(NULL)) != 0) Fail("GetScannerStatus(null) did not answer 0");

    /* Requests the library refuses. */
    Expect("SetLamp(a value that names no lamp)", Call(E_SetLamp, P(0), BYTE_ARG(0x33)), 0, XTR_STATUS_SWITCH_SELECT);
    /* Must come before the first SetScanParameter that succeeds in this function. The one with a
       null pointer above was refused, so no parameters are set yet. */
    Expect("StartScanEx without parameters", Call(E_StartScanEx, P(0), P(0)), 0,
           XTR_STATUS_NO_SCAN_PARAMETERS);
    ScanParameter bad = Parameter(150, 4800, 4800, 2400, 0, 7);
    Expect("SetScanParameter(7 bits)", Call(E_SetScanParameter, P(0), P(&bad)), 0, XTR_STATUS_BIT_DEPTH);

    /* During a scan. */
    const ScanParameter p = Parameter(150, 4800, 4800, 2400, 0, 24);
    WarmLamp(kReflective);
    Call(E_SetScanParameter, P(0), P(&p));
    Call(E_SetGamma, P(0), P(identityCurve), BYTE_ARG(0), P(0));
    XtrDataStatus data;
    memset(&data, 0, sizeof data);
    Expect("GetDataStatus", Call(E_GetDataStatus, P(0), P(&data)), 1, XTR_STATUS_OK);
    /* 2400 / 4800 inch at 150 dpi is 75 pixels; three bytes each make 225 bytes a line, and the
       square window has 75 lines. */
    if (data.lineSize != 3u * 75u || data.lines != 75u) {
        Fail("GetDataStatus: %lu bytes x %lu lines for half an inch at 150 dpi in colour",
             (unsigned long)data.lineSize, (unsigned long)data.lines);
    }
    if (StartScan()) {
        uint8_t* lines = (uint8_t*)malloc(data.lineSize * 4u);
        Expect("StartScanEx during the scan", Call(E_StartScanEx, P(0), P(0)), 0, XTR_STATUS_SCAN_RUNNING);
        Expect("DoCalibration during the scan", Call(E_DoCalibration, P(0), BYTE_ARG(0), BYTE_ARG(3), P(0)), 0,
               XTR_STATUS_CALIBRATE_DURING_SCAN);
        Expect("SetScanParameter during the scan", Call(E_SetScanParameter, P(0), P(&p)), 0,
               XTR_STATUS_PARAMETERS_DURING_SCAN);
        Expect("SetGamma during the scan", Call(E_SetGamma, P(0), P(identityCurve), BYTE_ARG(0), P(0)), 0,
               XTR_STATUS_PARAMETERS_DURING_SCAN);
        /* 225 / 2 is 112 bytes, which is no whole number of lines. */
        Expect("ReadScan(half a line)", Call(E_ReadScan, P(0), P(0), P(lines), P(data.lineSize / 2)), 0,
               XTR_STATUS_REQUEST_MISFIT);
        Expect("ReadScan(null buffer)", Call(E_ReadScan, P(0), P(0), P(NULL), P(data.lineSize)), 0,
               XTR_STATUS_NULL_POINTER);
        /* Comes after the refused requests on purpose: the scan must still deliver its lines once
           they have been turned down. */
        Expect("ReadScan(4 lines)", Call(E_ReadScan, P(0), P(0), P(lines), P(data.lineSize * 4u)), 1,
               XTR_STATUS_OK);
        /* Just 4 of the 75 lines have been read, so this also checks stopping in the middle of a
           scan. */
        Expect("StopScanEx", Call(E_StopScanEx, P(0), P(0)), 1, XTR_STATUS_OK);
        free(lines);
    }
    Call(E_SetLamp, P(0), BYTE_ARG(0));
    Expect("TerminateScanner", Call(E_TerminateScanner, P(0)), 1, XTR_STATUS_OK);
}

/* ---- Unloading, and a second process ---- */

/* Unloads the library with a scan running, after a few lines: the unload
 * returns, the library is gone, and a new load scans again. */
static void UnloadDuringScan(void) {
    if (!Load()) return;
    if (!Call(E_FindScannerEx, P(0), P("sim:warm=1"))) {
        Fail("FindScannerEx after a reload failed with status 0x%04X", Status());
        return;
    }
    Call(E_InitializeScanner, P(0));
    /* A full inch gives 150 lines. Eight are read below, so most of the scan is still outstanding
       when the library is unloaded. */
    const ScanParameter p = Parameter(150, 4800, 4800, 4800, 0, 24);
    WarmLamp(kReflective);
    Call(E_SetScanParameter, P(0), P(&p));
    Call(E_SetGamma, P(0), P(identityCurve), BYTE_ARG(0), P(0));
    XtrDataStatus data;
    memset(&data, 0, sizeof data);
    Call(E_GetDataStatus, P(0), P(&data));
    if (!StartScan()) return;
    uint8_t* lines = (uint8_t*)malloc(data.lineSize * 8u);
    if (!Call(E_ReadScan, P(0), P(0), P(lines), P(data.lineSize * 8u))) Fail("ReadScan before the unload failed");
    free(lines);
    const double before = Seconds();
    /* Neither StopScanEx nor TerminateScanner comes first, since ending the scan is left to the
       unload. From here on no export may be called until main loads the library again for
       TwoProcesses. */
    if (!CloseLibrary(library)) Fail("unloading the library during a scan failed");
    if (!LibraryGone(libraryPath)) Fail("the library is still loaded after unloading it during a scan");
    printf("unload during a scan took %.2f s\n", Seconds() - before);
}

/* The second process. Under emulation a 32-bit Windows process takes about
 * a minute to start, so on Windows it is started first thing and waits for
 * ReleasePeer before it loads the library; elsewhere ReleasePeer starts it. */
static int StartPeer(const char* self);
static int ReleasePeer(const char* self);
static int WaitPeer(void);

static void TwoProcesses(const char* self) {
    /* The peer is released before this process opens its own scanner, so that both can scan in the
       same period. When their scans collide, the retry loop in StartScan makes one wait for the
       other. */
    if (!ReleasePeer(self)) return;
    const ScanParameter p = Parameter(150, 4800, 4800, 2400, 0, 24);
    if (!Call(E_FindScannerEx, P(0), P("sim:warm=1"))) Fail("FindScannerEx beside the peer failed");
    Call(E_InitializeScanner, P(0));
    for (int i = 0; i < 3; ++i) {
        if (Scan(NULL, &p, kReflective, identityCurve) != 3u * 75u * 75u) Fail("a scan beside the peer failed");
    }
    Call(E_TerminateScanner, P(0));
    /* Waits after TerminateScanner, so the peer can finish even if it still needs the scanner. */
    if (!WaitPeer()) Fail("the second process failed");
}

static int AwaitRelease(void);

/* The exit code names the step that failed: 5 the release, 1 the load, 2 finding the scanner, 3 a
   scan, and 4 a check that failed although every scan was complete. WaitPeer prints it in the
   parent. */
static int PeerMain(void) {
    if (!AwaitRelease()) return 5;
    if (!Load()) return 1;
    const ScanParameter p = Parameter(150, 9600, 4800, 2400, 0, 24);
    if (!Call(E_FindScannerEx, P(0), P("sim:warm=1"))) return 2;
    Call(E_InitializeScanner, P(0));
    for (int i = 0; i < 3; ++i) {
        if (Scan(NULL, &p, kReflective, identityCurve) != 3u * 75u * 75u) return 3;
    }
    Call(E_TerminateScanner, P(0));
    return failures == 0 ? 0 : 4;
}

#ifdef _WIN32
#define PEER_EVENT "Local\\xtr-dll-session-peer"
static PROCESS_INFORMATION peer;
static HANDLE peerEvent;
static int peerStarted;
static int StartPeer(const char* self) {
    /* Created before the process starts, so the peer finds it by name. It is a manual-reset event
       that starts unsignalled: once set it stays set, so the release is not lost if the peer is
       not waiting yet. */
    peerEvent = CreateEventA(NULL, TRUE, FALSE, PEER_EVENT);
    if (peerEvent == NULL) {
        Fail("creating the second process's event failed (%lu)", (unsigned long)GetLastError());
        return 0;
    }
    char command[3200];
    /* The quotes keep paths with spaces together as single arguments. The order is the one main
       expects: library, output directory, mode. */
    snprintf(command, sizeof command, "\"%s\" \"%s\" \"%s\" peer", self, libraryPath, outDir);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &peer)) {
        Fail("starting the second process failed (%lu)", (unsigned long)GetLastError());
        return 0;
    }
    peerStarted = 1;
    return 1;
}
/* Once this is set, the process belongs to WaitPeer, which closes its handles. AbandonPeer must
   not touch them after that. */
static int peerReleased;
static int ReleasePeer(const char* self) {
    (void)self;
    /* If StartPeer failed there is no process to release, and the 0 makes TwoProcesses return
       without waiting for one. */
    peerReleased = peerStarted && SetEvent(peerEvent);
    return peerReleased;
}
/* A run that ends before the peer's turn takes it along. */
static void AbandonPeer(void) {
    if (!peerStarted || peerReleased) return;
    TerminateProcess(peer.hProcess, 98);
    /* TerminateProcess returns before the process has ended, so this waits until it is really
       gone. */
    WaitForSingleObject(peer.hProcess, INFINITE);
}
static int AwaitRelease(void) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, PEER_EVENT);
    /* Allows 15 minutes, because the parent goes through the scan session, the export checks and
       the unload tests before it sets the event. */
    const int ok = event != NULL && WaitForSingleObject(event, 900000) == WAIT_OBJECT_0;
    if (event != NULL) CloseHandle(event);
    return ok;
}
static int WaitPeer(void) {
    /* Starts as a failure code, so the peer does not count as successful if its exit code cannot
       be read. */
    DWORD code = 99;
    /* After five minutes the peer is ended with code 99, which the query below then reports as a
       failure. */
    if (WaitForSingleObject(peer.hProcess, 300000) != WAIT_OBJECT_0) {
        TerminateProcess(peer.hProcess, 99);
        WaitForSingleObject(peer.hProcess, INFINITE);
    }
    GetExitCodeProcess(peer.hProcess, &code);
    CloseHandle(peer.hThread);
    CloseHandle(peer.hProcess);
    if (code != 0) printf("the second process ended with %lu\n", (unsigned long)code);
    return code == 0;
}
#else
static pid_t peerPid;
static int StartPeer(const char* self) {
    (void)self;
    return 1;
}
/* Here the peer does not exist until ReleasePeer starts it, so there is nothing to wait for. */
static int AwaitRelease(void) { return 1; }
static void AbandonPeer(void) {}
static int ReleasePeer(const char* self) {
    /* Follows the argument order main expects. posix_spawn does not search PATH, so self must be a
       path that leads to the program. */
    char* args[] = {(char*)self, (char*)libraryPath, outDir, (char*)"peer", NULL};
    if (posix_spawn(&peerPid, self, NULL, NULL, args, environ) != 0) {
        Fail("starting the second process failed");
        return 0;
    }
    return 1;
}
static int WaitPeer(void) {
    int status = 0;
    if (waitpid(peerPid, &status, 0) != peerPid) return 0;
    /* Prints the raw wait status: on Linux an exit code of 3 shows as 0x300, while a process
       killed by signal 11 shows a number whose low bits are 0xb. */
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printf("the second process ended with 0x%x\n", status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[3], "scans") != 0 && strcmp(argv[3], "all") != 0 &&
                      strcmp(argv[3], "peer") != 0)) {
        fprintf(stderr, "usage: dll_session LIBRARY OUTDIR scans|all|peer\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);  /* the Windows C library has no line buffering */
    libraryPath = argv[1];
    snprintf(outDir, sizeof outDir, "%s", argv[2]);
    char path[1200];
    snprintf(path, sizeof path, "%s/tmp", outDir);
    /* The peer skips this because its parent has already created the directories. The output
       directory comes first, since the other two lie inside it. */
    if (strcmp(argv[3], "peer") != 0) {
        MakeDirectory(outDir);
        MakeDirectory(path);
        char scans[1200];
        snprintf(scans, sizeof scans, "%s/scans", outDir);
        MakeDirectory(scans);
    }
#ifdef _WIN32
    /* Set before the library is loaded, so it finds the directory in place from its first use of
       the environment. */
    SetEnvironmentVariableA("TMP", path);
    SetEnvironmentVariableA("TEMP", path);
#else
    setenv("TMPDIR", path, 1);
#endif
    for (uint32_t i = 0; i < 65536; ++i) {
        identityCurve[i] = (uint16_t)i;
        /* 128 * 257 is 32896, the 16-bit counterpart of the 8-bit value 128: 32895 becomes 0 and
           32896 becomes 65535. */
        thresholdCurve[i] = i >= 128u * 257u ? 65535 : 0;
    }
    /* The peer branches off here because its scans need the curves filled in above. */
    if (strcmp(argv[3], "peer") == 0) return PeerMain();

    const double start = Seconds();
    const int all = strcmp(argv[3], "all") == 0;
    if (all) StartPeer(argv[0]);
    if (!Load()) {
        AbandonPeer();
        return 1;
    }
    /* Runs in both modes and before the other checks, so its files come from a freshly loaded
       library in either case. */
    ScanSession();
    printf("scan session: %u scans written (%.1f s)\n", scansWritten, Seconds() - start);
    if (all) {
        double at = Seconds();
        ExportChecks();
        printf("export checks (%.1f s)\n", Seconds() - at);
        /* Unloaded after its scans, then loaded again for a scan that the
         * unload interrupts. */
        if (!CloseLibrary(library)) Fail("unloading the library after the scans failed");
        if (!LibraryGone(libraryPath)) Fail("the library is still loaded after unloading it");
        at = Seconds();
        UnloadDuringScan();
        printf("unload after and during a scan (%.1f s)\n", Seconds() - at);
        at = Seconds();
        /* The third load in this process, which also shows that the library can be loaded again
           after a scan was cut off by the unload. */
        if (Load()) TwoProcesses(argv[0]);
        printf("two processes (%.1f s)\n", Seconds() - at);
    }
    /* Does nothing once the peer has been released. It matters when the last load or the release
       failed and the peer is still waiting for its event. */
    AbandonPeer();
    printf("dll_session: %lu calls checked, %lu failures, %u scans written, %.1f s\n", callsChecked, failures,
           scansWritten, Seconds() - start);
    return failures == 0 ? 0 : 1;
}
