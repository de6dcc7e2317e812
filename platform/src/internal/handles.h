#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "os2/types.h"

namespace kv {

// One table per kind of handle (files, searches, semaphores, modules ...).
// Handles are small numbers starting at `first`; a closed handle is not
// reused until the counter wraps, so a stale handle fails as invalid.
template <typename T>
class HandleTable {
public:
    explicit HandleTable(ULONG first = 1) : next_(first), first_(first) {}

    ULONG Add(std::shared_ptr<T> obj) {
        std::lock_guard lock(mutex_);
        for (;;) {
            ULONG h = next_++;
            if (next_ == 0 || next_ >= 0x7FFFFFFF) next_ = first_;
            if (h != 0 && !items_.count(h)) {
                items_.emplace(h, std::move(obj));
                return h;
            }
        }
    }
    void Put(ULONG h, std::shared_ptr<T> obj) {
        std::lock_guard lock(mutex_);
        items_[h] = std::move(obj);
    }
    std::shared_ptr<T> Get(ULONG h) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(h);
        return it == items_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(ULONG h) {
        std::lock_guard lock(mutex_);
        auto it = items_.find(h);
        if (it == items_.end()) return nullptr;
        auto obj = std::move(it->second);
        items_.erase(it);
        return obj;
    }
    template <typename F>
    void ForEach(F&& f) const {
        std::lock_guard lock(mutex_);
        for (auto& [h, obj] : items_) f(h, obj);
    }

private:
    mutable std::mutex mutex_;
    std::map<ULONG, std::shared_ptr<T>> items_;
    ULONG next_;
    ULONG first_;
};

}  // namespace kv
