// Named objects whose host file another host user made first, or left open
// to others, are refused: their names are predictable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kv/machine.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace {

// kind and name lead to the host file that Plant makes, while call uses a name of its own. Both
// must mean the same object, or the call would not meet the planted file.
struct Case {
    const char* what;
    const char* kind;
    const char* name;
    std::function<APIRET()> call;
};

APIRET OpenShm() {
    PVOID p = nullptr;
    return DosGetNamedSharedMem(&p, "\\SHAREMEM\\Korvid.Avelin", PAG_READ | PAG_WRITE);
}
// Asks for 65536 bytes, the size Plant gives its files, so a refusal cannot be put down to a size
// that differs.
APIRET CreateShm() {
    PVOID p = nullptr;
    return DosAllocSharedMem(&p, "\\SHAREMEM\\Korvid.Avelin", 65536, PAG_READ | PAG_WRITE | PAG_COMMIT);
}
APIRET OpenEvent() {
    HEV h = 0;
    return DosOpenEventSem("\\SEM32\\Korvid.Marlo", &h);
}
APIRET CreateEvent() {
    HEV h = 0;
    return DosCreateEventSem("\\SEM32\\Korvid.Marlo", &h, 0, FALSE);
}
APIRET OpenMutex() {
    HMTX h = 0;
    return DosOpenMutexSem("\\SEM32\\Korvid.Marlo", &h);
}
APIRET CreateMutex() {
    HMTX h = 0;
    return DosCreateMutexSem("\\SEM32\\Korvid.Marlo", &h, 0, FALSE);
}

// ALinkAsTheObjectIsRefused takes entry 0 and then calls the shared memory functions, so a shared
// memory case must stay first.
const Case kCases[] = {
    {"open shared memory", "shm", "\\SHAREMEM\\Korvid.Avelin", OpenShm},
    {"create shared memory", "shm", "\\SHAREMEM\\Korvid.Avelin", CreateShm},
    {"open event semaphore", "sem", "\\SEM32\\Korvid.Marlo", OpenEvent},
    {"create event semaphore", "sem", "\\SEM32\\Korvid.Marlo", CreateEvent},
    {"open mutex semaphore", "sem", "\\SEM32\\Korvid.Marlo", OpenMutex},
    {"create mutex semaphore", "sem", "\\SEM32\\Korvid.Marlo", CreateMutex},
};

class PlantedObject : public ::testing::Test {
protected:
    // The host file of a named object, made before the machine's programs run.
    std::string Plant(const Case& c, mode_t mode) {
        std::string host = "/dev/shm" + kv::machine::ObjectName(c.kind, c.name);
        // O_EXCL makes the test fail if a file is left over from an earlier case, instead of
        // quietly using it with its old owner and mode.
        int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        EXPECT_GE(fd, 0) << host;
        EXPECT_EQ(ftruncate(fd, 65536), 0);
        // The mode given to open is cut by the umask: with 022, 0666 would become 0644. fchmod
        // sets the exact bits the case needs.
        fchmod(fd, mode);
        ::close(fd);
        return host;
    }
    void TearDown() override { kv::machine::RemoveNamespace(); }
    kvtest::TempMachine m;
};

// Open and create cases share names, so each pass unlinks its file before the next one plants it
// again.
TEST_F(PlantedObject, OpenToOtherHostUsersIsRefused) {
    for (const Case& c : kCases) {
        std::string host = Plant(c, 0666);
        EXPECT_EQ(c.call(), ERROR_ACCESS_DENIED) << c.what;
        ::unlink(host.c_str());
    }
}

TEST_F(PlantedObject, OwnedByAnotherHostUserIsRefused) {
    // Giving a file to another user takes rights that an ordinary test run may lack, hence the
    // skip instead of a failure.
    if (!kvtest::CanMakeFilesOfAnotherUser()) GTEST_SKIP() << "cannot make a file of another user here";
    for (const Case& c : kCases) {
        // Mode 0600 leaves the foreign owner as the one thing wrong with the file.
        std::string host = Plant(c, 0600);
        ASSERT_EQ(chown(host.c_str(), kvtest::kAnotherUser, kvtest::kAnotherUser), 0);
        EXPECT_EQ(c.call(), ERROR_ACCESS_DENIED) << c.what;
        ::unlink(host.c_str());
    }
}

TEST_F(PlantedObject, ALinkAsTheObjectIsRefused) {
    std::string target = m.Host('C', "elsewhere");
    kvtest::WriteHostFile(target, std::string(65536, '\0'));
    // The target has the usual size, an owner-only mode and the test's own user, so the link
    // itself is what has to cause the refusal.
    chmod(target.c_str(), 0600);
    const Case& c = kCases[0];
    std::string host = "/dev/shm" + kv::machine::ObjectName(c.kind, c.name);
    ASSERT_EQ(symlink(target.c_str(), host.c_str()), 0);
    EXPECT_EQ(OpenShm(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateShm(), ERROR_ACCESS_DENIED);
    ::unlink(host.c_str());
}

TEST_F(PlantedObject, ObjectsThisMachineMakesAreOwnerOnly) {
    PVOID p = nullptr;
    ASSERT_EQ(CreateShm(), NO_ERROR);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + kv::machine::ObjectName("shm", "\\SHAREMEM\\Korvid.Avelin")).c_str(), &st), 0);
    // Checks the permission bits alone; st_mode also holds the file type. The open that follows
    // shows that the refusals do not hit the machine's own objects.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(OpenShm(), NO_ERROR);
    (void)p;
}

}  // namespace
