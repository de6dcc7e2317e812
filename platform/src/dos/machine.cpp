// The machine's settings: the drive map, the boot drive and the machine name,
// read from the environment on first use and again on every Reload; and the
// records of the running machines that boot writes and the tools read.
#include "kv/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal/ea_store.h"
#include "internal/pathutil.h"
#include "internal/process_mark.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::machine {
namespace {

// One full set of settings. The defaults stand where the environment gives no usable value: no
// drive mapped, boot drive C, name "default".
struct Settings {
    std::array<std::string, 26> roots;  // host folder per drive letter, empty when unmapped
    char bootDrive = 'C';
    std::string name = "default";
};

// Guards g_loaded and g_settings. It is not recursive, and LoadLocked calls into kv::curdir while
// it is held, so nothing reached from there may call BootDrive, DriveRoot or Name.
std::mutex g_mutex;
bool g_loaded = false;
Settings g_settings;

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// "/srv/m/C//" becomes "/srv/m/C"; a lone "/" is kept, since an empty root would mean an unmapped
// drive.
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// "C=/srv/m/C;D=/x": entries that are not a letter, '=' and an absolute
// folder are skipped (and traced).
void ParseDrives(const std::string& text, Settings& s) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        // After the last entry this lies past the end of the text, which ends the loop.
        start = end + 1;
        if (entry.empty()) continue;
        auto letter = static_cast<unsigned char>(entry[0]);
        // The length is tested first, so the characters at 1 and 2 exist; "C=/" is the shortest
        // entry accepted.
        if (entry.size() < 3 || !std::isalpha(letter) || entry[1] != '=' || entry[2] != '/') {
            KV_TRACE(Sys, "OS2_DRIVES: entry \"%s\" skipped", entry.c_str());
            continue;
        }
        // "d=/x/" sets roots[3] to "/x". When a letter is listed twice, the later entry wins.
        s.roots[std::toupper(letter) - 'A'] = WithoutTrailingSlashes(entry.substr(2));
    }
}

// Starts from a fresh Settings, so a drive that has left OS2_DRIVES is unmapped by the next load.
Settings ReadSettings() {
    Settings s;
    ParseDrives(Env("OS2_DRIVES"), s);
    std::string boot = Env("OS2_BOOTDRIVE");
    // Only the first character counts, so "d:" gives D. Whether that drive is mapped is not
    // checked here.
    if (!boot.empty() && std::isalpha(static_cast<unsigned char>(boot[0])))
        s.bootDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(boot[0])));
    std::string name = Env("OS2_MACHINE");
    if (!name.empty()) s.name = name;
    return s;
}

// OS2_STARTDIR ("X:\\dir", set by the desktop for a program it opens):
// the current drive and directory the process starts in, when its drive
// is mapped; otherwise the root of the boot drive.
void ApplyStartDirectory() {
    std::string start = Env("OS2_STARTDIR");
    if (start.size() < 3 || !std::isalpha(static_cast<unsigned char>(start[0])) || start[1] != ':' || start[2] != '\\')
        return;
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(start[0])));
    // Read directly because the caller already holds g_mutex; WithSettings would lock it a second
    // time.
    if (g_settings.roots[drive - 'A'].empty()) return;
    // The leading backslash stays: "C:\WORK\" gives "\WORK". The root, "\", is handed to SetDir as
    // an empty string.
    std::string dir = start.substr(2);
    while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    kv::curdir::SetDrive(drive);
    kv::curdir::SetDir(drive, dir == "\\" ? std::string() : dir);
}

// The caller holds g_mutex. The order matters: ApplyStartDirectory looks up the new roots, and it
// runs after the reset so that a usable OS2_STARTDIR has the last word over the boot drive.
void LoadLocked() {
    g_settings = ReadSettings();
    g_loaded = true;
    kv::curdir::Reset(g_settings.bootDrive);
    ApplyStartDirectory();
}

