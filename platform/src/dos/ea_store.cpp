/*
 * Keeps the extended attributes and attribute bits of a drive's files in a SQLite store in the
 * drive's host folder, and converts packed EA lists to entries and back. Queries pass through
 * Read, which opens or reuses the drive's Connection, locks it and may run the query twice. Write
 * puts rows and host operation into one transaction. Change does the same when a crash could lose
 * nothing; otherwise it commits an intent, performs the host operation, then ends the intent in a
 * second transaction. Intents left by dead processes are settled by the next writer, or by a read
 * that notices them.
 */
#include "internal/ea_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/dirsnap.h"
#include "internal/errmap.h"
#include "internal/pathutil.h"
#include "internal/process_mark.h"
#include "kv/cp850.h"
#include "kv/eastore.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::ea {
namespace {

// Version 1: meta(key, value), ea(id, path, name, flags, value), attr(path, bits).
// Version 2: intent(id, kind, key, host, key2, host2, pid, started): changes of
// names under way (see Change).
constexpr int kSchemaVersion = 2;

// Must describe the same table as kCreateNewest does, so that an upgraded store and a new one end
// up alike.
constexpr const char* kCreateIntent =
    "CREATE TABLE IF NOT EXISTS intent(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, key BLOB NOT NULL,"
    " host BLOB NOT NULL, key2 BLOB NOT NULL, host2 BLOB NOT NULL, pid INTEGER NOT NULL, started INTEGER NOT NULL);";

// The upsert's ON CONFLICT(path, name) needs the UNIQUE constraint here; without it the statement
// would not prepare.
constexpr const char* kCreateNewest =
    "CREATE TABLE IF NOT EXISTS ea(id INTEGER PRIMARY KEY, path BLOB NOT NULL, name BLOB NOT NULL,"
    " flags INTEGER NOT NULL DEFAULT 0, value BLOB NOT NULL, UNIQUE(path, name));"
    "CREATE TABLE IF NOT EXISTS attr(path BLOB PRIMARY KEY, bits INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS intent(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, key BLOB NOT NULL,"
    " host BLOB NOT NULL, key2 BLOB NOT NULL, host2 BLOB NOT NULL, pid INTEGER NOT NULL, started INTEGER NOT NULL);";

// kUpgrades[v - 1] turns a store of version v into version v + 1.
constexpr const char* kUpgrades[] = {kCreateIntent};
// Raising kSchemaVersion without adding its upgrade step stops the build here.
static_assert(sizeof kUpgrades / sizeof kUpgrades[0] == kSchemaVersion - 1);

// An entry takes 8 bytes of header, the name, a NUL and the value, rounded up to 4; adding 12
// covers header, NUL and rounding. Name 5 and value 10 give 27 / 4 * 4 = 24. The 4 bytes at the
// head of the list are added by the callers.
constexpr const char* kSqlSize =
    "SELECT (SELECT bits FROM attr WHERE path=?1),"
    " (SELECT COALESCE(SUM((length(name)+length(value)+12)/4*4),0) FROM ea WHERE path=?1)";
constexpr const char* kSqlAttr = "SELECT bits FROM attr WHERE path=?1";
constexpr const char* kSqlAttrsBelow = "SELECT path, bits FROM attr WHERE path>=?1 AND path<?2";
constexpr const char* kSqlOne = "SELECT flags, value FROM ea WHERE path=?1 AND name=?2";
// An update through the upsert keeps the row's id, so the EAs of a path come back in the order in
// which they were first written.
constexpr const char* kSqlAll = "SELECT name, flags, value FROM ea WHERE path=?1 ORDER BY id";
constexpr const char* kSqlUpsert =
    "INSERT INTO ea(path, name, flags, value) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(path, name) DO UPDATE SET flags=excluded.flags, value=excluded.value";
constexpr const char* kSqlDeleteOne = "DELETE FROM ea WHERE path=?1 AND name=?2";
constexpr const char* kSqlSetSize =
    "SELECT COALESCE(SUM((length(name)+length(value)+12)/4*4),0) FROM ea WHERE path=?1";
constexpr const char* kSqlSetAttr =
    "INSERT INTO attr(path, bits) VALUES(?1, ?2) ON CONFLICT(path) DO UPDATE SET bits=excluded.bits";
constexpr const char* kSqlClearAttr = "DELETE FROM attr WHERE path=?1";
constexpr const char* kSqlRemoveEaTree = "DELETE FROM ea WHERE path=?1 OR (path>=?2 AND path<?3)";
constexpr const char* kSqlRemoveAttrTree = "DELETE FROM attr WHERE path=?1 OR (path>=?2 AND path<?3)";
// substr counts from 1 and ?5 is the old key's length plus 1. Moving "\A" to "\B" takes "\A\F"
// from byte 3, "\F", and makes "\B\F"; the path itself leaves an empty rest. The CAST matters
// because || yields text, and text does not compare equal to the blobs that the queries bind.
constexpr const char* kSqlMoveEaTree =
    "UPDATE ea SET path=CAST(?4 || substr(path, ?5) AS BLOB) WHERE path=?1 OR (path>=?2 AND path<?3)";
constexpr const char* kSqlMoveAttrTree =
    "UPDATE attr SET path=CAST(?4 || substr(path, ?5) AS BLOB) WHERE path=?1 OR (path>=?2 AND path<?3)";
constexpr const char* kSqlSizesBelow =
    "SELECT path, COALESCE(SUM((length(name)+length(value)+12)/4*4),0) FROM ea WHERE path>=?1 AND path<?2 GROUP BY path";
constexpr const char* kSqlNamedBelow = "SELECT path, flags, value FROM ea WHERE path>=?1 AND path<?2 AND name=?3";
constexpr const char* kSqlHasEaTree = "SELECT 1 FROM ea WHERE path=?1 OR (path>=?2 AND path<?3) LIMIT 1";
constexpr const char* kSqlHasAttrTree = "SELECT 1 FROM attr WHERE path=?1 OR (path>=?2 AND path<?3) LIMIT 1";
constexpr const char* kSqlAddIntent =
    "INSERT INTO intent(kind, key, host, key2, host2, pid, started) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kSqlHasIntent = "SELECT 1 FROM intent WHERE id=?1";
constexpr const char* kSqlDropIntent = "DELETE FROM intent WHERE id=?1";
constexpr const char* kSqlAnyIntent = "SELECT 1 FROM intent LIMIT 1";
constexpr const char* kSqlIntents = "SELECT id, kind, key, host, key2, host2, pid, started FROM intent ORDER BY id";

enum class Need {
    Read,   // a missing store reads as empty and is not made
    Write,  // a missing store is made
};

bool HostNameExists(const std::string& host) {
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // is gone.
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

// True when the host shows the change of names done.
bool HostShows(const Intent& in) {
    switch (in.kind) {
    case Intent::Create: return HostNameExists(in.host);
    case Intent::Remove: return !HostNameExists(in.host);
    case Intent::Move: return !HostNameExists(in.host) && HostNameExists(in.host2);
    }
    // A kind read from the store that is none of these counts as not done; FollowHost then changes
    // no rows for it and the intent is just dropped.
    return false;
}

// Reasons a drive's store failed, by host root, for the tools' messages.
std::mutex g_problemMutex;
std::map<std::string, std::string> g_problems;

void NoteProblem(const std::string& hostRoot, const std::string& text) {
    std::lock_guard lock(g_problemMutex);
    auto [it, added] = g_problems.try_emplace(hostRoot, text);
    // A problem met again with the same text is not traced again; a new text replaces the old one.
    if (!added && it->second == text) return;
    it->second = text;
    KV_TRACE(Sys, "EA store of %s: %s", hostRoot.c_str(), text.c_str());
}

bool DiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

APIRET ApiretFromSqlite(int rc, int systemErrno = 0) {
    // Extended result codes are on, so the low byte is the primary code: 778, a failed write,
    // gives 10, SQLITE_IOERR. A full disk is told apart by errno here, before SQLITE_CANTOPEN
    // would become an access error; Open relies on that to try a frozen read.
    if ((rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CANTOPEN) {
        if (DiskFull(systemErrno)) return ERROR_DISK_FULL;
    }
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return NO_ERROR;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_SHARING_VIOLATION;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_EA_FILE_CORRUPT;
    }
}

// The keys of a tree: the path itself, and [prefix, end) for what lies below.
struct TreeRange {
    std::string prefix;
    std::string end;
};
TreeRange RangeBelow(const std::string& key) {
    TreeRange r;
    // For "\OS2" the range runs from "\OS2\" up to "\OS2]", since ']' follows the backslash in
    // byte order. "\OS2\CMD.EXE" lies inside and "\OS2X" outside. The root already ends in a
    // backslash and gets no second one.
    r.prefix = key == "\\" ? key : key + "\\";
    r.end = r.prefix;
    r.end.back() = static_cast<char>(r.end.back() + 1);
    return r;
}

class Connection;

// A cached prepared statement, reset when the use ends.
class Stmt {
public:
    // Borrows the statement from the Connection's cache, which finalizes it; a null statement
    // carries the prepare error in rc.
    Stmt(sqlite3_stmt* s, int rc) : s_(s), rc_(rc) {}
    ~Stmt() {
        if (s_) {
            // The reset ends the read that the statement holds open, and clearing the bindings
            // keeps this use's values out of the next one.
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    // A copy would reset the shared statement while the other object is still stepping through it.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return s_ != nullptr; }
    int prepareRc() const { return rc_; }
    Stmt& Bind(int i, std::string_view bytes) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries may be passed. An empty
        // view is bound as "" because a null pointer would bind NULL, which the NOT NULL columns
        // refuse, such as key2 of an intent that has no second name.
        sqlite3_bind_blob(s_, i, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, sqlite3_int64 v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    int Step() { return sqlite3_step(s_); }
    sqlite3_int64 Int(int col) { return sqlite3_column_int64(s_, col); }
    bool IsNull(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::string Bytes(int col) {
        // A zero-length blob comes back as a null pointer, hence the empty string for it. The
        // pointer lasts only until the next step or reset, so the bytes are copied out.
        const void* p = sqlite3_column_blob(s_, col);
        int n = sqlite3_column_bytes(s_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* s_;
    int rc_;
};

// One drive's open store with its cached statements and folder snapshot. The database is opened
// without SQLite's own mutex, so whoever uses the connection after Open must hold `mutex` for the
// whole use, transactions included.
class Connection : public Txn {
public:
    Connection(std::string hostRoot, std::string file) : hostRoot_(std::move(hostRoot)), file_(std::move(file)) {}
    ~Connection() override {
        // Statements go before the handle: with some left, sqlite3_close_v2 would keep the
        // database open behind the scenes, and the guard would be closed too early.
        for (auto& [sql, s] : cache_) sqlite3_finalize(s);
        if (db_) sqlite3_close_v2(db_);
        // Only now: closing any descriptor of the file drops the process's
        // record locks on it, SQLite's among them.
        if (guard_ >= 0) ::close(guard_);
    }

    std::mutex mutex;

    // ERROR_FILE_NOT_FOUND when there is no store and need is Read.
    APIRET Open(Need need) {
        // When a step fails, whatever was opened stays in the members and the destructor releases
        // it; a Connection that failed to open is dropped, not opened again.
        if (APIRET rc = OpenGuard(need); rc != NO_ERROR) return rc;
        // One opener at a time makes, converts or upgrades the store; the
        // others wait here rather than fail on SQLite's locks.
        while (::flock(guard_, LOCK_EX) != 0 && errno == EINTR) {
        }
        APIRET rc = OpenDatabase();
        ::flock(guard_, LOCK_UN);
        return rc;
    }

    // A store that cannot be opened as usual because the disk is full (SQLite
    // cannot make its shared-memory file): read the database file as it
    // stands, which is whole when no writer left a log behind.
    APIRET OpenFrozen() {
        if (APIRET rc = OpenGuard(Need::Read); rc != NO_ERROR) return rc;
        struct stat st {};
        // Commits in a non-empty log are not yet in the database file, and an immutable open
        // ignores the log, so such a store is not read this way.
        if (::stat((file_ + "-wal").c_str(), &st) == 0 && st.st_size > 0) return ERROR_DISK_FULL;
        // immutable=1 makes SQLite skip locking and change detection, so it needs no shared-memory
        // file; it also means that later changes may go unseen.
        std::string uri = "file:" + UriPath(file_) + "?immutable=1";
        int rc = sqlite3_open_v2(uri.c_str(), &db_,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) return Fail("open", rc);
        sqlite3_extended_result_codes(db_, 1);
        return ReadSchema(version_);
    }

    // The cache goes by the address of the text, so sql must be a constant that outlives the
    // connection. Two live Stmt objects for one text would share a single statement, which is why
    // users close their scopes before the same text is needed again.
    Stmt Statement(const char* sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return Stmt(it->second, SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) {
            KV_TRACE(Ea, "store %s: cannot prepare \"%s\": %s", file_.c_str(), sql, sqlite3_errmsg(db_));
            // A failed prepare is not cached, so the next call tries again.
            return Stmt(nullptr, rc);
        }
        cache_.emplace(sql, s);
        return Stmt(s, SQLITE_OK);
    }

    APIRET Fail(const char* what, int rc) {
        // Error number and message belong to the latest call on the handle, so this must run
        // before anything else uses it; Commit, for one, calls it ahead of its ROLLBACK.
        int err = db_ ? sqlite3_system_errno(db_) : 0;
        APIRET result = ApiretFromSqlite(rc, err);
        std::string text = std::string(what) + " failed: " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        KV_TRACE(Ea, "store %s: %s (%d)", file_.c_str(), text.c_str(), rc);
        if (result == ERROR_EA_FILE_CORRUPT) NoteProblem(hostRoot_, "\"" + file_ + "\" is damaged: " + text);
        return result;
    }

    int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Runs a statement that returns no rows.
    APIRET Run(Stmt& s, const char* what) {
        // Callers bind only if the prepare succeeded and pass the statement on either way; a
        // failed prepare becomes an error here.
        if (!s.ok()) return Fail(what, s.prepareRc());
        int rc = s.Step();
        return rc == SQLITE_DONE ? NO_ERROR : Fail(what, rc);
    }

    // A write transaction; the first thing in it finishes the changes that
    // dead processes left half done.
    APIRET Begin() {
        // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and
        // not halfway through the changes.
        if (int rc = Exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return Fail("begin", rc);
        if (APIRET rc = FinishAbandoned(); rc != NO_ERROR) {
            // A failed Begin leaves no transaction open, so callers roll back only after it has
            // succeeded.
            Exec("ROLLBACK");
            return rc;
        }
        return NO_ERROR;
    }
    APIRET Commit(const std::string& hostRoot) {
        APIRET injected = NO_ERROR;
        // An injected fault skips the COMMIT, leaving the transaction open for the ROLLBACK below,
        // just as a busy commit would.
        int rc = kv::fault::Hit("EaStoreCommit", hostRoot, injected) ? SQLITE_IOERR : Exec("COMMIT");
        if (rc == SQLITE_OK) return NO_ERROR;
        APIRET result = injected != NO_ERROR ? injected : Fail("commit", rc);
        // SQLite may already have rolled back by itself after some errors; this call then fails,
        // and its result is ignored.
        Exec("ROLLBACK");
        return result;
    }
    void Rollback() { Exec("ROLLBACK"); }

    // After a read: true when the read's view of the store held a change that
    // a dead process left half done, and it is finished now. While the last
    // look found no change under way, it looks again only once the store has
    // changed, which costs no query; a change under way is looked at every
    // time, since its writer may die without writing anything more.
    bool FinishedAbandonedChanges() {
        // A store of version 1 has no intent table, and a frozen one cannot be written.
        if (version_ < 2 || frozen_) return false;
        unsigned int dataVersion = 0;
        // The number stands for the view that the query just took, so this check belongs after the
        // query and not before it.
        bool known = sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &dataVersion) == SQLITE_OK;
        if (known && lookedAtVersion_ && dataVersion == lastVersion_ && !changesUnderWay_) return false;
        lastVersion_ = dataVersion;
        lookedAtVersion_ = known;
        {
            // The scope resets this query before Begin, which would otherwise ask for the write
            // lock with an older read still open.
            Stmt s = Statement(kSqlAnyIntent);
            changesUnderWay_ = s.ok() && s.Step() == SQLITE_ROW;
        }
        // Looking for dead writers is a plain read, so the intent of a living process does not
        // cost a write lock on each query.
        if (!changesUnderWay_ || !HasAbandoned()) return false;
        // Begin does the finishing and the commit makes it lasting. If either fails the answer is
        // false, and the caller keeps the result it has.
        if (Begin() != NO_ERROR) return false;
        return Commit(hostRoot_) == NO_ERROR;
    }

    APIRET AddIntent(const Intent& in, sqlite3_int64& id) {
        const kv::process::Mark& me = kv::process::This();
        // The writer's pid and start value go into the row so that other processes can ask whether
        // it is still alive.
        Stmt s = Statement(kSqlAddIntent);
        if (s.ok())
            s.Bind(1, static_cast<sqlite3_int64>(in.kind))
                .Bind(2, in.key)
                .Bind(3, Below(in.host))
                .Bind(4, in.key2)
                .Bind(5, Below(in.host2))
                .Bind(6, me.pid)
                .Bind(7, me.started);
        if (APIRET rc = Run(s, "record intent"); rc != NO_ERROR) return rc;
        id = sqlite3_last_insert_rowid(db_);
        return NO_ERROR;
    }

    // Ends the intent: its rows follow the host when `happened`, or are
    // taken back when not. Nothing when someone else has ended it.
    APIRET EndIntent(sqlite3_int64 id, const Intent& in, bool happened) {
        {
            // The rows must follow the host once only: repeating a finished Move would first clear
            // the new key and so delete the rows that had just been moved there. A missing intent
            // row therefore ends the matter.
            Stmt s = Statement(kSqlHasIntent);
            if (!s.ok()) return Fail("intent", s.prepareRc());
            s.Bind(1, id);
            int rc = s.Step();
            if (rc == SQLITE_DONE) return NO_ERROR;
            if (rc != SQLITE_ROW) return Fail("intent", rc);
        }
        // Rows and intent change in the caller's one transaction, so a crash leaves either both or
        // neither.
        if (APIRET rc = FollowHost(in, happened); rc != NO_ERROR) return rc;
        Stmt s = Statement(kSqlDropIntent);
        if (s.ok()) s.Bind(1, id);
        return Run(s, "end intent");
    }

    // True when the path or anything below it has EAs (or, with attributes,
    // stored attributes); also when that cannot be told.
    bool HasRowsBelow(const std::string& key, bool attributes) {
        TreeRange r = RangeBelow(key);
        for (const char* sql : {kSqlHasEaTree, kSqlHasAttrTree}) {
            // The two texts are told apart by address, which works because the loop runs over
            // those same constants.
            if (sql == kSqlHasAttrTree && !attributes) break;
            Stmt s = Statement(sql);
            // Errors count as "has rows": the caller then records an intent that may not be
            // needed, which costs a transaction but loses nothing.
            if (!s.ok()) return true;
            s.Bind(1, key).Bind(2, r.prefix).Bind(3, r.end);
            if (s.Step() != SQLITE_DONE) return true;
        }
        return false;
    }

    // Whether a change needs an intent: only when a crash in it could cost
    // EAs or attributes (stored attributes of a removed name only linger).
    bool NeedsIntent(const Intent& in) {
        switch (in.kind) {
        // Without an intent, a crash between the host's making of the file and the commit would
        // leave the file without the rows meant for it.
        case Intent::Create: return true;
        case Intent::Remove: return HasRowsBelow(in.key, false);
        case Intent::Move: return HasRowsBelow(in.key, true);
        }
        return true;
    }

    // The rows follow the host at once.
    APIRET Follow(const Intent& in) { return FollowHost(in, true); }

    // Answers from the snapshot of the folder the path is in, when a search
    // of this process holds that folder; false when there is none (the
    // caller asks the store itself).
    bool SizeFromSnapshot(const std::string& key, ULONG& cbList, ULONG& attr) {
        Snapshot* snap = SnapshotFor(key);
        if (!snap) return false;
        // When loading fails the caller falls back to a direct query, which reports the error if
        // it persists.
        if (!snap->sizesLoaded && !LoadSizes(*snap)) return false;
        // Sizes of the whole folder are loaded by now, so a missing key means no rows: attribute 0
        // and size 4, the bare list head.
        auto it = snap->sizes.find(key);
        attr = it == snap->sizes.end() ? 0 : it->second.attr;
        cbList = static_cast<ULONG>(4 + (it == snap->sizes.end() ? 0 : it->second.cbEas));
        return true;
    }
    bool AttrFromSnapshot(const std::string& key, ULONG& attr) {
        ULONG cbList = 0;
        return SizeFromSnapshot(key, cbList, attr);
    }
    bool ValuesFromSnapshot(const std::string& key, std::vector<Entry>& out) {
        // Takes the wanted names in `out` and fills in flags and values; names that the path lacks
        // keep their empty value. A false return may leave `out` partly filled, so Query sets it
        // up afresh before asking the store.
        Snapshot* snap = SnapshotFor(key);
        if (!snap) return false;
        for (Entry& e : out) {
            auto named = snap->values.find(e.name);
            if (named == snap->values.end()) {
                if (!LoadNamed(*snap, e.name)) return false;
                // LoadNamed stores a map for the name even when no path has it, so this lookup
                // succeeds and the name is not queried again for this snapshot.
                named = snap->values.find(e.name);
            }
            auto it = named->second.find(key);
            if (it != named->second.end()) {
                e.flags = it->second.flags;
                e.value = it->second.value;
            }
        }
        return true;
    }

    bool Frozen() const { return frozen_; }
    void SetFrozen() { frozen_ = true; }

    // Txn
    APIRET ApplyEas(const std::string& key, const std::vector<Entry>& entries) override {
        for (const Entry& e : entries) {
            // An empty value means deletion, so the store holds no EA without a value; deleting
            // one that is not there succeeds.
            if (e.value.empty()) {
                Stmt s = Statement(kSqlDeleteOne);
                if (s.ok()) s.Bind(1, key).Bind(2, e.name);
                if (APIRET rc = Run(s, "delete EA"); rc != NO_ERROR) return rc;
            } else {
                Stmt s = Statement(kSqlUpsert);
                if (s.ok()) s.Bind(1, key).Bind(2, e.name).Bind(3, e.flags).Bind(4, e.value);
                if (APIRET rc = Run(s, "write EA"); rc != NO_ERROR) return rc;
            }
        }
        // The size is checked after the whole list is applied, so deletions make room for
        // additions in the same call whatever their order. The error relies on the caller's
        // rollback to take the rows back.
        Stmt s = Statement(kSqlSetSize);
        if (!s.ok()) return Fail("size", s.prepareRc());
        s.Bind(1, key);
        if (int rc = s.Step(); rc != SQLITE_ROW) return Fail("size", rc);
        if (4 + s.Int(0) > MAX_EA_SET_SIZE) return ERROR_EA_LIST_TOO_LONG;
        return NO_ERROR;
    }

    APIRET SetAttr(const std::string& key, ULONG attr) override {
        // No bits set is stored as no row, which the queries read as 0.
        Stmt s = Statement(attr ? kSqlSetAttr : kSqlClearAttr);
        if (s.ok()) {
            s.Bind(1, key);
            if (attr) s.Bind(2, static_cast<sqlite3_int64>(attr));
        }
        return Run(s, "write attributes");
    }

    APIRET RemoveTree(const std::string& key) override {
        TreeRange r = RangeBelow(key);
        for (const char* sql : {kSqlRemoveEaTree, kSqlRemoveAttrTree}) {
            Stmt s = Statement(sql);
            if (s.ok()) s.Bind(1, key).Bind(2, r.prefix).Bind(3, r.end);
            if (APIRET rc = Run(s, "remove tree"); rc != NO_ERROR) return rc;
        }
        return NO_ERROR;
    }

    APIRET MoveTree(const std::string& oldKey, const std::string& newKey) override {
        // Rows left at the target would clash with the moved ones on UNIQUE(path, name), so they
        // go first. For that reason the two keys must differ.
        if (APIRET rc = RemoveTree(newKey); rc != NO_ERROR) return rc;
        TreeRange r = RangeBelow(oldKey);
        for (const char* sql : {kSqlMoveEaTree, kSqlMoveAttrTree}) {
            Stmt s = Statement(sql);
            if (s.ok())
                s.Bind(1, oldKey).Bind(2, r.prefix).Bind(3, r.end).Bind(4, newKey).Bind(
                    5, static_cast<sqlite3_int64>(oldKey.size() + 1));
            if (APIRET rc = Run(s, "move tree"); rc != NO_ERROR) return rc;
        }
        return NO_ERROR;
    }

private:
    // Opens (with Need::Write: makes, owner-only) the database file and checks
    // it and its side files: plain files of the machine's user, no links.
    APIRET OpenGuard(Need need) {
        // O_NONBLOCK keeps the open from hanging when a pipe has this name, and O_NOFOLLOW makes a
        // symbolic link fail with ELOOP.
        int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (need == Need::Write ? O_CREAT : 0);
        guard_ = ::open(file_.c_str(), flags, 0600);
        if (guard_ < 0) {
            int err = errno;
            // With O_CREAT a missing file is made, so ENOENT on a write means that the folder
            // itself is missing.
            if (err == ENOENT) return need == Need::Read ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            if (err == ELOOP) {
                NoteProblem(hostRoot_, "\"" + file_ + "\" is a symbolic link: refused");
                return ERROR_ACCESS_DENIED;
            }
            return DiskFull(err) ? ERROR_DISK_FULL : ApiretFromErrno(err, "EA store open");
        }
        if (APIRET rc = CheckOwnFile(guard_, file_); rc != NO_ERROR) return rc;
        // SQLite will open these by name, so they pass the same checks as the store; those that do
        // not exist are skipped.
        for (const char* side : {"-wal", "-shm", "-journal"}) {
            std::string path = file_ + side;
            int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) continue;
                NoteProblem(hostRoot_, "\"" + path + "\" cannot be used: " + std::strerror(errno));
                return ERROR_ACCESS_DENIED;
            }
            APIRET rc = CheckOwnFile(fd, path);
            ::close(fd);  // SQLite holds no lock on it yet: this process opens the store only here
            if (rc != NO_ERROR) return rc;
        }
        return NO_ERROR;
    }

    APIRET CheckOwnFile(int fd, const std::string& path) {
        struct stat st {};
        // Asks about the open descriptor, not the path, so the answer holds for the file that was
        // opened.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            NoteProblem(hostRoot_, "\"" + path + "\" is not a plain file: refused");
            return ERROR_ACCESS_DENIED;
        }
        if (APIRET rc = kv::owner::CheckPrivate(fd, path.c_str(), kv::owner::OpenToOthers::Tighten); rc != NO_ERROR) {
            NoteProblem(hostRoot_, "\"" + path + "\" belongs to another host user: refused");
            return rc;
        }
        return NO_ERROR;
    }

    APIRET OpenDatabase() {
        // There is no SQLITE_OPEN_CREATE: OpenGuard has opened or made the file already, and
        // SQLite takes an empty file for an empty database.
        int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) return Fail("open", rc);
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        // The journal mode cannot be switched inside a transaction, so this comes before Prepare
        // starts one.
        if (APIRET r = UseWriteAheadLog(); r != NO_ERROR) return r;
        // In log mode FULL syncs the log at each commit. Change depends on it: the intent has to
        // be on disk before the host operation starts.
        if (rc = Exec("PRAGMA synchronous=FULL"); rc != SQLITE_OK) return Fail("synchronous", rc);
        if (APIRET r = ReadSchema(version_); r != NO_ERROR) return r;
        if (version_ == kSchemaVersion) return NO_ERROR;
        if (version_ > kSchemaVersion) {
            NoteProblem(hostRoot_, "\"" + file_ + "\" has schema " + std::to_string(version_) + ", newer than " +
                                       std::to_string(kSchemaVersion));
            return ERROR_EA_FILE_CORRUPT;
        }
        return Prepare();
    }

    // The log mode is kept in the file: only a new store is switched.
    APIRET UseWriteAheadLog() {
        std::string mode;
        {
            // Scoped so that the query is reset before the mode is switched below.
            Stmt s = Statement("PRAGMA journal_mode");
            if (!s.ok()) return Fail("journal mode", s.prepareRc());
            int rc = s.Step();
            if (rc != SQLITE_ROW) return Fail("journal mode", rc);
            mode = s.Bytes(0);
        }
        if (mode == "wal") return NO_ERROR;
        int rc = Exec("PRAGMA journal_mode=WAL");
        return rc == SQLITE_OK ? NO_ERROR : Fail("journal mode", rc);
    }

    // The schema version, 0 for a new (empty) store.
    APIRET ReadSchema(int& version) {
        version = 0;
        // Asks the catalogue first, because preparing a query on a missing meta table would be an
        // error and not an empty result.
        Stmt t = Statement("SELECT 1 FROM sqlite_master WHERE type='table' AND name='meta'");
        if (!t.ok()) return Fail("schema", t.prepareRc());
        int rc = t.Step();
        if (rc == SQLITE_DONE) return NO_ERROR;
        if (rc != SQLITE_ROW) return Fail("schema", rc);
        Stmt s = Statement("SELECT value FROM meta WHERE key='schema'");
        if (!s.ok()) return Fail("schema", s.prepareRc());
        rc = s.Step();
        if (rc == SQLITE_ROW) version = static_cast<int>(s.Int(0));
        else if (rc != SQLITE_DONE) return Fail("schema", rc);
        return NO_ERROR;
    }

    // Makes the newest schema, or upgrades an older one, in one transaction.
    APIRET Prepare() {
        if (int rc = Exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return Fail("begin", rc);
        APIRET result = PrepareLocked();
        if (result == NO_ERROR) {
            if (int rc = Exec("COMMIT"); rc != SQLITE_OK) result = Fail("commit", rc);
        }
        // Also covers a failed COMMIT, which can leave the transaction open.
        if (result != NO_ERROR) Exec("ROLLBACK");
        return result;
    }

    APIRET PrepareLocked() {
        if (int rc = Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
            rc != SQLITE_OK)
            return Fail("schema", rc);
        // Read again under the write lock, so the steps below start from what the file says now.
        int version = 0;
        if (APIRET rc = ReadSchema(version); rc != NO_ERROR) return rc;
        if (version == 0) {
            if (int rc = Exec(kCreateNewest); rc != SQLITE_OK) return Fail("schema", rc);
        }
        // A new store already has the newest tables and starts at 2, so the loop does not run;
        // version 1 starts at 1 and runs kUpgrades[0].
        for (int v = version == 0 ? kSchemaVersion : version; v < kSchemaVersion; ++v) {
            if (int rc = Exec(kUpgrades[v - 1]); rc != SQLITE_OK) return Fail("upgrade", rc);
        }
        // The number is written in the same transaction as the tables, so a crash cannot leave one
        // without the other.
        if (version != kSchemaVersion) {
            Stmt s = Statement("INSERT OR REPLACE INTO meta(key, value) VALUES('schema', ?1)");
            if (s.ok()) s.Bind(1, static_cast<sqlite3_int64>(kSchemaVersion));
            if (APIRET rc = Run(s, "schema"); rc != NO_ERROR) return rc;
        }
        version_ = kSchemaVersion;
        return NO_ERROR;
    }

    // What the store holds for the entries of one folder, read with one query
    // for all of them (per EA name, as names are asked for).
    struct Snapshot {
        std::string dirKey;
        std::uint64_t generation = 0;
        bool sizesLoaded = false;
        struct Size {
            ULONG attr = 0;
            sqlite3_int64 cbEas = 0;
        };
        std::unordered_map<std::string, Size> sizes;
        std::unordered_map<std::string, std::unordered_map<std::string, Entry>> values;  // by name, then path
    };

    static std::string FolderOf(const std::string& key) {
        std::size_t slash = key.rfind('\\');
        // The slash at position 0 belongs to the root: "\CONFIG.SYS" is in "\", while
        // "\OS2\CMD.EXE" is in "\OS2".
        return slash == 0 || slash == std::string::npos ? std::string("\\") : key.substr(0, slash);
    }
    static bool DirectlyBelow(const std::string& path, const TreeRange& r) {
        // For the folder "\OS2" the search starts at byte 5: "\OS2\CMD.EXE" has no further
        // backslash, but "\OS2\DLL\X.DLL" has one and lies deeper.
        return path.find('\\', r.prefix.size()) == std::string::npos;
    }

    Snapshot* SnapshotFor(const std::string& key) {
        if (key == "\\" || frozen_) return nullptr;
        std::string dirKey = FolderOf(key);
        if (!kv::dirsnap::Held(hostRoot_, dirKey)) return nullptr;
        std::uint64_t generation = kv::dirsnap::Generation();
        // One snapshot is kept per connection. Another folder or a raised generation empties it,
        // and pointers handed out earlier then show the new folder.
        if (snapshot_.dirKey != dirKey || snapshot_.generation != generation) {
            snapshot_ = Snapshot{};
            snapshot_.dirKey = dirKey;
            snapshot_.generation = generation;
        }
        return &snapshot_;
    }

    bool LoadSizes(Snapshot& snap) {
        TreeRange r = RangeBelow(snap.dirKey);
        {
            Stmt s = Statement(kSqlSizesBelow);
            if (!s.ok()) return false;
            s.Bind(1, r.prefix).Bind(2, r.end);
            int rc;
            while ((rc = s.Step()) == SQLITE_ROW) {
                std::string path = s.Bytes(0);
                // The range takes in the whole tree below the folder, so rows from deeper folders
                // are passed over.
                if (DirectlyBelow(path, r)) snap.sizes[path].cbEas = s.Int(1);
            }
            if (rc != SQLITE_DONE) return false;
        }
        Stmt s = Statement(kSqlAttrsBelow);
        if (!s.ok()) return false;
        s.Bind(1, r.prefix).Bind(2, r.end);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            std::string path = s.Bytes(0);
            if (DirectlyBelow(path, r)) snap.sizes[path].attr = static_cast<ULONG>(s.Int(1));
        }
        if (rc != SQLITE_DONE) return false;
        // Set last, so a load that broke off is repeated and not taken for complete.
        snap.sizesLoaded = true;
        return true;
    }

    bool LoadNamed(Snapshot& snap, const std::string& name) {
        TreeRange r = RangeBelow(snap.dirKey);
        Stmt s = Statement(kSqlNamedBelow);
        if (!s.ok()) return false;
        s.Bind(1, r.prefix).Bind(2, r.end).Bind(3, name);
        std::unordered_map<std::string, Entry> byPath;
        byPath.reserve(snap.sizes.size());
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            std::string path = s.Bytes(0);
            if (DirectlyBelow(path, r)) byPath[path] = Entry{name, static_cast<BYTE>(s.Int(1)), s.Bytes(2)};
        }
        if (rc != SQLITE_DONE) return false;
        // Stored only once the query has run to its end, since ValuesFromSnapshot takes a stored
        // map as the full answer.
        snap.values[name] = std::move(byPath);
        return true;
    }

    struct StoredIntent {
        sqlite3_int64 id;
        Intent intent;
        kv::process::Mark writer;
    };

    // Collects the rows before anything acts on them, so the caller can delete intents without a
    // query still running over the table.
    APIRET LoadIntents(std::vector<StoredIntent>& out) {
        out.clear();
        Stmt s = Statement(kSqlIntents);
        if (!s.ok()) return Fail("intents", s.prepareRc());
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            StoredIntent si;
            si.id = s.Int(0);
            si.intent.kind = static_cast<Intent::Kind>(s.Int(1));
            si.intent.key = s.Bytes(2);
            si.intent.host = Above(s.Bytes(3));
            si.intent.key2 = s.Bytes(4);
            si.intent.host2 = Above(s.Bytes(5));
            si.writer = kv::process::Mark{s.Int(6), s.Int(7)};
            out.push_back(std::move(si));
        }
        return rc == SQLITE_DONE ? NO_ERROR : Fail("intents", rc);
    }

    bool HasAbandoned() {
        std::vector<StoredIntent> all;
        if (LoadIntents(all) != NO_ERROR) return false;
        for (const StoredIntent& si : all)
            if (!kv::process::Alive(si.writer)) return true;
        return false;
    }

    // Inside a write transaction: ends the intents of processes that died,
    // by what the host shows.
    APIRET FinishAbandoned() {
        if (version_ < 2) return NO_ERROR;
        std::vector<StoredIntent> all;
        if (APIRET rc = LoadIntents(all); rc != NO_ERROR) return rc;
        for (const StoredIntent& si : all) {
            // A living writer may be between its two transactions with its host operation under
            // way, so its intent is left to it.
            if (kv::process::Alive(si.writer)) continue;
            bool happened = HostShows(si.intent);
            KV_TRACE(Ea, "store %s: change of \"%s\" left by process %lld %s", file_.c_str(), si.intent.key.c_str(),
                     static_cast<long long>(si.writer.pid), happened ? "finished" : "taken back");
            if (APIRET rc = EndIntent(si.id, si.intent, happened); rc != NO_ERROR) return rc;
        }
        return NO_ERROR;
    }

    // Create has its rows in place already and removes them if the host did not follow. Remove and
    // Move touch theirs only after the host did, so for them taking back needs no work.
    APIRET FollowHost(const Intent& in, bool happened) {
        switch (in.kind) {
        case Intent::Create: return happened ? NO_ERROR : RemoveTree(in.key);
        case Intent::Remove: return happened ? RemoveTree(in.key) : NO_ERROR;
        case Intent::Move: return happened ? MoveTree(in.key, in.key2) : NO_ERROR;
        }
        return NO_ERROR;
    }

    // Host paths are kept below the drive's folder, so a drive that moves on
    // the host keeps its intents.
    std::string Below(const std::string& host) const {
        return host.compare(0, hostRoot_.size(), hostRoot_) == 0 ? host.substr(hostRoot_.size()) : host;
    }
    std::string Above(const std::string& below) const { return hostRoot_ + below; }

    static std::string UriPath(const std::string& path) {
        std::string out;
        for (unsigned char c : path) {
            // Other bytes are percent-encoded, since a '?' in the path would start the URI's
            // parameters; it becomes %3F and a blank becomes %20.
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }

    std::string hostRoot_;
    std::string file_;
    sqlite3* db_ = nullptr;
    // Held open for as long as the connection lives; Open also uses it for the lock between
    // openers.
    int guard_ = -1;
    int version_ = 0;
    bool frozen_ = false;
    bool lookedAtVersion_ = false;
    bool changesUnderWay_ = false;
    Snapshot snapshot_;
    unsigned int lastVersion_ = 0;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

std::mutex g_registryMutex;
// Shared ownership lets a thread finish with its connection after CloseAll has taken it out of the
// map.
std::map<std::string, std::shared_ptr<Connection>> g_connections;

std::string StoreFileOf(const std::string& hostRoot) {
    return hostRoot + (hostRoot == "/" ? "" : "/") + std::string(kv::path::kStoreFileName);
}

// The connection of a drive, opened on first use. nullptr with NO_ERROR:
// there is no store (and need is Read), which reads as an empty store.
APIRET Open(const std::string& hostRoot, Need need, std::shared_ptr<Connection>& out) {
    out = nullptr;
    std::lock_guard lock(g_registryMutex);
    auto it = g_connections.find(hostRoot);
    // A connection first opened for reading serves writes too, because OpenDatabase opens the
    // store read-write in both cases.
    if (it != g_connections.end()) {
        out = it->second;
        return NO_ERROR;
    }
    std::string file = StoreFileOf(hostRoot);
    auto c = std::make_shared<Connection>(hostRoot, file);
    APIRET rc = c->Open(need);
    // The absence is not remembered, so a store made later is found by the next call.
    if (rc == ERROR_FILE_NOT_FOUND && need == Need::Read) return NO_ERROR;
    if (rc == ERROR_DISK_FULL && need == Need::Read) {
        // Only for this read: the next call tries the usual way again.
        auto frozen = std::make_shared<Connection>(hostRoot, file);
        if (frozen->OpenFrozen() == NO_ERROR) {
            frozen->SetFrozen();
            out = frozen;
            return NO_ERROR;
        }
    }
    if (rc != NO_ERROR) return rc;
    g_connections.emplace(hostRoot, c);
    out = c;
    return NO_ERROR;
}

// Runs a read on the drive's store. A read that sees the store changed since
// this connection last looked checks for changes that a dead process left
// half done; when it finished one, the read is made again. A drive without
// a store reads as empty.
template <class Query>
APIRET Read(const std::string& hostRoot, Query&& query) {
    std::shared_ptr<Connection> c;
    // Without a store the query does not run and the result is NO_ERROR, so callers must set their
    // outputs to the empty answer beforehand.
    if (APIRET rc = Open(hostRoot, Need::Read, c); rc != NO_ERROR || !c) return rc;
    std::lock_guard lock(c->mutex);
    APIRET rc = query(*c);
    // Since the query can run twice, it has to reset or overwrite its outputs at its start.
    if (rc == NO_ERROR && c->FinishedAbandonedChanges()) rc = query(*c);
    return rc;
}

}  // namespace

ULONG ListSize(const std::vector<Entry>& entries) {
    ULONG size = 4;
    for (const Entry& e : entries) size += EntrySize(e.name.size(), e.value.size());
    return size;
}

bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        // strchr would also match a zero byte, at the string's end, but the test before it has
        // already refused that. Bytes from 0x80 up are allowed.
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) return false;
    }
    return true;
}

