// The multi-line entry field as a read-only viewer of a file fed in blocks,
// as the installer shows its README, and as a field a person types into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#define INCL_WIN
#include "kv/pmtest.h"
#include "os2.h"

namespace {

// Each test gets a fresh queue, a standard frame and a read-only entry field in it. Import pushes
// text in through a small transfer buffer and Export pulls it out again, so the two can be
// compared byte for byte. Steps given to the driver run while the test pumps messages.
class MleTest : public ::testing::Test {
protected:
    void SetUp() override {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_SHELLPOSITION;
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Liesmich", 0, NULLHANDLE, 0, nullptr);
        ASSERT_NE(frame, 0u);
        mle = WinCreateWindow(frame, WC_MLE, "", WS_VISIBLE | MLS_READONLY | MLS_VSCROLL | MLS_HSCROLL, 1, 1, 40, 10,
                              frame, HWND_TOP, 50, nullptr, nullptr);
        ASSERT_NE(mle, 0u);
    }
    void TearDown() override {
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        WinDestroyMsgQueue(hmq);
    }
    // Feeds text in blocks of `block` bytes, as a program imports a file.
    void Import(const std::string& text, std::size_t block) {
        std::string buffer(block, '\0');
        // The field reads each later block from this same buffer, so it must stay alive and in
        // place until the last MLM_IMPORT has returned.
        WinSendMsg(mle, MLM_SETIMPORTEXPORT, buffer.data(), MPFROMLONG(block));
        WinSendMsg(mle, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), nullptr);
        // Passed by address: the field moves it past what it took in, so the next block is
        // appended.
        IPT at = 0;
        for (std::size_t done = 0; done < text.size(); done += block) {
            // The last block may be short: 10 bytes in blocks of 7 go in as 7 and then 3.
            std::size_t n = std::min(block, text.size() - done);
            std::memcpy(buffer.data(), text.data() + done, n);
            WinSendMsg(mle, MLM_IMPORT, &at, MPFROMLONG(n));
        }
    }
    std::string Export() {
        std::string out(8192, '\0');
        WinSendMsg(mle, MLM_SETIMPORTEXPORT, out.data(), MPFROMLONG(out.size()));
        IPT at = 0;
        ULONG count = LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
        ULONG written = LONGFROMMR(WinSendMsg(mle, MLM_EXPORT, &at, &count));
        // Cuts off the unused rest of the 8192 bytes, which would otherwise make the comparison
        // with the text fail.
        out.resize(written);
        return out;
    }
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND frame = 0, mle = 0;
};

TEST_F(MleTest, AFileFedInBlocksComesOutAsItWentInAndIsShownFromTheTop) {
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "Zeile " + std::to_string(i) + " der Liesmich-Datei\r\n";
    Import(text, 7);  // CR LF pairs fall across blocks
    EXPECT_EQ(Export(), text);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYLINECOUNT, nullptr, nullptr)), 31u);
    char buf[16];
    // Of the 16 bytes one is for the closing zero, which leaves 15 characters of text.
    EXPECT_EQ(WinQueryWindowText(mle, sizeof buf, buf), 15);
    EXPECT_STREQ(buf, "Zeile 1 der Lie");
    std::string top, paged;
    // These steps are queued here and run in the loop below. The first picture is taken before the
    // key, and the focus is set so that the key reaches the field.
    driver.Do([&] { top = driver.Picture(); WinSetFocus(HWND_DESKTOP, mle); })
        .Key(VK_PAGEDOWN)
        .Do([&] {
            paged = driver.Picture();
            WinPostMsg(frame, WM_QUIT, nullptr, nullptr);
        });
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    EXPECT_NE(top.find("Zeile 1 der Liesmich-Datei"), std::string::npos) << top;
    EXPECT_EQ(paged.find("Zeile 1 der Liesmich-Datei"), std::string::npos) << paged;
    EXPECT_NE(paged.find("Zeile 11 der"), std::string::npos) << paged;
    EXPECT_EQ(Export(), text);  // read-only: the keys changed nothing
}

}  // namespace
