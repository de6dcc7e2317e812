// For tests of the tools that find the running machine: a record folder of
// the test's own, records written by the test process itself (it stands in
// for boot, so they count as running) or by a child that has ended (stale),
// and the environment of a person's shell, without the machine's settings.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kv/machine.h"
#include "os2/errors.h"

namespace kvtest {

class RunningMachines {
public:
    // The records go below root/run (XDG_RUNTIME_DIR) while this lives.
    explicit RunningMachines(const std::string& root) : run_(root + "/run") {
        std::filesystem::create_directories(run_);
        std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    }
    ~RunningMachines() { unsetenv("XDG_RUNTIME_DIR"); }
    RunningMachines(const RunningMachines&) = delete;
    RunningMachines& operator=(const RunningMachines&) = delete;

    std::string Folder() const { return kv::machine::RecordFolder(); }

    // A machine that runs, this process as its boot; its own folder. The
    // machine folder is /srv/<name> unless given.
    std::string Record(const std::string& name, const std::string& drives, const std::string& card = {},
                       const std::string& folder = {}) {
        kv::machine::Running r = Made(name, drives, card);
        if (!folder.empty()) r.folder = folder;
        EXPECT_EQ(kv::machine::WriteRecord(r), ULONG(NO_ERROR));
        return r.dir;
    }
    // A machine whose boot was killed: recorded by a child that has ended.
    std::string RecordStale(const std::string& name, const std::string& drives) {
        kv::machine::Running r = Made(name, drives, {});
        pid_t child = fork();
        if (child == 0) _exit(kv::machine::WriteRecord(r) == NO_ERROR ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return r.dir;
    }

private:
    kv::machine::Running Made(const std::string& name, const std::string& drives, const std::string& card) {
        kv::machine::Running r;
        r.name = name;
        r.drives = drives;
        r.folder = "/srv/" + name;
        r.card = card;
        EXPECT_EQ(kv::machine::MakeRunFolder(name, r.dir), ULONG(NO_ERROR));
        return r;
    }

    std::string run_;
};

// The machine's settings unset while this lives, as in a person's shell.
class NoMachineSettings {
public:
    NoMachineSettings() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    ~NoMachineSettings() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
        kv::machine::Reload();
    }
    NoMachineSettings(const NoMachineSettings&) = delete;
    NoMachineSettings& operator=(const NoMachineSettings&) = delete;

private:
    static constexpr const char* kNames[] = {"OS2_MACHINE", "OS2_DRIVES", "OS2_BOOTDRIVE", "KV_CARD_PIPE"};
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace kvtest