// Reads entries of next offset (4 bytes), flags (1), name length (1), value length (2), name, NUL
// and value. On failure oError is the offset of the entry at fault, or 0 if the list's head is
// wrong, and `out` keeps the entries read before it.
APIRET ParseFea2List(const FEA2LIST* list, ULONG cbAvailable, std::vector<Entry>& out, ULONG& oError) {
    out.clear();
    oError = 0;
    if (cbAvailable < 4) return ERROR_EA_LIST_INCONSISTENT;
    const auto* base = reinterpret_cast<const BYTE*>(list);
    ULONG cbList = 0;
    std::memcpy(&cbList, base, 4);
    if (cbList < 4 || cbList > cbAvailable) return ERROR_EA_LIST_INCONSISTENT;
    ULONG off = 4;
    while (off < cbList) {
        oError = off;
        // Comparing what remains, instead of adding to off, cannot overflow, since off is below
        // cbList here.
        if (cbList - off < 8) return ERROR_EA_LIST_INCONSISTENT;
        ULONG next = 0;
        USHORT cbValue = 0;
        std::memcpy(&next, base + off, 4);
        BYTE flags = base[off + 4];
        BYTE cbName = base[off + 5];
        std::memcpy(&cbValue, base + off + 6, 2);
        // At most 8 + 255 + 1 + 65535 = 65799, so the sum fits easily.
        ULONG need = 8u + cbName + 1u + cbValue;
        if (cbList - off < need) return ERROR_EA_LIST_INCONSISTENT;
        std::string_view name(reinterpret_cast<const char*>(base + off + 8), cbName);
        if (!ValidName(name)) return ERROR_INVALID_EA_NAME;
        Entry e;
        // Names are stored in upper case, since the store compares them byte by byte.
        e.name = Cp850Upper(name);
        e.flags = flags & FEA_NEEDEA;
        e.value.assign(reinterpret_cast<const char*>(base + off + 8 + cbName + 1), cbValue);
        out.push_back(std::move(e));
        if (next == 0) break;
        // The step must clear this entry and land inside the list, so entries cannot overlap and
        // the loop is bound to end.
        if (next < need || next >= cbList - off) return ERROR_EA_LIST_INCONSISTENT;
        off += next;
    }
    oError = 0;
    return NO_ERROR;
}

