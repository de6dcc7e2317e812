// Help libraries are files anyone may put along HELP: whatever the bytes,
// the parser ends with a library or an error on a line of the input, and
// what it accepts holds together and lays out within any width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "pm/helplib.h"

namespace {

// Unlike assert, this stays active when NDEBUG is set, and the fuzzer records the abort as a crash
// with its input.
void Check(bool ok) {
    if (!ok) std::abort();
}

std::size_t LineCount(std::string_view bytes) {
    std::size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    return lines;
}

void CheckLibrary(const kv::help::Library& lib) {
    Check(!lib.title.empty() && lib.title.size() <= kv::help::kMaxTitle);
    Check(!lib.panels.empty());
    std::set<USHORT> numbers;
    std::size_t terms = 0;
    for (const auto& panel : lib.panels) {
        Check(panel.number >= 1);
        // insert reports false for a number already seen, so duplicate panel numbers abort.
        Check(numbers.insert(panel.number).second);
        Check(!panel.title.empty() && panel.title.size() <= kv::help::kMaxTitle);
        Check(panel.name.size() <= kv::help::kMaxName);
        // Compares addresses, so the lookup must return this very element of lib.panels; the loop
        // therefore binds by reference.
        Check(lib.Find(panel.number) == &panel);
        // A name may be empty, but two panels sharing a non-empty one would fail here for one of
        // them.
        if (!panel.name.empty()) Check(lib.FindByName(panel.name) == &panel);
        terms += panel.indexTerms.size();
        for (std::size_t width : {1u, 7u, 80u}) {
            for (const auto& line : kv::help::Layout(panel, width)) Check(line.size() <= width);
        }
        for (const auto& block : panel.blocks) {
            if (block.kind == kv::help::BlockKind::Paragraph) Check(!block.text.empty());
            for (const auto& line : block.lines) Check(line.find('\t') == std::string::npos);
        }
    }
    // Terms repeated across panels each need their own index entry.
    Check(lib.index.size() == terms);
    for (std::size_t i = 0; i < lib.index.size(); ++i) {
        Check(lib.Find(lib.index[i].panel) != nullptr);
        // Equal neighbouring keys pass.
        if (i > 0) Check(kv::help::SortKey(lib.index[i - 1].term) <= kv::help::SortKey(lib.index[i].term));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kv::help::Library lib;
    kv::help::ParseError error;
    if (kv::help::Parse(bytes, lib, error)) {
        CheckLibrary(lib);
    } else {
        Check(error.line >= 1 && error.line <= LineCount(bytes));
        Check(!error.message.empty());
    }
    return 0;
}
