// EA lists come from callers: whatever the bytes, the parsers must stay
// inside them, and a FEA2LIST they accept must write back to a list that
// parses to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kv/ealist.h"
#include "os2/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x20000) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);  // own copy: parsers may read up to size only
    auto cb = static_cast<ULONG>(size);
    std::vector<kv::ea::Entry> entries;
    std::vector<std::string> names;
    ULONG oError = 0;
    if (kv::ea::ParseGea2List(reinterpret_cast<const GEA2LIST*>(bytes.data()), cb, names, oError) == NO_ERROR)
        for (const auto& n : names)
            if (!kv::ea::ValidName(n)) std::abort();
    if (kv::ea::ParseFea2List(reinterpret_cast<const FEA2LIST*>(bytes.data()), cb, entries, oError) != NO_ERROR)
        return 0;
    ULONG cbOut = kv::ea::ListSize(entries);
    std::vector<std::uint8_t> out(cbOut);
    if (kv::ea::WriteFea2List(entries, reinterpret_cast<FEA2LIST*>(out.data()), cbOut) != NO_ERROR) std::abort();
    if (cbOut > 4 && kv::ea::WriteFea2List(entries, reinterpret_cast<FEA2LIST*>(out.data()), cbOut - 1) !=
                         ERROR_BUFFER_OVERFLOW)
        std::abort();
    std::vector<kv::ea::Entry> again;
    if (kv::ea::ParseFea2List(reinterpret_cast<const FEA2LIST*>(out.data()), cbOut, again, oError) != NO_ERROR)
        std::abort();
    if (again.size() != entries.size()) std::abort();
    for (std::size_t i = 0; i < again.size(); ++i)
        if (again[i].name != entries[i].name || again[i].value != entries[i].value || again[i].flags != entries[i].flags)
            std::abort();
    return 0;
}
