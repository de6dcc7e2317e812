// objtool: works on the objects of a machine from the host, headless, as
// the desktop would: registers classes, makes objects, and makes users of
// the user object class whose password and profile choice are set on the
// class's own settings pages (typed there as a person types them). See
// docs/tools.md.
//
//   objtool register CLASS MODULE
//   objtool deregister CLASS
//   objtool create CLASS TITLE LOCATION [SETUP]
//   objtool user FOLDER TITLE [--password-stdin] [--private-system]
//                [--from-template]
//
// The profiles are those of USER_INI and SYSTEM_INI; the machine that of
// OS2_DRIVES (as for every tool). The password is never taken from the
// command line: --password-stdin reads its first line from standard input.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "EA.h"
#include "KorvidRes.h"
#include "UserFlags.h"
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "os2.h"
#include "os2/pmstddlg.h"
#include "os2/pmwp.h"
#include "os2/wpfolder.h"
#include "os2/wpfsys.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: objtool register CLASS MODULE\n"
                 "       objtool deregister CLASS\n"
                 "       objtool create CLASS TITLE LOCATION [SETUP]\n"
                 "       objtool user FOLDER TITLE [--password-stdin] [--private-system] [--from-template]\n");
    return 2;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "objtool: %s\n", text.c_str());
    return 1;
}

// A command-line text (UTF-8) in code page 850; false when it has a
// character that code page lacks.
bool Cp850(const std::string& utf8, std::string& out) { return kv::Utf8ToCp850(utf8, out); }

// The message queue and the test driver of one run. The console is
// headless, so nothing of this reaches a terminal.
class Desk {
public:
    Desk() {
        kv::console::UseHeadless();
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
    }
    ~Desk() {
        kv::wps::ShutdownRuntime();
        if (hmq_) WinDestroyMsgQueue(hmq_);
        WinTerminate(hab_);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool Ready() const { return hmq_ != 0; }
    kv::pmtest::Driver& Driver() { return driver_; }

    // Runs the message loop until the driver's script has ended; false when
    // a step could not be done or a message box came up.
    bool RunScript(std::string& why) {
        driver_.Do([this] { WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr); });
        QMSG q;
        while (WinGetMsg(hab_, &q, 0, 0, 0)) WinDispatchMsg(hab_, &q);
        for (const std::string& e : driver_.Errors()) why += e + "; ";
        for (const auto& box : driver_.MessageBoxes()) why += kv::Cp850ToUtf8(box.text) + "; ";
        return why.empty();
    }

private:
    HAB hab_ = 0;
    HMQ hmq_ = 0;
    kv::pmtest::Driver driver_;
};

// The settings notebook of the object turned to the page of this dialog;
// its frame in frame, or 0.
HWND OpenPage(WPObject* object, ULONG idDialog, HWND& frame) {
    frame = _wpViewObject(object, 0, OPEN_SETTINGS, 0);
    if (!frame) return 0;
    HWND book = WinWindowFromID(frame, FID_CLIENT);
    for (ULONG p = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, nullptr, MPFROM2SHORT(BKA_FIRST, 0))); p;
         p = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(p), MPFROM2SHORT(BKA_NEXT, 0)))) {
        HWND page = HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(p), nullptr));
        if (WinQueryWindowUShort(page, QWS_ID) != idDialog) continue;
        WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p), nullptr);
        return page;
    }
    WinDestroyWindow(frame);
    frame = 0;
    return 0;
}

// The path of a file-system object; empty for any other (an abstract
// object, a shadow).
std::string RealName(WPObject* object) {
    if (!somIsA(object, WPFileSystemClassData.classObject)) return "";
    char path[CCHMAXPATH] = "";
    ULONG cb = sizeof path;
    return _wpQueryRealName(object, path, &cb, TRUE) ? path : "";
}

ULONG FlagsOf(const std::string& dir) {
    STRUC_EAT_DATA value{};
    ULONG ulFlags = 0;
    value.uscValue = sizeof ulFlags;
    value.pValue = &ulFlags;
    return EARead(dir.c_str(), "KORVID.FLAGS", &value) && value.uscValue == sizeof ulFlags ? ulFlags : 0;
}

int Register(const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage();
    Desk desk;
    if (!desk.Ready()) return Fail("no message queue");
    if (!WinRegisterObjectClass(args[0].c_str(), args[1].c_str()))
        return Fail("the class " + args[0] + " cannot be registered from " + args[1]);
    return 0;
}

int Deregister(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    Desk desk;
    if (!desk.Ready()) return Fail("no message queue");
    if (!WinDeregisterObjectClass(args[0].c_str())) return Fail("the class " + args[0] + " is not registered");
    return 0;
}

int Create(const std::vector<std::string>& args) {
    if (args.size() < 3 || args.size() > 4) return Usage();
    std::string title, location, setup;
    if (!Cp850(args[1], title) || !Cp850(args[2], location) || (args.size() == 4 && !Cp850(args[3], setup)))
        return Fail("a character that code page 850 lacks");
    Desk desk;
    if (!desk.Ready()) return Fail("no message queue");
    HOBJECT h = WinCreateObject(args[0].c_str(), title.c_str(), setup.c_str(), location.c_str(), CO_FAILIFEXISTS);
    if (!h) return Fail("the object " + args[1] + " of the class " + args[0] + " cannot be made in " + args[2]);
    WPObject* object = kv::wps::ObjectFromHandle(h);
    std::string path = object ? RealName(object) : "";
    if (!path.empty()) std::printf("%s\n", kv::Cp850ToUtf8(path).c_str());
    return 0;
}

