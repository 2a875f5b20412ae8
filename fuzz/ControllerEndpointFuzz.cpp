// The controller endpoint setting (QUENDAL_CONTROLLER=ADDRESS[,pc=PORT][,cmd=PORT]): a setting
// that is taken must name a loopback address and ports in range.

#include "platform/wire/ControllerAddress.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <netinet/in.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TControllerEndpoint endpoint;
    std::string error;
    if (!ParseControllerEndpoint(text, endpoint, error)) return 0;
    sockaddr_in socketAddress{};
    if (!IsLoopbackAddress(endpoint.Address) ||
        !LoopbackSocketAddress(endpoint.Address, endpoint.PcPort, socketAddress, error) ||
        !LoopbackSocketAddress(endpoint.Address, endpoint.CmdPort, socketAddress, error))
        std::abort();
    return 0;
}