// Runs f under the lock, loading the settings on first use. The plain auto return type hands back
// a value, not a reference, so the result stays usable after the lock is gone.
template <typename F>
auto WithSettings(F&& f) {
    std::lock_guard lock(g_mutex);
    if (!g_loaded) LoadLocked();
    return f(g_settings);
}

}  // namespace

// Also sets the current drive and directory anew, through LoadLocked. The inner block ends the
// lock before CloseAll, which therefore runs without g_mutex held.
void Reload() {
    {
        std::lock_guard lock(g_mutex);
        LoadLocked();
    }
    kv::ea::CloseAll();  // the drives may lie elsewhere now
}

char BootDrive() {
    return WithSettings([](const Settings& s) { return s.bootDrive; });
}

// Takes either case: 'd' and 'D' both read roots[3]. A character that is no letter and an unmapped
// drive both give nullopt.
std::optional<std::string> DriveRoot(char letter) {
    auto l = static_cast<unsigned char>(letter);
    if (!std::isalpha(l)) return std::nullopt;
    return WithSettings([&](const Settings& s) -> std::optional<std::string> {
        const std::string& root = s.roots[std::toupper(l) - 'A'];
        if (root.empty()) return std::nullopt;
        return root;
    });
}

std::string Name() {
    return WithSettings([](const Settings& s) { return s.name; });
}

}  // namespace kv::machine

// ---- The running machines ---------------------------------------------------

namespace kv::machine {
namespace {

// The record is written in full under the second name and then renamed to the first, so a reader
// never opens a half-written one.
constexpr const char* kRecordName = "machine";
constexpr const char* kRecordNew = "machine.new";
// What boot may leave in a machine's own folder.
constexpr const char* kRunFiles[] = {"machine", "machine.new", "control", "card"};
// In bytes; ReadRecord refuses anything longer, which bounds the memory a record can take.
constexpr std::size_t kMaxRecord = 16384;

// An open folder that only this user may use; -1 (errno kept) otherwise.
int OpenPrivateFolder(const std::string& path) {
    // O_NOFOLLOW refuses a link as the last part of the path. The ownership check then works on
    // the open descriptor, so the folder checked is the one used afterwards.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (kv::owner::CheckPrivate(fd, path.c_str()) != NO_ERROR) {
        ::close(fd);
        // Set after close, which may itself change errno. ListRunning depends on it to tell a
        // refused folder from one that does not exist.
        errno = EACCES;
        return -1;
    }
    return fd;
}

// The pid is paired with its start mark because the system may give an old pid to a new process. A
// start of 0 counts as ended.
bool IsAlive(const Running& m) {
    return m.bootStart != 0 &&
           kv::process::Alive(kv::process::Mark{m.bootPid, static_cast<std::int64_t>(m.bootStart)});
}

// ParseRecord reads these keys back. WriteRecord expects exactly eight line ends, so a new field
// needs its count changed too.
std::string RecordText(const Running& m) {
    return "name=" + m.name + "\ndrives=" + m.drives + "\nbootdrive=" + std::string(1, m.bootDrive) +
           "\nfolder=" + m.folder + "\ncard=" + m.card + "\ncontrol=" + m.control +
           "\npid=" + std::to_string(m.bootPid) + "\nstarted=" + std::to_string(m.bootStart) + "\n";
}

bool ParseNumber(const std::string& text, unsigned long long& value) {
    // Digits only, as strtoull itself would take signs and leading blanks. Twenty digits is the
    // length of the largest 64-bit value, 18446744073709551615; strtoull holds anything above it
    // at that maximum.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// "key=value" lines; false when the name or boot's process is missing.
bool ParseRecord(const std::string& text, Running& m) {
    unsigned long long pid = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Split at the first '=', so "drives=C=/srv/m/C;D=/x" keeps its whole value. Lines without
        // '=' and unknown keys are ignored.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name") m.name = value;
        else if (key == "drives") m.drives = value;
        else if (key == "bootdrive" && value.size() == 1 && std::isalpha(static_cast<unsigned char>(value[0])))
            m.bootDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        else if (key == "folder") m.folder = value;
        else if (key == "card") m.card = value;
        else if (key == "control") m.control = value;
        else if (key == "pid" && !ParseNumber(value, pid)) return false;
        else if (key == "started" && !ParseNumber(value, m.bootStart)) return false;
    }
    m.bootPid = static_cast<long>(pid);
    // Without a pid line, pid is still 0 and the record is refused here.
    return !m.name.empty() && m.bootPid > 0;
}

// Missing means only that the folder holds no record file; every other failure is Refused.
enum class Record { Read, Missing, Refused };

Record ReadRecord(int dirFd, const std::string& dir, Running& m) {
    // O_NONBLOCK keeps the open from waiting on a pipe of that name; the regular-file test below
    // then refuses it.
    int fd = ::openat(dirFd, kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Record::Missing : Record::Refused;
    struct stat st {};
    std::string path = dir + "/" + kRecordName;
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxRecord) &&
              kv::owner::CheckPrivate(fd, path.c_str()) == NO_ERROR;
    char buf[4096];
    // The limit is checked again while reading, since the file may grow after fstat. A read of 0
    // is the end of the file.
    for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxRecord) ok = false;
        else text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    m.dir = dir;
    if (ok && ParseRecord(text, m)) return Record::Read;
    KV_TRACE(Sys, "running machines: %s refused (not a private record of this user, or broken)", path.c_str());
    return Record::Refused;
}

