#include "internal/ea_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/pathutil.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::ea {
namespace {

// Version 1: meta(key, value), ea(id, path, name, flags, value), attr(path, bits).
constexpr int kSchemaVersion = 1;

constexpr const char* kCreateV1 =
    "CREATE TABLE IF NOT EXISTS ea(id INTEGER PRIMARY KEY, path BLOB NOT NULL, name BLOB NOT NULL,"
    " flags INTEGER NOT NULL DEFAULT 0, value BLOB NOT NULL, UNIQUE(path, name));"
    "CREATE TABLE IF NOT EXISTS attr(path BLOB PRIMARY KEY, bits INTEGER NOT NULL) WITHOUT ROWID;";

// kUpgrades[v - 1] turns a store of version v into version v + 1 (none yet).
constexpr const char* kUpgrades[] = {nullptr};

constexpr const char* kSqlSize =
    "SELECT (SELECT bits FROM attr WHERE path=?1),"
    " (SELECT COALESCE(SUM((length(name)+length(value)+12)/4*4),0) FROM ea WHERE path=?1)";
constexpr const char* kSqlAttr = "SELECT bits FROM attr WHERE path=?1";
constexpr const char* kSqlAttrsBelow = "SELECT path, bits FROM attr WHERE path>=?1 AND path<?2";
constexpr const char* kSqlOne = "SELECT flags, value FROM ea WHERE path=?1 AND name=?2";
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
constexpr const char* kSqlMoveEaTree =
    "UPDATE ea SET path=CAST(?4 || substr(path, ?5) AS BLOB) WHERE path=?1 OR (path>=?2 AND path<?3)";
constexpr const char* kSqlMoveAttrTree =
    "UPDATE attr SET path=CAST(?4 || substr(path, ?5) AS BLOB) WHERE path=?1 OR (path>=?2 AND path<?3)";

APIRET ApiretFromSqlite(int rc) {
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
    r.prefix = key == "\\" ? key : key + "\\";
    r.end = r.prefix;
    r.end.back() = static_cast<char>(r.end.back() + 1);
    return r;
}

class Connection;

// A cached prepared statement, reset when the use ends.
class Stmt {
public:
    Stmt(sqlite3_stmt* s, int rc) : s_(s), rc_(rc) {}
    ~Stmt() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return s_ != nullptr; }
    int prepareRc() const { return rc_; }
    Stmt& Bind(int i, std::string_view bytes) {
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
        const void* p = sqlite3_column_blob(s_, col);
        int n = sqlite3_column_bytes(s_, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* s_;
    int rc_;
};

class Connection : public Txn {
public:
    explicit Connection(std::string file) : file_(std::move(file)) {}
    ~Connection() override {
        for (auto& [sql, s] : cache_) sqlite3_finalize(s);
        if (db_) sqlite3_close_v2(db_);
    }

    std::mutex mutex;

    APIRET Open() {
        int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) return Fail("open", rc);
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        if (rc = Exec("PRAGMA journal_mode=WAL"); rc != SQLITE_OK) return Fail("journal mode", rc);
        if (rc = Exec("PRAGMA synchronous=FULL"); rc != SQLITE_OK) return Fail("synchronous", rc);
        return Prepare();
    }

    Stmt Statement(const char* sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return Stmt(it->second, SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) {
            KV_TRACE(Ea, "store %s: cannot prepare \"%s\": %s", file_.c_str(), sql, sqlite3_errmsg(db_));
            return Stmt(nullptr, rc);
        }
        cache_.emplace(sql, s);
        return Stmt(s, SQLITE_OK);
    }

    APIRET Fail(const char* what, int rc) {
        KV_TRACE(Ea, "store %s: %s failed: %s (%d)", file_.c_str(), what, db_ ? sqlite3_errmsg(db_) : "?", rc);
        return ApiretFromSqlite(rc);
    }

    int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Runs a statement that returns no rows.
    APIRET Run(Stmt& s, const char* what) {
        if (!s.ok()) return Fail(what, s.prepareRc());
        int rc = s.Step();
        return rc == SQLITE_DONE ? NO_ERROR : Fail(what, rc);
    }

    // Txn
    APIRET ApplyEas(const std::string& key, const std::vector<Entry>& entries) override {
        for (const Entry& e : entries) {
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
        Stmt s = Statement(kSqlSetSize);
        if (!s.ok()) return Fail("size", s.prepareRc());
        s.Bind(1, key);
        if (int rc = s.Step(); rc != SQLITE_ROW) return Fail("size", rc);
        if (4 + s.Int(0) > MAX_EA_SET_SIZE) return ERROR_EA_LIST_TOO_LONG;
        return NO_ERROR;
    }

    APIRET SetAttr(const std::string& key, ULONG attr) override {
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
    // Makes the newest schema, or upgrades an older one, in one transaction.
    APIRET Prepare() {
        if (int rc = Exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return Fail("begin", rc);
        APIRET result = PrepareLocked();
        if (result == NO_ERROR) {
            if (int rc = Exec("COMMIT"); rc != SQLITE_OK) result = Fail("commit", rc);
        }
        if (result != NO_ERROR) Exec("ROLLBACK");
        return result;
    }

    APIRET PrepareLocked() {
        if (int rc = Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
            rc != SQLITE_OK)
            return Fail("schema", rc);
        int version = 0;
        {
            Stmt s = Statement("SELECT value FROM meta WHERE key='schema'");
            if (!s.ok()) return Fail("schema", s.prepareRc());
            int rc = s.Step();
            if (rc == SQLITE_ROW) version = static_cast<int>(s.Int(0));
            else if (rc != SQLITE_DONE) return Fail("schema", rc);
        }
        if (version > kSchemaVersion) {
            KV_TRACE(Ea, "store %s: schema %d is newer than %d", file_.c_str(), version, kSchemaVersion);
            return ERROR_EA_FILE_CORRUPT;
        }
        if (version == 0) {
            if (int rc = Exec(kCreateV1); rc != SQLITE_OK) return Fail("schema", rc);
        }
        for (int v = version == 0 ? kSchemaVersion : version; v < kSchemaVersion; ++v) {
            if (int rc = Exec(kUpgrades[v - 1]); rc != SQLITE_OK) return Fail("upgrade", rc);
        }
        if (version != kSchemaVersion) {
            Stmt s = Statement("INSERT OR REPLACE INTO meta(key, value) VALUES('schema', ?1)");
            if (s.ok()) s.Bind(1, static_cast<sqlite3_int64>(kSchemaVersion));
            if (APIRET rc = Run(s, "schema"); rc != NO_ERROR) return rc;
        }
        return NO_ERROR;
    }

    std::string file_;
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

std::mutex g_registryMutex;
std::map<std::string, std::shared_ptr<Connection>> g_connections;

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The connection of a drive, opened on first use. nullptr with NO_ERROR:
// there is no store and none can be made, which reads as an empty store.
APIRET Open(const std::string& hostRoot, std::shared_ptr<Connection>& out) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_connections.find(hostRoot);
    if (it != g_connections.end()) {
        out = it->second;
        return NO_ERROR;
    }
    std::string file = hostRoot + (hostRoot == "/" ? "" : "/") + std::string(kv::path::kStoreFileName);
    auto c = std::make_shared<Connection>(file);
    if (APIRET rc = c->Open(); rc != NO_ERROR) {
        out = nullptr;
        return FileExists(file) ? rc : NO_ERROR;
    }
    g_connections.emplace(hostRoot, c);
    out = c;
    return NO_ERROR;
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
        if (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) return false;
    }
    return true;
}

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
        if (cbList - off < 8) return ERROR_EA_LIST_INCONSISTENT;
        ULONG next = 0;
        USHORT cbValue = 0;
        std::memcpy(&next, base + off, 4);
        BYTE flags = base[off + 4];
        BYTE cbName = base[off + 5];
        std::memcpy(&cbValue, base + off + 6, 2);
        ULONG need = 8u + cbName + 1u + cbValue;
        if (cbList - off < need) return ERROR_EA_LIST_INCONSISTENT;
        std::string_view name(reinterpret_cast<const char*>(base + off + 8), cbName);
        if (!ValidName(name)) return ERROR_INVALID_EA_NAME;
        Entry e;
        e.name = Cp850Upper(name);
        e.flags = flags & FEA_NEEDEA;
        e.value.assign(reinterpret_cast<const char*>(base + off + 8 + cbName + 1), cbValue);
        out.push_back(std::move(e));
        if (next == 0) break;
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
    std::memset(base, 0, total);
    std::memcpy(base, &total, 4);
    ULONG off = 4;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        ULONG size = EntrySize(e.name.size(), e.value.size());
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
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, c); rc != NO_ERROR || !c) return rc;
    std::lock_guard lock(c->mutex);
    Stmt s = c->Statement(kSqlSize);
    if (!s.ok()) return c->Fail("size", s.prepareRc());
    s.Bind(1, key);
    if (int rc = s.Step(); rc != SQLITE_ROW) return c->Fail("size", rc);
    attr = s.IsNull(0) ? 0 : static_cast<ULONG>(s.Int(0));
    cbList = static_cast<ULONG>(4 + s.Int(1));
    return NO_ERROR;
}

