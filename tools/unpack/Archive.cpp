/*
 * Finds one named entry in a zip archive and streams its content to a sink. ExtractOne drives the
 * archive library, which pulls its bytes through ReadChunk and SeekTo from a Source; MemorySource
 * is one over a buffer. EntryNames decides which entry is meant, comparing both names in code page
 * 850 without regard to case. Reader carries a failed read past the library, so that Failed can
 * tell it from a damaged archive.
 */
#include "Archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "kv/cp850.h"

namespace unpack {
namespace {

struct Reader {
    Source& source;
    bool failed = false;
};

// An empty chunk means the end of the input to the library. The bytes are not copied here, so they
// must stay valid until the next read.
la_ssize_t ReadChunk(struct archive* a, void* client, const void** buffer) {
    auto* reader = static_cast<Reader*>(client);
    std::string_view chunk;
    if (!reader->source.Read(chunk)) {
        reader->failed = true;
        archive_set_error(a, EIO, "the archive could not be read");
        return -1;
    }
    *buffer = chunk.data();
    return static_cast<la_ssize_t>(chunk.size());
}

la_int64_t SeekTo(struct archive* a, void* client, la_int64_t offset, int whence) {
    auto* reader = static_cast<Reader*>(client);
    std::int64_t at = reader->source.Seek(offset, whence);
    if (at < 0) {
        archive_set_error(a, EIO, "the archive could not be read");
        return ARCHIVE_FATAL;
    }
    return at;
}

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

// Names in the archive are UTF-8; the archive library turns them into the
// locale's characters on the way, which the "C" locale of a program does
// not have. So this thread reads in a UTF-8 locale while the archive is
// open, and the process's locale stays as it is.
class Utf8Locale {
public:
    // Where the system has no such locale, utf8_ is null and the thread's locale is left alone.
    Utf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (utf8_) before_ = uselocale(utf8_);
    }
    ~Utf8Locale() {
        if (!utf8_) return;
        // The old locale comes back first, as one still in use must not be freed.
        uselocale(before_);
        freelocale(utf8_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t before_ = LC_GLOBAL_LOCALE;
};

Result Failed(struct archive* a, const Reader& reader) {
    Result r;
    r.outcome = reader.failed ? Outcome::ReadFailed : Outcome::Damaged;
    const char* why = archive_error_string(a);
    r.detail = why ? why : "unknown archive error";
    return r;
}

// Docs/a.txt and docs\A.TXT both become DOCS\A.TXT.
std::string Folded(std::string_view cp850) {
    std::string s = kv::Cp850Upper(cp850);
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

// Hands out all that is left as one chunk; the call after that gives an empty one, the end.
bool MemorySource::Read(std::string_view& chunk) {
    chunk = bytes_.substr(at_);
    at_ = bytes_.size();
    return true;
}

std::int64_t MemorySource::Seek(std::int64_t offset, int whence) {
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(at_)
                                                                   : static_cast<std::int64_t>(bytes_.size());
    // A refusal leaves at_ as it was. With 100 bytes, -22 from the end gives 78; position 100 is
    // allowed and reads as the end.
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    std::int64_t to = base + offset;
    if (to < 0 || to > static_cast<std::int64_t>(bytes_.size())) return -1;
    at_ = static_cast<std::size_t>(to);
    return to;
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
        switch (c) {
        case '\\': case '/': case ':': case '<': case '>': case '|': case '"': case '*': case '?':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool EntryNames(std::string_view entryUtf8, std::string_view name) {
    // The folder entry "docs/" thus matches "docs", and ExtractOne answers NotAFile instead of
    // NotFound.
    if (!entryUtf8.empty() && (entryUtf8.back() == '/' || entryUtf8.back() == '\\')) entryUtf8.remove_suffix(1);
    std::string entry;
    if (!kv::Utf8ToCp850(entryUtf8, entry)) return false;
    return Folded(entry) == Folded(name);
}

Result ExtractOne(Source& source, std::string_view name, const Sink& sink) {
    // Declared first, so that the archive is freed before the thread's old locale returns.
    Utf8Locale utf8;
    ArchivePtr a(archive_read_new(), archive_read_free);
    Reader reader{source};
    if (!a) return {Outcome::Damaged, 0, false, {}, "out of memory"};
    // This reader works from the directory at the end of the zip and so needs the seek callback,
    // set before the open.
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_read_callback(a.get(), ReadChunk);
    archive_read_set_seek_callback(a.get(), SeekTo);
    archive_read_set_callback_data(a.get(), &reader);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) return Failed(a.get(), reader);

    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) return {Outcome::NotFound, 0, false, {}, {}};
        // A warning leaves the entry whole (a name that cannot be converted).
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Failed(a.get(), reader);
        const char* path = archive_entry_pathname_utf8(entry);
        if (!path || !EntryNames(path, name)) continue;

        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            return {Outcome::NotAFile, 0, false, {}, {}};
        Result result{Outcome::Extracted, 0, false, {}, {}};
        // The archive's own spelling, which may differ from `name` in case and separators.
        kv::Utf8ToCp850(path, result.name);
        // One execute bit of owner, group or others is enough: 0755 gives true, 0644 false.
        result.executable = (archive_entry_perm(entry) & 0111) != 0;
        char buf[65536];
        for (;;) {
            la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
            if (n == 0) return result;
            // Earlier chunks have already gone to the sink; `bytes` tells the caller how much that
            // was.
            if (n < 0) {
                Result failed = Failed(a.get(), reader);
                failed.bytes = result.bytes;
                return failed;
            }
            if (!sink(std::string_view(buf, static_cast<std::size_t>(n)))) {
                result.outcome = Outcome::WriteFailed;
                return result;
            }
            // Counted only once the sink took the chunk: if it refuses the second of a 150000-byte
            // file, the result says 65536.
            result.bytes += static_cast<std::uint64_t>(n);
        }
    }
}

}  // namespace unpack
