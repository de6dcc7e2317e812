// Named objects of the machine (\SHAREMEM\, \SEM32\, \QUEUES\): host
// objects in /dev/shm under kv::machine::ObjectName, owner-only.
//
// Every process that has an object open holds a shared lock on it; the last
// one to let go removes the name. So an object lives as long as some process
// uses it, as on the platform, also when a process dies without closing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os2/types.h"

namespace kv::names {

// True when os2Name is prefix ("\SEM32\", compared without case) followed
// by a name of valid characters, and not longer than CCHMAXPATH - 1.
bool Valid(std::string_view os2Name, std::string_view prefix);

// A named object mapped into this process; one mapping per process and name.
class Object {
public:
    Object(int fd, void* base, std::size_t size, std::string hostPath);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void* Base() const { return base_; }
    std::size_t Size() const { return size_; }
    // Removes the name now, while this process still holds the object; a
    // later object of the same name is a new one.
    void Unname();
    // True while the name stands for this object.
    bool Named() const;

private:
    int fd_;
    void* base_;
    std::size_t size_;
    std::string hostPath_;
};

// True for an object that is held but no longer in use (its owner ended):
// its name may be taken over. It sees the object's bytes as they are.
using StaleTest = std::function<bool(const void* base, std::size_t size)>;

// Creates the object with size zero-filled bytes; init runs on them before
// any other process can see the name. ERROR_ALREADY_EXISTS when a process
// holds an object of that name that `stale` (when given) does not pass.
APIRET Create(std::string_view kind, std::string_view os2Name, std::size_t size,
              const std::function<void(void*)>& init, std::shared_ptr<Object>& out, const StaleTest& stale = {});
// Opens the object; ERROR_FILE_NOT_FOUND when no process holds one.
APIRET Open(std::string_view kind, std::string_view os2Name, std::shared_ptr<Object>& out);
// Opens the object, or makes it (init on its new bytes) when no process
// holds one; a maker that another process beat to it opens that one's.
APIRET OpenOrCreate(std::string_view kind, std::string_view os2Name, std::size_t size,
                    const std::function<void(void*)>& init, std::shared_ptr<Object>& out);

}  // namespace kv::names