struct UserOptions {
    std::string folder, title, password;
    bool hasPassword = false;
    bool privateSystem = false;
    bool fromTemplate = false;
};

// The template of the user object class in the templates folder, as a
// person finds it there; NULL when there is none.
WPObject* UserTemplate() {
    WPObject* temps = kv::wps::ObjectFromId("<WP_TEMPS>");
    if (!temps) return nullptr;
    _wpPopulate(temps, 0, nullptr, FALSE);
    for (WPObject* o = _wpQueryContent(temps, nullptr, QC_FIRST); o; o = _wpQueryContent(temps, o, QC_NEXT))
        if ((_wpQueryStyle(o) & OBJSTYLE_TEMPLATE) && std::strcmp(somGetClassName(o), "Korvid") == 0) return o;
    return nullptr;
}

// A new user: made from the template (and given its title), or by the class.
WPObject* NewUser(const UserOptions& o, std::string& why) {
    if (!o.fromTemplate) {
        HOBJECT h = WinCreateObject("Korvid", o.title.c_str(), "", o.folder.c_str(), CO_FAILIFEXISTS);
        if (!h) why = "the user cannot be made (is the class Korvid registered?)";
        return h ? kv::wps::ObjectFromHandle(h) : nullptr;
    }
    WPObject* tmpl = UserTemplate();
    WPObject* folder = kv::wps::ObjectFromId(o.folder.c_str());
    if (!tmpl || !folder) {
        why = !tmpl ? "no user template in <WP_TEMPS>" : "no such folder";
        return nullptr;
    }
    WPObject* made = kv::wps::CreateFromTemplate(tmpl, static_cast<WPFolder*>(folder), o.title);
    if (!made) why = "the template made no user";
    return made;
}

// The password as a person sets it on the password page: the page's
// check box, the old password empty, the new one twice, "Speichern".
bool SetPassword(Desk& desk, WPObject* user, const std::string& password, std::string& why) {
    HWND frame = 0;
    HWND page = OpenPage(user, DLG_PWDPAGE, frame);
    if (!page) {
        why = "the password page cannot be opened";
        return false;
    }
    desk.Driver()
        .Click(ID_PWDPAGE_ENABLE)
        .TypeInto(ID_PWDPAGE_OLD, "")
        .TypeInto(ID_PWDPAGE_NEW, password)
        .TypeInto(ID_PWDPAGE_VERIFY, password)
        .Click(DID_OK)
        .Key(VK_F4, KC_ALT);
    return desk.RunScript(why);
}

// "Privat" on the profile page: the user's own system profile.
bool ChoosePrivateSystem(Desk& desk, WPObject* user, std::string& why) {
    HWND frame = 0;
    if (!OpenPage(user, DLG_CREATE, frame)) {
        why = "the profile page cannot be opened";
        return false;
    }
    desk.Driver().Click(ID_CRT_PRIVATE).Key(VK_F4, KC_ALT);
    return desk.RunScript(why);
}

int User(const std::vector<std::string>& args) {
    UserOptions o;
    std::vector<std::string> plain;
    bool fromStdin = false;
    for (const std::string& a : args) {
        if (a == "--password-stdin") {
            fromStdin = true;
        } else if (a == "--private-system") {
            o.privateSystem = true;
        } else if (a == "--from-template") {
            o.fromTemplate = true;
        } else if (a.rfind("--", 0) == 0) {
            return Usage();
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) return Usage();
    if (!Cp850(plain[0], o.folder) || !Cp850(plain[1], o.title)) return Fail("a character that code page 850 lacks");
    if (fromStdin) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!Cp850(line, o.password)) return Fail("the password has a character that code page 850 lacks");
        if (o.password.empty()) return Fail("no password on standard input");
        o.hasPassword = true;
    }

    Desk desk;
    if (!desk.Ready()) return Fail("no message queue");
    std::string why;
    WPObject* user = NewUser(o, why);
    if (!user) return Fail(plain[1] + " in " + plain[0] + ": " + why);
    if (o.privateSystem && !ChoosePrivateSystem(desk, user, why)) return Fail(plain[1] + ": " + why);
    if (o.hasPassword && !SetPassword(desk, user, o.password, why)) return Fail(plain[1] + ": " + why);
    explicit_bzero(o.password.data(), o.password.size());
    if (!_wpSaveImmediate(user)) return Fail(plain[1] + ": the user cannot be saved");

    std::string dir = RealName(user);
    ULONG ulFlags = FlagsOf(dir);
    if (o.hasPassword && !(ulFlags & FL_PWDENABLE)) return Fail(plain[1] + ": the password was not taken");
    if (o.privateSystem && !(ulFlags & FL_PRIVATESYS)) return Fail(plain[1] + ": the private system profile was not taken");
    std::printf("%s\n", kv::Cp850ToUtf8(dir).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "register") return Register(args);
    if (command == "deregister") return Deregister(args);
    if (command == "create") return Create(args);
    if (command == "user") return User(args);
    return Usage();
}
