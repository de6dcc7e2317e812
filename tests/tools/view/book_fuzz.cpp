// A document is any file a person names: whatever the bytes, kv::book::Parse
// ends with a document or says why not, and a document's sections lay out
// within any width, each line no wider than it, with nothing lost of a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kv/book.h"
#include "os2/errors.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::size_t LineCount(std::string_view bytes) {
    std::size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    return lines;
}

// The characters that are not blanks, in order.
std::string Ink(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kv::book::Document doc;
    kv::book::Problem problem;
    ULONG rc = kv::book::Parse(bytes, "FUZZ.TXT", doc, &problem);
    if (rc != NO_ERROR) {
        Check(rc == ERROR_INVALID_DATA);
        Check(problem.fault == kv::book::Fault::DamagedLibrary || problem.fault == kv::book::Fault::NotText ||
              problem.fault == kv::book::Fault::TooLarge);
        if (problem.fault != kv::book::Fault::TooLarge) Check(problem.line >= 1 && problem.line <= LineCount(bytes));
        return 0;
    }
    Check(problem.fault == kv::book::Fault::None);
    Check(!doc.sections.empty() && !doc.title.empty());
    for (std::size_t width : {1u, 2u, 9u, 75u}) {
        for (std::size_t i = 0; i < doc.sections.size(); ++i) {
            std::string ink;
            for (const std::string& line : doc.Lines(i, width)) {
                Check(line.size() <= width);
                ink += Ink(line);
            }
            if (doc.kind == kv::book::Kind::Text) Check(ink == Ink(bytes.substr(0, bytes.find('\x1A'))));
        }
        Check(doc.Lines(doc.sections.size(), width).empty());
    }
    return 0;
}
