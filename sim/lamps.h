// The three lamps: reflective (under the glass), film and infrared (in the
// transparency unit).
//
// A lamp's brightness follows its warmth w (0 cold .. 1 warm):
// brightness = 0.5 + 0.5 w. While lit, w approaches 1 with a 15 s time
// constant (a cold lamp passes 85 % of its final brightness after about
// 18 s and is within 1 % after a minute); while dark it cools with a
// 180 s time constant, so a lamp switched back on soon is nearly stable at
// once. With warm=1 a lamp is fully warm the moment it lights.
//
// A lamp switched off does not go dark at once: its light dies away with a
// 12 ms time constant (about 3 % after 40 ms, nothing measurable after
// 200 ms), so dark lines taken right after switching off still see light.
#pragma once
#include <cstdint>

namespace xtr::sim {

enum LampId { kLampReflective = 0, kLampFilm = 1, kLampInfrared = 2, kLampCount = 3 };

class Lamp {
public:
    // Switches the lamp at `nowUs`; no change when already in that state.
    void Switch(bool on, uint64_t nowUs, bool alwaysWarm);
    bool On() const { return on_; }
    // Relative brightness 0 (dark) .. 1 (warm) at `nowUs`, the afterglow of
    // a lamp just switched off included.
    double Brightness(uint64_t nowUs) const;
    // Warmth 0 (cold) .. 1 (warm) at `nowUs`.
    double WarmthAt(uint64_t nowUs) const;
    // The lamp as another process left it: lit or dark with `warmth` at
    // `nowUs`, no afterglow.
    void Restore(bool on, double warmth, uint64_t nowUs, bool alwaysWarm);
    // Warmth after `seconds` lit (or dark) from `warmth`.
    static double WarmthAfter(double warmth, bool on, double seconds);
    // The lamp's light when warm, relative to the pipeline's figure for its
    // kind (1 unless set).
    void SetOutput(double output) { output_ = output; }

private:
    bool on_ = false;
    uint64_t sinceUs_ = 0;    // last switch
    double warmth0_ = 0.0;    // warmth at the last switch
    double offFrom_ = 0.0;    // brightness when last switched off
    bool alwaysWarm_ = false;
    double output_ = 1.0;
};

}  // namespace xtr::sim
