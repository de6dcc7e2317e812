// The table of open files, shared by the modules of the file calls.
#pragma once

#include <unistd.h>

#include <string>

#include "internal/handles.h"
#include "os2/dosfile.h"

namespace kv::files {

struct OpenFile {
    int fd = -1;
    bool ownsFd = true;
    ULONG access = OPEN_ACCESS_READONLY;
    std::string hostRoot;
    std::string key;
    std::string os2;  // the name it was opened by, for injected faults
    ~OpenFile() {
        if (ownsFd && fd >= 0) close(fd);
    }
};

// Handles 0, 1 and 2 are the process's standard files.
kv::HandleTable<OpenFile>& Table();

// The character device a name stands for ("NUL", "\DEV\NUL": the host's
// /dev/null), or nullptr when the name is no device.
const char* DeviceHostPath(PCSZ pszName);

}  // namespace kv::files