// An empty variable counts as unset, which is why setenv is told to overwrite. A value the user
// gave is kept.
void SetIfUnset(const char* name, const std::string& value) {
    const char* now = std::getenv(name);
    if ((!now || !*now) && !value.empty()) setenv(name, value.c_str(), 1);
}

}  // namespace

// XDG_RUNTIME_DIR counts only as an absolute path. Otherwise the user id goes into the name, as a
// temporary folder is shared: "/tmp/kv-1000" for user 1000.
std::string RecordFolder() {
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime[0] == '/') return runtime + "/korvid";
    std::string tmp = Env("TMPDIR");
    return (tmp.empty() ? std::string("/tmp") : tmp) + "/kv-" + std::to_string(::geteuid());
}

APIRET MakeRunFolder(std::string_view machine, std::string& dir) {
    std::string base = RecordFolder();
    // The base folder serves all of the user's machines, so finding it there is normal; the check
    // that follows refuses one that is not private.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_CANNOT_MAKE;
    int fd = OpenPrivateFolder(base);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    ::close(fd);
    // mkdtemp replaces the six X in place and makes the folder, so two machines of the same name
    // get folders of their own.
    std::string tmpl = base + "/" + std::string(machine) + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return ERROR_CANNOT_MAKE;
    dir = tmpl;
    return NO_ERROR;
}

// Records the calling process as boot, so it must be called by the process whose end means the
// machine has ended. m.dir must already exist.
APIRET WriteRecord(Running& m) {
    m.bootPid = static_cast<long>(::getpid());
    m.bootStart = static_cast<unsigned long long>(kv::process::This().started);
    std::string text = RecordText(m);
    // One line end per field: a value holding a line end would make a ninth, and its tail would be
    // read back as a field of its own.
    if (std::count(text.begin(), text.end(), '\n') != 8) return ERROR_INVALID_PARAMETER;
    int dirFd = OpenPrivateFolder(m.dir);
    if (dirFd < 0) return ERROR_ACCESS_DENIED;
    APIRET rc = ERROR_WRITE_FAULT;
    int fd = ::openat(dirFd, kRecordNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close stands first so that it runs even after a failed write. A short write or a failed
        // close leaves any earlier record in place.
        written = ::close(fd) == 0 && written;
        if (written && ::renameat(dirFd, kRecordNew, dirFd, kRecordName) == 0) rc = NO_ERROR;
        else ::unlinkat(dirFd, kRecordNew, 0);
    }
    ::close(dirFd);
    return rc;
}

