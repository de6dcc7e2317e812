// A throw-away machine for a test: a temporary folder per drive and a
// namespace of its own, so tests run side by side.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kvtest {

class TempMachine {
public:
    explicit TempMachine(std::initializer_list<char> drives = {'C'}, char bootDrive = 'C');
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    // Host path of a drive's folder, or of a path below it ("KORVID/x").
    std::string Host(char drive, std::string_view relative = {}) const;
    const std::string& Name() const { return name_; }
    const std::string& Root() const { return root_; }
    // The environment a child process of this machine needs.
    std::string DrivesSetting() const { return drives_; }

private:
    std::string root_;
    std::string name_;
    std::string drives_;
};

// Writes a host file (creating folders); bytes as given.
void WriteHostFile(const std::string& hostPath, std::string_view bytes);
std::string ReadHostFile(const std::string& hostPath);
// True when this process may give a file to another host user (uid 65534),
// as tests of files that another user made first need: root, with the
// right to change owners.
bool CanMakeFilesOfAnotherUser();
inline constexpr unsigned kAnotherUser = 65534;

// Folder of the built programs (KV_BIN_DIR), for tests that run them.
std::string BinDir();
std::string SourceDir();

}  // namespace kvtest