APIRET ParseGea2List(const GEA2LIST* list, ULONG cbAvailable, std::vector<std::string>& names, ULONG& oError) {
    names.clear();
    oError = 0;
    if (cbAvailable < 4) return ERROR_EA_LIST_INCONSISTENT;
    const auto* base = reinterpret_cast<const BYTE*>(list);
    ULONG cbList = 0;
    std::memcpy(&cbList, base, 4);
    if (cbList < 4 || cbList > cbAvailable) return ERROR_EA_LIST_INCONSISTENT;
    ULONG off = 4;
    while (off < cbList) {
        oError = off;
        if (cbList - off < 5) return ERROR_EA_LIST_INCONSISTENT;
        ULONG next = 0;
        std::memcpy(&next, base + off, 4);
        BYTE cbName = base[off + 4];
        // The entry is a 4-byte offset, a length byte and the name. A NUL after the name is not
        // counted, so a last name of 4 characters may end the list after 9 bytes.
        ULONG need = 5u + cbName;
        if (cbList - off < need) return ERROR_EA_LIST_INCONSISTENT;
        std::string_view name(reinterpret_cast<const char*>(base + off + 5), cbName);
        if (!ValidName(name)) return ERROR_INVALID_EA_NAME;
        names.push_back(Cp850Upper(name));
        if (next == 0) break;
        if (next < need || next >= cbList - off) return ERROR_EA_LIST_INCONSISTENT;
        off += next;
    }
    oError = 0;
    return NO_ERROR;
}

