# Turns INPUT (the built-in profile) into OUTPUT, a C++ source that defines
# xtr::profile::BuiltInProfileText(). Run with cmake -P.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes per line keep the generated file readable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from default_profile.ini by embed_profile.cmake; do not edit.
#include \"profile/scan_profile.h\"

namespace xtr::profile {
namespace {
// One byte more than the text (a NUL), so the array is never empty.
const unsigned char kBuiltInProfile[${size} + 1] = {
    ${bytes}0x00};
}  // namespace

std::string_view BuiltInProfileText() { return std::string_view(reinterpret_cast<const char*>(kBuiltInProfile), ${size}); }

}  // namespace xtr::profile
")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
