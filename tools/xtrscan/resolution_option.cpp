/*
 * Checks the text of --resolution against the capability list and prints that same list in the
 * error that refuses it.
 */
#include "resolution_option.h"

#include <algorithm>

#include "args.h"

namespace xtrscan {

std::string ResolutionList(const Capabilities& caps) {
    std::string list;
    for (uint32_t d : caps.resolutions) list += (list.empty() ? "" : ", ") + std::to_string(d);
    for (const auto& [x, y] : caps.unequalResolutions)
        list += (list.empty() ? "" : ", ") + std::to_string(x) + "x" + std::to_string(y);
    return list;
}

void ParseResolution(const std::string& text, const Capabilities& caps, uint32_t& x, uint32_t& y) {
    const size_t cross = text.find('x');
    // A lambda, so the list is put together only when a resolution is refused.
    const auto refuse = [&] {
        return UsageError{"--resolution " + text + " is not one of the scanner's resolutions: " +
                          ResolutionList(caps)};
    };
    if (cross == std::string::npos) {
        x = y = static_cast<uint32_t>(ParseInt("--resolution", text, 1, 65535));
        if (std::find(caps.resolutions.begin(), caps.resolutions.end(), x) == caps.resolutions.end())
            throw refuse();
        return;
    }
    // Both outputs are assigned before the check, so they have changed even when this throws.
    x = static_cast<uint32_t>(ParseInt("--resolution", text.substr(0, cross), 1, 65535));
    y = static_cast<uint32_t>(ParseInt("--resolution", text.substr(cross + 1), 1, 65535));
    // "300x300" passes as a plain 300 if that is offered. An unequal pair must match in order:
    // with 4800x9600 in the list, 9600x4800 is still refused unless listed itself.
    const bool same = x == y && std::find(caps.resolutions.begin(), caps.resolutions.end(), x) !=
                                    caps.resolutions.end();
    const bool offered = std::find(caps.unequalResolutions.begin(), caps.unequalResolutions.end(),
                                   std::make_pair(x, y)) != caps.unequalResolutions.end();
    if (!same && !offered) throw refuse();
}

}  // namespace xtrscan
