/*
 * Turns host files into a ZIP archive with libarchive. Pack checks the names first, so a refused
 * name leaves no temporary file behind. Then it streams each file into a temporary file through
 * one writer, gives that file its final mode, syncs and closes it, and renames it over the
 * archive. A step runs only while the earlier ones have succeeded, so why keeps the reason of the
 * first failure.
 */
#include "Pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "Archive.h"
#include "kv/cp850.h"

namespace unpack {
namespace {

using WriterPtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using EntryPtr = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

std::string ArchiveError(struct archive* a) {
    const char* why = archive_error_string(a);
    return why ? why : "unknown archive error";
}

// The entry name of a file, checked as UNPACK will match it.
bool EntryName(const std::string& file, std::string& name, std::string& why) {
    // Only the last part of the path counts: "out/KORVID.DLL" becomes "KORVID.DLL". A path ending
    // in "/" gives an empty name, which IsPlainName refuses below.
    name = std::filesystem::path(file).filename().string();
    std::string cp850;
    if (!kv::Utf8ToCp850(name, cp850)) {
        why = file + ": the name has characters that code page 850 lacks";
        return false;
    }
    if (!IsPlainName(cp850)) {
        why = file + ": \"" + name + "\" is no file name of the machine";
        return false;
    }
    return true;
}

bool AddFile(struct archive* a, const std::string& file, const std::string& name, std::string& why) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = file + ": not a regular file";
        close(fd);
        return false;
    }
    EntryPtr entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // One execute bit of any class is enough: 0744 becomes 0755, 0600 becomes 0644.
    archive_entry_set_perm(entry.get(), (st.st_mode & 0111) ? 0755 : 0644);
    archive_entry_set_size(entry.get(), st.st_size);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    bool ok = archive_write_header(a, entry.get()) == ARCHIVE_OK;
    if (!ok) why = file + ": " + ArchiveError(a);
    char buf[65536];
    la_int64_t left = st.st_size;
    // Counts down from the size already declared in the header; an empty file skips the loop. A
    // read of 0 with bytes still due means the file has shrunk, and the entry could not fill its
    // declared size.
    while (ok && left > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = file + (n < 0 ? ": " + std::string(std::strerror(errno)) : ": shorter than it was");
            ok = false;
        } else if (archive_write_data(a, buf, static_cast<std::size_t>(n)) != n) {
            why = file + ": " + ArchiveError(a);
            ok = false;
        } else {
            left -= n;
        }
    }
    close(fd);
    return ok;
}

}  // namespace

bool Pack(const std::string& archive, const std::vector<std::string>& files, std::string& why) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& file : files) {
        std::string name;
        if (!EntryName(file, name, why)) return false;
        std::string cp850;
        kv::Utf8ToCp850(name, cp850);
        // The upper-cased name is the key, so "Readme.txt" and "README.TXT" collide and insert
        // reports false.
        if (!seen.insert(kv::Cp850Upper(cp850)).second) {
            why = file + ": a second file named " + name + " (names are compared without case)";
            return false;
        }
        names.push_back(name);
    }

    // The same directory means the same file system, which rename needs. mkstemp puts the real
    // name into temp in place of the X's.
    std::string temp = archive + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        why = archive + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    {
        WriterPtr a(archive_write_new(), archive_write_free);
        // A last block of 1 byte keeps libarchive from padding the end of the archive.
        ok = a && archive_write_set_format_zip(a.get()) == ARCHIVE_OK &&
             archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8") == ARCHIVE_OK &&
             archive_write_set_bytes_in_last_block(a.get(), 1) == ARCHIVE_OK &&
             archive_write_open_fd(a.get(), fd) == ARCHIVE_OK;
        if (!ok) why = archive + ": " + (a ? ArchiveError(a.get()) : std::string("out of memory"));
        for (std::size_t i = 0; ok && i < files.size(); ++i) ok = AddFile(a.get(), files[i], names[i], why);
        if (ok && archive_write_close(a.get()) != ARCHIVE_OK) {
            why = archive + ": " + ArchiveError(a.get());
            ok = false;
        }
    }
    // mkstemp made the file for its owner alone; an archive gets the mode of
    // any new file.
    mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. With 022 the archive
    // gets 0666 & ~022 = 0644.
    umask(mask);
    if (ok && (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0)) {
        why = archive + ": " + std::strerror(errno);
        ok = false;
    }
    // Closed in every case, but an error here counts only if nothing failed before.
    if (close(fd) != 0 && ok) {
        why = archive + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && rename(temp.c_str(), archive.c_str()) != 0) {
        why = archive + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace unpack
