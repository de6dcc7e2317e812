// What boot derives from the machine folder and CONFIG.SYS, as functions
// without side effects (tests call them directly).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ConfigSys.h"

namespace boot {

// The drive map of a machine folder: every subfolder whose name is a single
// letter is that drive ("c" and "C" alike). "C=/m/C;D=/m/D" in letter order;
// empty when there is none. A letter found twice (C and c) is an error.
bool DriveMap(const std::string& machineFolder, std::string& map, std::string& error);

// A namespace name that is new for every boot: the folder's last name (only
// letters, digits, '-' and '_', at most 24 characters) and the process id.
std::string MachineName(std::string_view machineFolder, long pid);

// What the platform of the machine's processes needs besides CONFIG.SYS.
struct Settings {
    std::string drives;       // OS2_DRIVES
    char bootDrive = 'C';     // OS2_BOOTDRIVE
    std::string machine;      // OS2_MACHINE
    std::string control;      // OS2_BOOT_CONTROL: where DosShutdown reaches boot
    std::string card;         // KV_CARD_PIPE: the card reader's pipe (none when empty)
};

// Host variables handed on to the first program (when CONFIG.SYS sets none
// of that name): what the terminal, the locale, the time zone and the
// temporary folder need, and the platform's trace and clock settings.
bool IsPassedFromHost(std::string_view name);

// The environment of the first program, "NAME=value" each: the SET lines in
// file order, then the machine's settings (OS2_DRIVES, OS2_BOOTDRIVE,
// OS2_MACHINE, OS2_LIBPATH, OS2_COUNTRY, OS2_BOOT_CONTROL, KV_CARD_PIPE),
// then the host variables of IsPassedFromHost. A SET line of a machine
// setting's name is dropped (noted in cfg.notes with line 0).
std::vector<std::string> FirstEnvironment(ConfigSys& cfg, const Settings& settings,
                                          const std::vector<std::string>& hostEnvironment);

// The environment as DosExecPgm takes it: "A=1\0B=2\0\0".
std::string EnvironmentBlock(const std::vector<std::string>& environment);

}  // namespace boot