APIRET QueryAttr(const std::string& hostRoot, const std::string& key, ULONG& attr) {
    attr = 0;
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, c); rc != NO_ERROR || !c) return rc;
    std::lock_guard lock(c->mutex);
    Stmt s = c->Statement(kSqlAttr);
    if (!s.ok()) return c->Fail("attributes", s.prepareRc());
    s.Bind(1, key);
    int rc = s.Step();
    if (rc == SQLITE_ROW) attr = static_cast<ULONG>(s.Int(0));
    else if (rc != SQLITE_DONE) return c->Fail("attributes", rc);
    return NO_ERROR;
}

APIRET QueryChildAttrs(const std::string& hostRoot, const std::string& dirKey,
                       std::unordered_map<std::string, ULONG>& out) {
    out.clear();
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, c); rc != NO_ERROR || !c) return rc;
    std::lock_guard lock(c->mutex);
    TreeRange r = RangeBelow(dirKey);
    Stmt s = c->Statement(kSqlAttrsBelow);
    if (!s.ok()) return c->Fail("attributes", s.prepareRc());
    s.Bind(1, r.prefix).Bind(2, r.end);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        std::string path = s.Bytes(0);
        if (path.find('\\', r.prefix.size()) != std::string::npos) continue;  // deeper down
        out.emplace(std::move(path), static_cast<ULONG>(s.Int(1)));
    }
    return rc == SQLITE_DONE ? NO_ERROR : c->Fail("attributes", rc);
}

