// A .CLASSINFO attribute is bytes on a drive that anyone may have written:
// whatever they are, the reader refuses them with a reason and leaves the
// caller's store alone, or accepts them, and then the store writes back to
// the same bytes and answers its queries. Each input is tried as it is,
// with its size and checksum set right, and as the body behind a good
// version 1 header, so the fuzzer reaches the structure behind the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wps/classinfo.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void SetU32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

std::string Sealed(std::string bytes) {
    SetU32(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
    SetU32(bytes, 12, Crc32(std::string_view(bytes).substr(16)));
    return bytes;
}

kv::wps::ClassInfo Sentinel() {
    kv::wps::ClassInfo info;
    info.className.assign(4, '\xCC');
    info.style = 0xCCCCCCCC;
    info.stores = {{"\xCC", {{0xCCCCCCCC, ULONG{0xCCCCCCCC}}}}};
    return info;
}

void CheckQueries(kv::wps::ClassInfo info) {
    for (const auto& store : info.stores) {
        Check(kv::wps::FindClassKey(info, store.classKey) == &store);
        for (const auto& entry : store.entries) {
            ULONG number = 0;
            ULONG size = 0;
            if (const std::string* text = std::get_if<std::string>(&entry.value)) {
                Check(!kv::wps::RestoreLong(info, store.classKey, entry.key, number));
                Check(kv::wps::RestoreString(info, store.classKey, entry.key, nullptr, size));
                Check(size == text->size());
                std::string buffer(size + 1, '\xCC');
                size += 1;
                Check(kv::wps::RestoreString(info, store.classKey, entry.key, buffer.data(), size));
                Check(size == text->size() + 1 && buffer == *text + '\0');
            } else {
                Check(kv::wps::RestoreLong(info, store.classKey, entry.key, number));
                Check(number == std::get<ULONG>(entry.value));
            }
        }
    }
    if (info.stores.empty()) return;
    std::string classKey = info.stores.front().classKey;
    std::size_t count = info.stores.front().entries.size();
    Check(kv::wps::RemoveClassKey(info, classKey) == count);
    Check(kv::wps::FindClassKey(info, classKey) == nullptr);
    std::string bytes = kv::wps::WriteClassInfo(info);
    kv::wps::ClassInfo again;
    Check(kv::wps::ReadClassInfo(bytes, again, nullptr) && again == info);
}

void CheckRead(std::string_view bytes) {
    kv::wps::ClassInfo info = Sentinel();
    std::string error;
    if (!kv::wps::ReadClassInfo(bytes, info, &error)) {
        Check(!error.empty());
        Check(info == Sentinel());
        return;
    }
    Check(bytes.size() <= kv::wps::kMaxClassInfoBytes);
    Check(kv::wps::ClassInfoSize(info) == bytes.size());
    Check(kv::wps::WriteClassInfo(info) == bytes);
    CheckQueries(std::move(info));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckRead(bytes);
    if (bytes.size() >= 16) CheckRead(Sealed(bytes));
    CheckRead(Sealed(std::string("KVCI\x01\x00\x00\x00", 8) + std::string(8, '\0') + bytes));
    return 0;
}
