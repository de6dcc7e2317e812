// CONFIG.SYS as boot reads it: any bytes, no crash, no read out of bounds,
// and what comes out keeps the parser's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ConfigSys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    boot::ConfigSys cfg = boot::ParseConfigSys(bytes);
    for (const boot::Variable& v : cfg.variables) {
        if (v.name.empty() || v.name.find('=') != std::string::npos) std::abort();
        if (v.name.find('\0') != std::string::npos || v.value.find('\0') != std::string::npos) std::abort();
    }
    if (cfg.protShell && cfg.protShell->empty()) std::abort();
    if (cfg.country && (*cfg.country == 0 || *cfg.country > 999)) std::abort();
    return 0;
}