APIRET WriteFea2List(const std::vector<Entry>& entries, FEA2LIST* out, ULONG cbBuffer) {
    ULONG total = ListSize(entries);
    if (cbBuffer < total) return ERROR_BUFFER_OVERFLOW;
    auto* base = reinterpret_cast<BYTE*>(out);
    // The zeros supply the NUL after each name and the padding between entries.
    std::memset(base, 0, total);
    std::memcpy(base, &total, 4);
    ULONG off = 4;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        ULONG size = EntrySize(e.name.size(), e.value.size());
        // The last entry has 0 here, which is where ParseFea2List stops. Two entries of 24 bytes
        // make a total of 52: the first, at 4, has 24 and the second, at 28, has 0.
        ULONG next = i + 1 < entries.size() ? size : 0;
        auto cbValue = static_cast<USHORT>(e.value.size());
        std::memcpy(base + off, &next, 4);
        base[off + 4] = e.flags;
        base[off + 5] = static_cast<BYTE>(e.name.size());
        std::memcpy(base + off + 6, &cbValue, 2);
        std::memcpy(base + off + 8, e.name.data(), e.name.size());
        std::memcpy(base + off + 8 + e.name.size() + 1, e.value.data(), e.value.size());
        off += size;
    }
    return NO_ERROR;
}

