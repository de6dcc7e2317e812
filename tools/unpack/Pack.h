// The packer of the installation archive, a host tool of the build: host
// files into a ZIP archive that UNPACK.EXE reads (Archive.h).
#pragma once

#include <string>
#include <vector>

namespace unpack {

// Writes the archive at the host path `archive` with one entry per file,
// in the order given. An entry is named by the file's base name as given
// (no case changed), in UTF-8 with the language-encoding flag, deflated;
// it keeps the file's time, is marked executable (0755) when the host file
// is, 0644 otherwise, and has no owner. Refused, with why (English): a path
// that is no regular file, a name that code page 850 cannot spell or that
// is no plain file name of the machine (IsPlainName), two names that the
// machine takes for one. The archive is written under a temporary name
// beside it and renamed into place: it is whole or left as it was.
bool Pack(const std::string& archive, const std::vector<std::string>& files, std::string& why);

}  // namespace unpack
