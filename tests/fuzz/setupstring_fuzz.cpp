// Setup strings come from resource files, profiles and other programs:
// whatever the bytes, the parser ends with pairs of valid upper-case keys
// whose values come from the input, and what it read writes back to a
// string that reads the same. Each input is also taken as lines of values
// under the system's keys, to check the writer on values of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "wps/setupstring.h"

namespace {

using Pairs = std::vector<kv::wps::SetupPair>;

void Check(bool ok) {
    if (!ok) std::abort();
}

bool UpperCase(std::string_view key) {
    for (char c : key)
        if (c >= 'a' && c <= 'z') return false;
    return true;
}

void CheckQueries(const Pairs& pairs) {
    for (const auto& pair : pairs) {
        std::vector<std::string> items = kv::wps::SetupList(pair.value);
        std::string joined;
        for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? "," : "") + items[i];
        Check(joined == pair.value);
        Check(kv::wps::SetupValue(pairs, pair.key).has_value());
        kv::wps::SetupYesNo(pairs, pair.key);
    }
}

void CheckRoundTrip(const Pairs& pairs) {
    std::string text = kv::wps::FormatSetup(pairs);
    Check(kv::wps::ParseSetup(text) == pairs);
}

// Lines of the input; the first byte of each picks the key, the rest is the value.
Pairs LinesAsPairs(std::string_view bytes) {
    Pairs pairs;
    auto keys = kv::wps::SetupKeys();
    while (!bytes.empty() && pairs.size() < 64) {
        std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty()) {
            std::string_view key = keys[static_cast<unsigned char>(line[0]) % keys.size()];
            pairs.push_back({std::string(key), std::string(line.substr(1))});
        }
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Pairs pairs = kv::wps::ParseSetup(bytes);
    std::size_t taken = 0;
    for (const auto& pair : pairs) {
        Check(kv::wps::ValidSetupKey(pair.key) && UpperCase(pair.key));
        taken += pair.key.size() + 1 + pair.value.size();
    }
    Check(taken <= size);
    CheckQueries(pairs);
    CheckRoundTrip(pairs);
    CheckRoundTrip(LinesAsPairs(bytes));
    return 0;
}