APIRET QuerySize(const std::string& hostRoot, const std::string& key, ULONG& cbList, ULONG& attr) {
    cbList = 4;
    attr = 0;
    return Read(hostRoot, [&](Connection& c) -> APIRET {
        if (c.SizeFromSnapshot(key, cbList, attr)) return NO_ERROR;
        Stmt s = c.Statement(kSqlSize);
        if (!s.ok()) return c.Fail("size", s.prepareRc());
        s.Bind(1, key);
        // The outer SELECT has no FROM and so yields exactly one row, even for a path without
        // rows; anything else is an error.
        if (int rc = s.Step(); rc != SQLITE_ROW) return c.Fail("size", rc);
        attr = s.IsNull(0) ? 0 : static_cast<ULONG>(s.Int(0));
        cbList = static_cast<ULONG>(4 + s.Int(1));
        return NO_ERROR;
    });
}

APIRET QueryAttr(const std::string& hostRoot, const std::string& key, ULONG& attr) {
    attr = 0;
    return Read(hostRoot, [&](Connection& c) -> APIRET {
        if (c.AttrFromSnapshot(key, attr)) return NO_ERROR;
        Stmt s = c.Statement(kSqlAttr);
        if (!s.ok()) return c.Fail("attributes", s.prepareRc());
        s.Bind(1, key);
        int rc = s.Step();
        if (rc == SQLITE_ROW) attr = static_cast<ULONG>(s.Int(0));
        else if (rc != SQLITE_DONE) return c.Fail("attributes", rc);
        return NO_ERROR;
    });
}

