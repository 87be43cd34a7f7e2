// xtrscan preview: a colour scan of the whole area of the source at the
// scanner's least resolution (75 dpi), to preview.png by default.
#include "commands.h"

namespace xtrscan {

int RunPreview(const Args& a) { return ScanCommand(a, true); }

}  // namespace xtrscan
