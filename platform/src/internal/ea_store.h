// The per-drive store of extended attributes and file attributes: one
// SQLite database "EA DATA. SF" in each drive's root folder. Rows are keyed
// by the upper-cased drive-relative path ("\KORVID\BENUTZER"); EA names are
// upper-cased; values are kept byte for byte (type word first) in the order
// they were first written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/ealist.h"
#include "os2/dosfile.h"
#include "os2/types.h"

namespace kv::ea {

// The size a query of the set's size reports: the whole set as a FEA2LIST,
// but never less than the reply for one absent name of the longest possible
// name, so that a buffer sized from the report always holds the answer to a
// one-name query (as the EA library relies on).
constexpr ULONG ReportedSetSize(ULONG cbList) {
    constexpr ULONG kMin = 4 + EntrySize(255, 0);
    return cbList < kMin ? kMin : cbList;
}

// Reading. A drive whose store cannot be opened because it does not exist
// (and cannot be made) reads as empty.
APIRET QuerySize(const std::string& hostRoot, const std::string& key, ULONG& cbList, ULONG& attr);
APIRET QueryAttr(const std::string& hostRoot, const std::string& key, ULONG& attr);
// The stored attributes of the entries directly inside a directory, by key.
APIRET QueryChildAttrs(const std::string& hostRoot, const std::string& dirKey,
                       std::unordered_map<std::string, ULONG>& out);
// One entry per name; an absent name has an empty value.
APIRET Query(const std::string& hostRoot, const std::string& key, const std::vector<std::string>& names,
             std::vector<Entry>& out);
APIRET QueryAll(const std::string& hostRoot, const std::string& key, std::vector<Entry>& out);

// The store writes of one transaction.
class Txn {
public:
    virtual ~Txn() = default;
    // Sets or replaces each entry; an empty value deletes the EA. Fails with
    // ERROR_EA_LIST_TOO_LONG when the path's set would outgrow MAX_EA_SET_SIZE.
    virtual APIRET ApplyEas(const std::string& key, const std::vector<Entry>& entries) = 0;
    virtual APIRET SetAttr(const std::string& key, ULONG attr) = 0;
    // The path and everything below it.
    virtual APIRET RemoveTree(const std::string& key) = 0;
    virtual APIRET MoveTree(const std::string& oldKey, const std::string& newKey) = 0;
};

// Runs `body` on the drive's store in one write transaction, then `hostOp`
// (the host operation the rows go with); commits when both succeeded. A
// failed commit calls `undoHostOp`. The first failure is the result.
// A crash between the host operation and the commit loses the rows; a
// change of names goes through Change instead.
APIRET Write(const std::string& hostRoot, const std::function<APIRET(Txn&)>& body,
             const std::function<APIRET()>& hostOp = {}, const std::function<void()>& undoHostOp = {});

// A change of host names that the store's rows must follow. Before the host
// operation an intent is committed in the store; after it, the rows follow
// and the intent goes, in a second transaction. Whoever finds the intent of
// a process that died in between finishes it from what the host shows, so
// after a crash at any point the rows belong to whichever name exists.
struct Intent {
    enum Kind {
        Create = 1,  // `key` is made with rows of its own (`rows`); gone again unless the name exists
        Remove = 2,  // `key` is removed; its rows go once the name is gone
        Move = 3,    // `key` becomes `key2` (over it, if it existed); the rows move once the name has
    };
    Kind kind;
    std::string key, host;    // host: the host path of the name
    std::string key2, host2;  // Move only: the new name
};
APIRET Change(const std::string& hostRoot, const Intent& intent, const std::function<APIRET(Txn&)>& rows,
              const std::function<APIRET()>& hostOp, const std::function<void()>& undoHostOp = {});

// Closes every store connection of the process (the machine settings changed).
void CloseAll();

}  // namespace kv::ea