APIRET QueryChildAttrs(const std::string& hostRoot, const std::string& dirKey,
                       std::unordered_map<std::string, ULONG>& out) {
    out.clear();
    return Read(hostRoot, [&](Connection& c) -> APIRET {
        // Cleared inside the query as well, because Read may run it a second time.
        out.clear();
        TreeRange r = RangeBelow(dirKey);
        Stmt s = c.Statement(kSqlAttrsBelow);
        if (!s.ok()) return c.Fail("attributes", s.prepareRc());
        s.Bind(1, r.prefix).Bind(2, r.end);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            std::string path = s.Bytes(0);
            if (path.find('\\', r.prefix.size()) != std::string::npos) continue;  // deeper down
            out.emplace(std::move(path), static_cast<ULONG>(s.Int(1)));
        }
        return rc == SQLITE_DONE ? NO_ERROR : c.Fail("attributes", rc);
    });
}

APIRET Query(const std::string& hostRoot, const std::string& key, const std::vector<std::string>& names,
             std::vector<Entry>& out) {
    // The result has one entry for each name asked for, in that order; an EA that does not exist
    // shows as an empty value.
    auto empty = [&] {
        out.clear();
        for (const std::string& n : names) out.push_back(Entry{n, 0, {}});
    };
    empty();
    return Read(hostRoot, [&](Connection& c) -> APIRET {
        empty();
        if (c.ValuesFromSnapshot(key, out)) return NO_ERROR;
        empty();
        for (Entry& e : out) {
            Stmt s = c.Statement(kSqlOne);
            if (!s.ok()) return c.Fail("read EA", s.prepareRc());
            s.Bind(1, key).Bind(2, e.name);
            int rc = s.Step();
            if (rc == SQLITE_ROW) {
                e.flags = static_cast<BYTE>(s.Int(0));
                e.value = s.Bytes(1);
            } else if (rc != SQLITE_DONE) {
                return c.Fail("read EA", rc);
            }
        }
        return NO_ERROR;
    });
}

