// Test helper: the trace viewer's side of the trace channel in the test
// process: owns "\QUEUES\PRINTF32" and takes the lines that arrived.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Printf.h"
#include "os2.h"

namespace printftest {

struct Line {
    std::string text;
    LONG cbData = 0;  // as sent: the length plus one, negated for a bell
    PID pid = 0;
};

class Viewer {
public:
    Viewer() { EXPECT_EQ(DosCreateQueue(&hq_, QUE_FIFO, PRINTF_QUEUENAME), NO_ERROR); }
    ~Viewer() { DosCloseQueue(hq_); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    std::vector<Line> Take() {
        std::vector<Line> lines;
        for (;;) {
            REQUESTDATA rd{};
            ULONG cb = 0;
            PVOID pb = nullptr;
            BYTE prio = 0;
            if (DosReadQueue(hq_, &rd, &cb, &pb, 0, DCWW_NOWAIT, &prio, NULLHANDLE) != NO_ERROR) break;
            Line l;
            l.cbData = static_cast<LONG>(cb);
            l.pid = rd.pid;
            if (pb) {
                l.text = static_cast<const char*>(pb);
                DosFreeMem(pb);
            }
            lines.push_back(l);
        }
        return lines;
    }
    // Every line taken, one after the other, each ended with a line feed.
    std::string TakeText() {
        std::string all;
        for (const Line& l : Take()) all += l.text + "\n";
        return all;
    }

private:
    HQUEUE hq_ = NULLHANDLE;
};

}  // namespace printftest
