/*
 * Checks that DosShutdown writes a stop line to the FIFO named by OS2_BOOT_CONTROL, and succeeds
 * without one when the variable is unset or empty.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace {

class Shutdown : public ::testing::Test {
protected:
    // The environment outlives a test, so the variable is removed here even after a failed ASSERT.
    void TearDown() override {
        unsetenv("OS2_BOOT_CONTROL");
        kv::fault::Clear();
    }
    void Control(const std::string& path) { setenv("OS2_BOOT_CONTROL", path.c_str(), 1); }
    kvtest::TempMachine m_;
};

TEST_F(Shutdown, WithoutAMachineToStopOnlyFlushes) {
    unsetenv("OS2_BOOT_CONTROL");
    EXPECT_EQ(DosShutdown(0), static_cast<APIRET>(NO_ERROR));
    Control("");
    EXPECT_EQ(DosShutdown(0), static_cast<APIRET>(NO_ERROR));
}

TEST_F(Shutdown, TellsTheWaitingMachineToStop) {
    std::string fifo = m_.Root() + "/control";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would block until a writer came. The reader must be open before
    // the shutdown, which otherwise returns ERROR_NOT_READY.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Control(fifo);
    EXPECT_EQ(DosShutdown(0), static_cast<APIRET>(NO_ERROR));
    char buf[16] = {};
    // The buffer starts as zeros, so the 5 bytes read form a terminated string.
    EXPECT_EQ(read(reader, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "stop\n");
    close(reader);
}

TEST_F(Shutdown, Failures) {
    std::string fifo = m_.Root() + "/noreader";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string file = m_.Root() + "/plain";
    kvtest::WriteHostFile(file, "keep me");
    struct Case {
        const char* what;
        std::string control;
        ULONG reserved;
        APIRET rc;
    };
    const Case cases[] = {
        {"reserved not 0", fifo, 1, ERROR_INVALID_PARAMETER},
        {"no machine listens", fifo, 0, ERROR_NOT_READY},
        {"no such control", m_.Root() + "/missing", 0, ERROR_FILE_NOT_FOUND},
        {"a plain file is never written", file, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Control(c.control);
        EXPECT_EQ(DosShutdown(c.reserved), c.rc);
    }
    EXPECT_EQ(kvtest::ReadHostFile(file), "keep me");

    // The control path still names the plain file, which alone would give ERROR_INVALID_PARAMETER;
    // the armed fault wins.
    kv::fault::Arm("DosShutdown", ERROR_WRITE_FAULT);
    EXPECT_EQ(DosShutdown(0), static_cast<APIRET>(ERROR_WRITE_FAULT));
}

}  // namespace
