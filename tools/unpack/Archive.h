// The installation archive as UNPACK.EXE reads it: one named file found in
// a ZIP archive and its bytes handed on. Pure over a byte source, so that
// tests and the fuzz target feed it archives from memory.
//
// The archive is ZIP (entries stored or deflated, names in UTF-8 with the
// language-encoding flag, as kvpack writes them), read through its central
// directory, which also gives each entry's type and mode. ZIP rather than
// tar: each entry carries the CRC-32 of its data, and it is checked when
// the entry's last byte has been read, so a damaged archive is found and
// not installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace unpack {

// Where the archive's bytes come from.
class Source {
public:
    virtual ~Source() = default;
    // The next bytes of the archive in chunk, valid until the next call;
    // an empty chunk at the end. False on a read error.
    virtual bool Read(std::string_view& chunk) = 0;
    // Moves to offset from the start, the current place or the end (whence
    // as for lseek); the new place from the start, or -1.
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
};

// An archive that is all in memory (tests, the fuzz target).
class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    bool Read(std::string_view& chunk) override;
    std::int64_t Seek(std::int64_t offset, int whence) override;

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Takes the found file's bytes in order; false stops the extraction.
using Sink = std::function<bool(std::string_view bytes)>;

enum class Outcome {
    Extracted,    // every byte went to the sink and the entry's CRC-32 matched
    NotFound,     // no entry of that name
    NotAFile,     // the entry of that name is a folder, a link or a device: refused
    Damaged,      // not a ZIP archive, or damaged (a bad header, data or CRC-32)
    ReadFailed,   // the source could not be read
    WriteFailed,  // the sink refused the bytes
};

struct Result {
    Outcome outcome = Outcome::Damaged;
    std::uint64_t bytes = 0;  // bytes the sink took
    bool executable = false;  // the entry's mode marks it executable (a program)
    std::string name;         // the entry's name as the archive spells it (code page 850)
    std::string detail;       // the archive library's reason, for the trace (English)
};

// A name that can stand for one file directly in a folder: not empty, at
// most 255 bytes of code page 850, no "\", "/" or ":", not "." or "..", no
// control characters and none of < > | " * ?.
bool IsPlainName(std::string_view cp850);

// Whether the entry path (UTF-8, as the archive holds it) names the file
// `name` (code page 850): the whole path compared as OS/2 compares names,
// without case in code page 850 and with "/" and "\" alike; the slash that
// ends a folder's entry does not count. A path the code page cannot spell
// names nothing. An entry in a folder of the archive, one with a drive, a
// root, or ".." therefore never matches a plain name, and the file is
// written under the plain name only, never under the entry's path.
bool EntryNames(std::string_view entryUtf8, std::string_view name);

// Reads the archive up to the first entry that names `name` and gives its
// data to the sink. Only a regular file is extracted; a later entry of the
// same name is not looked at.
Result ExtractOne(Source& source, std::string_view name, const Sink& sink);

}  // namespace unpack
