// Standard information of files and directories: host status, attributes
// of the store, FAT-packed local dates.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "kv/machine.h"
#include "os2/dosfile.h"

namespace kv::fileinfo {

// The attributes the store keeps (FILE_DIRECTORY comes from the host).
inline constexpr ULONG kStoredAttributes = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

void PackTime(std::time_t t, FDATE& date, FTIME& time);
std::time_t UnpackTime(FDATE date, FTIME time);
// Fills the FILESTATUS3 fields from a host status and the stored attributes.
void Fill(const struct stat& st, ULONG storedAttr, FILESTATUS3& out);

}  // namespace kv::fileinfo
