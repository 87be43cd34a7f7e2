// libFuzzer target: the whole profile load of arbitrary text, then a mode
// resolution and the reads that scan-mode programming makes of its results.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "profile/profile_settings.h"

using xtr::profile::ModeKey;
using xtr::profile::ProfileSettings;
using xtr::profile::RegisterList;

namespace {

// Reads every value of every collected entry, as the register writers do.
int32_t Touch(const RegisterList& list) {
    int32_t sum = 0;
    for (int i = 0; i < list.count; ++i) {
        const int pairs = ProfileSettings::PairCount(list.entries[i]);
        for (int p = 0; p < pairs * 2; ++p) sum += list.entries[i]->Values()[p];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read one byte past the input is an ASan report.
    std::unique_ptr<char[]> input(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(input.get(), data, size);
    ProfileSettings settings(std::string_view(input.get(), size));

    // The mode request comes from the input's first bytes, so the corpus
    // steers it as well as the text.
    static const int kSources[] = {1, 4, 8, 2};
    static const int kBits[] = {1, 8, 16, 24, 48, 4};
    static const int kDpis[] = {9600, 4800, 2400, 1200, 600, 300, 150, 100, 75, 1000};
    const uint8_t a = size > 0 ? data[0] : 0, b = size > 1 ? data[1] : 0, c = size > 2 ? data[2] : 0;
    (void)settings.LoadModeSettings(kSources[a & 3], kBits[b % 6], kDpis[c % 10]);

    volatile int32_t sink = 0;
    sink = sink + Touch(settings.regList) + Touch(settings.afeList) + Touch(settings.usbList);
    const auto staggered = settings.Staggered();
    for (int i = 0; i < staggered.count; ++i) sink = sink + staggered.values[i];
    // One read of each indexed accessor, at an index from the input (bytes
    // 3..5, -2..13; byte 6 the motor curve): past either end of every list as well as inside it.
    // Each read may search the built-in profile for its fallback, so one
    // read per accessor keeps an input quick.
    const int i = (size > 3 ? data[3] : 0) % 16 - 2, j = (size > 4 ? data[4] : 0) % 16 - 2,
              k = (size > 5 ? data[5] : 0) % 16 - 2;
    sink = sink + settings.DarkShading(i) + settings.WhiteShading(j) + settings.OpticalBlack(k) +
           settings.StartEdge(i, j) + settings.CalibrationPos(k) + settings.MotorCurve(static_cast<ModeKey>(1 + (size > 6 ? data[6] : 0) % 6), i) +
           settings.ExposureTime(kSources[j & 3], kDpis[(k & 15) % 10]);
    sink = sink + settings.UnitDpi() + settings.SensorSpeed() + settings.SensorDpi() + settings.SystemClock() +
           settings.MotorDpi() + settings.MaxPixel() + settings.modeDpi;

    settings.ClearRegisterLists();
    (void)settings.ApplySection("PowerOn", settings.ModeReader());
    sink = sink + Touch(settings.regList) + Touch(settings.usbList);
    settings.ReloadInitMotorKeys();
    return 0;
}