APIRET QueryAll(const std::string& hostRoot, const std::string& key, std::vector<Entry>& out) {
    out.clear();
    return Read(hostRoot, [&](Connection& c) -> APIRET {
        out.clear();
        Stmt s = c.Statement(kSqlAll);
        if (!s.ok()) return c.Fail("read EAs", s.prepareRc());
        s.Bind(1, key);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) out.push_back(Entry{s.Bytes(0), static_cast<BYTE>(s.Int(1)), s.Bytes(2)});
        return rc == SQLITE_DONE ? NO_ERROR : c.Fail("read EAs", rc);
    });
}

namespace {

// Listings and snapshots taken before a change of this process, or while it
// runs, are stale.
struct ChangeOfThisProcess {
    ChangeOfThisProcess() { kv::dirsnap::Changed(); }
    ~ChangeOfThisProcess() { kv::dirsnap::Changed(); }
};

// The rest of a write in one transaction once its rows are written (with
// `result`): the host operation, then the commit, undoing the host
// operation when the commit fails.
APIRET FinishInOne(Connection& c, const std::string& hostRoot, APIRET result, const std::function<APIRET()>& hostOp,
                   const std::function<void()>& undoHostOp) {
    // The rows are written but not committed yet, so a host operation that fails needs just the
    // rollback.
    if (result == NO_ERROR && hostOp) result = hostOp();
    if (result != NO_ERROR) {
        c.Rollback();
        return result;
    }
    result = c.Commit(hostRoot);
    if (result != NO_ERROR && undoHostOp) undoHostOp();
    return result;
}

}  // namespace