void RemoveRunFolder(const std::string& dir) {
    int fd = OpenPrivateFolder(dir);
    if (fd < 0) return;
    // Only these names are deleted, and failures are ignored because not all need exist. With
    // anything else inside, rmdir fails and the folder stays.
    for (const char* name : kRunFiles) ::unlinkat(fd, name, 0);
    ::close(fd);
    if (::rmdir(dir.c_str()) != 0) KV_TRACE(Sys, "running machines: %s not removed: errno %d", dir.c_str(), errno);
}

APIRET ListRunning(std::vector<Running>& machines) {
    machines.clear();
    std::string base = RecordFolder();
    int fd = OpenPrivateFolder(base);
    // No base folder means no machine was recorded: success with an empty list.
    if (fd < 0) return errno == ENOENT ? NO_ERROR : ERROR_ACCESS_DENIED;
    // On success the stream owns fd and closedir closes it; only after a failure must it be closed
    // by hand.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    while (dirent* e = ::readdir(folder)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string dir = base + "/" + name;
        int dirFd = OpenPrivateFolder(dir);
        if (dirFd < 0) continue;
        Running m;
        Record r = ReadRecord(dirFd, dir, m);
        ::close(dirFd);
        if (r != Record::Read) continue;  // Missing: boot is just making it
        // Only a record that was read and whose boot has ended leads to removal; refused folders
        // are left alone.
        if (IsAlive(m)) {
            machines.push_back(std::move(m));
        } else {
            KV_TRACE(Sys, "running machines: %s is stale (boot %ld has ended): removed", dir.c_str(), m.bootPid);
            RemoveRunFolder(dir);
        }
    }
    ::closedir(folder);
    std::sort(machines.begin(), machines.end(), [](const Running& a, const Running& b) { return a.name < b.name; });
    return NO_ERROR;
}

APIRET UseRunning(std::string& why) {
    std::string name = Env("OS2_MACHINE"), drives = Env("OS2_DRIVES");
    bool named = !name.empty() || !drives.empty();
    std::vector<Running> machines;
    APIRET rc = ListRunning(machines);
    // A failed listing stops only a caller who named nothing. With a name or drives given, the
    // list is empty and the environment is used as it stands.
    if (rc != NO_ERROR && !named) {
        why = "the folder of the running machines, " + RecordFolder() +
              ", is not this user's own or is open to others: refused";
        return rc;
    }
    const Running* pick = nullptr;
    // OS2_MACHINE decides when it is set; OS2_DRIVES is compared, as the exact text, only without
    // it.
    for (const Running& m : machines)
        if (named && (!name.empty() ? m.name == name : m.drives == drives)) pick = &m;
    if (!named && machines.size() == 1) pick = &machines[0];
    if (!named && machines.empty()) {
        why = "no machine is running (boot records them in " + RecordFolder() +
              "); boot one, or name one with OS2_MACHINE or OS2_DRIVES";
        return ERROR_NOT_READY;
    }
    if (!named && machines.size() > 1) {
        why = std::to_string(machines.size()) + " machines are running:";
        for (const Running& m : machines) why += " " + m.name + " (" + m.folder + ")";
        why += "; choose one with OS2_MACHINE=NAME";
        return ERROR_BAD_ENVIRONMENT;
    }
    // Named but not running: the caller's own variables are enough.
    if (!pick) return NO_ERROR;
    // Fills gaps only: with just OS2_MACHINE set, drives, boot drive and card come from the
    // record. Reload must follow, as settings may already have been read from the old environment.
    SetIfUnset("OS2_MACHINE", pick->name);
    SetIfUnset("OS2_DRIVES", pick->drives);
    SetIfUnset("OS2_BOOTDRIVE", std::string(1, pick->bootDrive));
    SetIfUnset("KV_CARD_PIPE", pick->card);
    Reload();
    return NO_ERROR;
}

}  // namespace kv::machine