APIRET Query(const std::string& hostRoot, const std::string& key, const std::vector<std::string>& names,
             std::vector<Entry>& out) {
    out.clear();
    for (const std::string& n : names) out.push_back(Entry{n, 0, {}});
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, c); rc != NO_ERROR || !c) return rc;
    std::lock_guard lock(c->mutex);
    for (Entry& e : out) {
        Stmt s = c->Statement(kSqlOne);
        if (!s.ok()) return c->Fail("read EA", s.prepareRc());
        s.Bind(1, key).Bind(2, e.name);
        int rc = s.Step();
        if (rc == SQLITE_ROW) {
            e.flags = static_cast<BYTE>(s.Int(0));
            e.value = s.Bytes(1);
        } else if (rc != SQLITE_DONE) {
            return c->Fail("read EA", rc);
        }
    }
    return NO_ERROR;
}

APIRET QueryAll(const std::string& hostRoot, const std::string& key, std::vector<Entry>& out) {
    out.clear();
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, c); rc != NO_ERROR || !c) return rc;
    std::lock_guard lock(c->mutex);
    Stmt s = c->Statement(kSqlAll);
    if (!s.ok()) return c->Fail("read EAs", s.prepareRc());
    s.Bind(1, key);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) out.push_back(Entry{s.Bytes(0), static_cast<BYTE>(s.Int(1)), s.Bytes(2)});
    return rc == SQLITE_DONE ? NO_ERROR : c->Fail("read EAs", rc);
}

APIRET Write(const std::string& hostRoot, const std::function<APIRET(Txn&)>& body,
             const std::function<APIRET()>& hostOp, const std::function<void()>& undoHostOp) {
    if (APIRET rc; kv::fault::Hit("EaStoreWrite", hostRoot, rc)) return rc;
    std::shared_ptr<Connection> c;
    if (APIRET rc = Open(hostRoot, c); rc != NO_ERROR) return rc;
    if (!c) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(c->mutex);
    if (int rc = c->Exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return c->Fail("begin", rc);
    APIRET result = body(*c);
    if (result == NO_ERROR && hostOp) result = hostOp();
    if (result == NO_ERROR) {
        APIRET injected = NO_ERROR;
        int rc = kv::fault::Hit("EaStoreCommit", hostRoot, injected) ? SQLITE_IOERR : c->Exec("COMMIT");
        if (rc != SQLITE_OK) {
            result = injected != NO_ERROR ? injected : c->Fail("commit", rc);
            if (undoHostOp) undoHostOp();
        }
    }
    if (result != NO_ERROR) c->Exec("ROLLBACK");
    return result;
}

void CloseAll() {
    std::map<std::string, std::shared_ptr<Connection>> old;
    {
        std::lock_guard lock(g_registryMutex);
        old.swap(g_connections);
    }
}

}  // namespace kv::ea
