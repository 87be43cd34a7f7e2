// The device-path schemes the library adds to the platform's own, registered
// when the library is loaded: "sim" and "sim:OPTIONS" open the virtual
// scanner. Programs that link the library's archive instead of the shared
// library compile this file in as well (see the top-level CMakeLists.txt),
// since nothing else would pull it out of the archive.
#include "platform/transport.h"
#include "sim/virtual_scanner.h"

namespace xtr::api {
namespace {

struct RegisterSchemes {
    RegisterSchemes() { platform::RegisterTransportScheme("sim", sim::OpenVirtualScanner); }
};

const RegisterSchemes registerSchemes;

}  // namespace
}  // namespace xtr::api
