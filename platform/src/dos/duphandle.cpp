// The table of open files with the standard handles, character devices by
// name, and DosDupHandle.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/errmap.h"
#include "internal/filetable.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::files {

kv::HandleTable<OpenFile>& Table() {
    static auto* table = [] {
        auto* t = new kv::HandleTable<OpenFile>(3);
        const ULONG access[3] = {OPEN_ACCESS_READONLY, OPEN_ACCESS_WRITEONLY, OPEN_ACCESS_WRITEONLY};
        for (int h = 0; h < 3; ++h) {
            auto f = std::make_shared<OpenFile>();
            f->fd = h;
            f->ownsFd = false;
            f->access = access[h];
            t->Put(static_cast<ULONG>(h), f);
        }
        return t;
    }();
    return *table;
}

const char* DeviceHostPath(PCSZ pszName) {
    if (!pszName) return nullptr;
    if (strcasecmp(pszName, "NUL") == 0 || strcasecmp(pszName, "\\DEV\\NUL") == 0) return "/dev/null";
    return nullptr;
}

}  // namespace kv::files

extern "C" APIRET APIENTRY DosDupHandle(HFILE hFile, PHFILE phfNew) {
    KV_TRACE(File, "DosDupHandle(%u, %p)", hFile, static_cast<void*>(phfNew));
    auto& table = kv::files::Table();
    std::shared_ptr<kv::files::OpenFile> from = table.Get(hFile);
    if (!from) return ERROR_INVALID_HANDLE;
    if (!phfNew) return ERROR_INVALID_PARAMETER;
    if (*phfNew == 0xFFFFFFFF) {
        int fd = fcntl(from->fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return kv::ApiretFromErrno(errno, "DosDupHandle");
        auto f = std::make_shared<kv::files::OpenFile>(*from);
        f->fd = fd;
        f->ownsFd = true;
        *phfNew = table.Add(std::move(f));
        return NO_ERROR;
    }
    if (*phfNew == hFile) return NO_ERROR;
    std::shared_ptr<kv::files::OpenFile> to = table.Get(*phfNew);
    if (!to) return ERROR_INVALID_TARGET_HANDLE;
    // The target keeps its host descriptor number (a standard handle stays
    // the standard descriptor that child programs inherit) and now refers to
    // the source's file.
    if (dup2(from->fd, to->fd) < 0) return kv::ApiretFromErrno(errno, "DosDupHandle");
    if (to->fd > 2) fcntl(to->fd, F_SETFD, FD_CLOEXEC);
    to->access = from->access;
    to->hostRoot = from->hostRoot;
    to->key = from->key;
    return NO_ERROR;
}