APIRET Write(const std::string& hostRoot, const std::function<APIRET(Txn&)>& body,
             const std::function<APIRET()>& hostOp, const std::function<void()>& undoHostOp) {
    if (APIRET rc; kv::fault::Hit("EaStoreWrite", hostRoot, rc)) return rc;
    // Declared before the lock, so its second raise comes after the commit or rollback and after
    // the lock is released.
    ChangeOfThisProcess change;
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, Need::Write, c); rc != NO_ERROR) return rc;
    // Held while body and hostOp run. The mutex is not recursive, so neither may query or write
    // the same drive's store through these functions.
    std::lock_guard lock(c->mutex);
    if (APIRET rc = c->Begin(); rc != NO_ERROR) return rc;
    return FinishInOne(*c, hostRoot, body(*c), hostOp, undoHostOp);
}

APIRET Change(const std::string& hostRoot, const Intent& intent, const std::function<APIRET(Txn&)>& rows,
              const std::function<APIRET()>& hostOp, const std::function<void()>& undoHostOp) {
    if (APIRET rc; kv::fault::Hit("EaStoreWrite", hostRoot, rc)) return rc;
    ChangeOfThisProcess change;
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, Need::Write, c); rc != NO_ERROR) return rc;
    std::lock_guard lock(c->mutex);

    sqlite3_int64 id = 0;
    if (APIRET rc = c->Begin(); rc != NO_ERROR) return rc;
    APIRET result = rows ? rows(*c) : NO_ERROR;
    // On this path hostOp may be empty; past it, where an intent is recorded, hostOp is called
    // untested and must be set.
    if (result == NO_ERROR && !c->NeedsIntent(intent)) {
        // Nothing a crash could lose: the host operation inside the one
        // transaction, as a plain write does it.
        return FinishInOne(*c, hostRoot, c->Follow(intent), hostOp, undoHostOp);
    }
    if (result == NO_ERROR) result = c->AddIntent(intent, id);
    if (result != NO_ERROR) {
        c->Rollback();
        return result;
    }
    if (result = c->Commit(hostRoot); result != NO_ERROR) return result;
    kv::fault::CrashPoint("EaIntentRecorded");

    // The intent ends in a transaction of its own; if that fails, it stays
    // for whoever finds it after this process has ended.
    auto end = [&](bool happened) -> APIRET {
        if (APIRET rc = c->Begin(); rc != NO_ERROR) return rc;
        if (APIRET rc = c->EndIntent(id, intent, happened); rc != NO_ERROR) {
            c->Rollback();
            return rc;
        }
        return c->Commit(hostRoot);
    };
    if (result = hostOp(); result != NO_ERROR) {
        // The host's error is what the caller gets, whatever becomes of the intent.
        end(false);
        return result;
    }
    kv::fault::CrashPoint("EaHostChanged");
    if (result = end(true); result != NO_ERROR && undoHostOp) {
        undoHostOp();
        // The undo may itself have failed, so the host is asked what it shows now. The error
        // returned stays that of the first attempt.
        end(HostShows(intent));
    }
    return result;
}

std::string StoreProblem(char drive) {
    std::optional<std::string> root = kv::machine::DriveRoot(drive);
    if (!root) return {};
    std::lock_guard lock(g_problemMutex);
    auto it = g_problems.find(*root);
    return it == g_problems.end() ? std::string() : it->second;
}

void CloseAll() {
    std::map<std::string, std::shared_ptr<Connection>> old;
    {
        std::lock_guard lock(g_registryMutex);
        // Swapped out under the lock but destroyed after it is released, so closing databases does
        // not hold up other threads that open one.
        old.swap(g_connections);
    }
}

}  // namespace kv::ea
