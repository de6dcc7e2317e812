// Feeds arbitrary bytes as a stored EA value, and as the platform's reply
// list, through the EA library's parsing, with buffers of arbitrary sizes.
// Every buffer is exactly as large as the library is told, so the address
// sanitizer catches any byte read or written outside.
//
// Input: byte 0 the number of descriptors (0-15), then one size byte per
// descriptor, then the stored bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "EA.h"

namespace {

void Check(bool f) {
    if (!f) std::abort();
}

struct Buffers {
    std::vector<std::unique_ptr<BYTE[]>> apb;
    std::vector<USHORT> sizes;
    std::vector<STRUC_EAT_DATA> ar;
};

Buffers MakeList(const std::uint8_t* pbSizes, size_t n) {
    Buffers b;
    for (size_t i = 0; i < n; ++i) {
        USHORT usSize = pbSizes[i];
        b.apb.push_back(std::make_unique<BYTE[]>(usSize));  // size 0 still gives a pointer of its own
        b.sizes.push_back(usSize);
        b.ar.push_back({0, usSize, b.apb.back().get()});
    }
    b.ar.push_back({0, 0xBEEF, nullptr});
    return b;
}

void FuzzList(USHORT usType, const std::uint8_t* pbSizes, size_t n, const BYTE* pbValue, USHORT cbValue) {
    Buffers b = MakeList(pbSizes, n);
    BOOL fOk = EAParseMV(pbValue, cbValue, usType, b.ar.data());
    for (size_t i = 0; i < n; ++i) {
        Check(b.ar[i].uscValue <= b.sizes[i]);
        if (!fOk) Check(b.ar[i].uscValue == 0);
        if (fOk && b.ar[i].usEAType == EAT_ASCII && b.sizes[i] > 0 && cbValue > 0) {
            Check(b.ar[i].uscValue < b.sizes[i]);
        }
    }
    Check(n == 0 || b.ar[n].uscValue == 0);
}

void FuzzSingle(USHORT usSize, const BYTE* pbValue, USHORT cbValue) {
    auto pszString = std::make_unique<char[]>(usSize);
    USHORT usc = usSize;
    BOOL fOk = EAParseASCII(pbValue, cbValue, pszString.get(), &usc);
    if (fOk && usSize > 0) Check(std::memchr(pszString.get(), 0, usSize) != nullptr);
    if (!fOk) Check(usc == 0);

    auto pb = std::make_unique<BYTE[]>(usSize);
    STRUC_EAT_DATA strucValue{0, usSize, pb.get()};
    fOk = EAParseValue(pbValue, cbValue, &strucValue);
    if (!fOk) Check(strucValue.uscValue == 0);
    if (fOk && cbValue > 0) Check(strucValue.uscValue <= cbValue - 4);
}

void FuzzReply(const BYTE* pbList, size_t cbList) {
    const BYTE* pbValue = nullptr;
    USHORT cbValue = 0;
    if (EAParseReply(pbList, ULONG(cbList), &pbValue, &cbValue) && cbValue > 0) {
        Check(pbValue >= pbList && pbValue + cbValue <= pbList + cbList);
        FuzzSingle(16, pbValue, cbValue);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t n = data[0] % 16;
    if (size < 1 + n) return 0;
    const std::uint8_t* pbSizes = data + 1;
    size_t cbRest = size - 1 - n;
    if (cbRest > 0xFFFF) cbRest = 0xFFFF;
    // The stored bytes in a block of their own, so that reading past them is caught.
    auto pbValue = std::make_unique<BYTE[]>(cbRest);
    if (cbRest > 0) std::memcpy(pbValue.get(), data + 1 + n, cbRest);
    USHORT cbValue = static_cast<USHORT>(cbRest);

    FuzzList(EAT_MVMT, pbSizes, n, pbValue.get(), cbValue);
    FuzzList(EAT_MVST, pbSizes, n, pbValue.get(), cbValue);
    FuzzSingle(n > 0 ? pbSizes[0] : 0, pbValue.get(), cbValue);
    FuzzReply(pbValue.get(), cbRest);
    return 0;
}
