// Test helper: runs a call that must not wait for the other end of a FIFO.
// Should the call wait anyway (it opened the FIFO for reading and blocks
// until a writer comes), the guard opens and closes the FIFO's other end
// once a real-time limit has passed, so the call ends and the test fails
// instead of hanging. The limit only guards against a hang; the test waits
// on the call's end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace helpers {

inline constexpr std::chrono::seconds kFifoGuard{10};

// True when call ended by itself, false when the guard had to release it.
template <class Call>
bool EndsWithoutTheOtherEnd(const std::string& fifoPath, Call&& call) {
    auto done = std::async(std::launch::async, std::forward<Call>(call));
    if (done.wait_for(kFifoGuard) == std::future_status::ready) {
        done.get();
        return true;
    }
    // A reader blocked in open wakes when any writer opens; after the close
    // its reads see the end of the file, so it cannot block again.
    int fd = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    done.get();
    return false;
}

}  // namespace helpers
