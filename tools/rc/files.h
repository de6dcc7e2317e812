// Where the compiler reads its files from: the host's file system for the
// tool, a table of texts for tests and the fuzz target.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kv::rc {

class FileSource {
public:
    virtual ~FileSource() = default;
    // The whole text of a regular file; false when there is none.
    virtual bool Read(const std::string& path, std::string& text) = 0;
};

class HostFiles : public FileSource {
public:
    bool Read(const std::string& path, std::string& text) override;
};

class MemoryFiles : public FileSource {
public:
    void Add(const std::string& path, std::string text) { files_[path] = std::move(text); }
    bool Read(const std::string& path, std::string& text) override;

private:
    std::map<std::string, std::string> files_;
};

// The folder part of a path ("" for a bare name) and a path below a folder.
std::string FolderOf(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);

// The platform headers rc scans: os2.h and every header of os2/ in the
// platform include folder, in name order; none when there are none.
std::vector<std::string> PlatformHeadersIn(const std::string& dir);

}  // namespace kv::rc
