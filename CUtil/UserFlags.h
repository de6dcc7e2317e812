// The bits of a user's flag word (the user record's ulFlag, the EA
// "KORVID.FLAGS"): one definition for the user object class, the login
// program and the tools.
#pragma once

#define FL_OWNSHELL 0x001
#define FL_PWDENABLE 0x002
#define FL_RENENABLE 0x004
#define FL_MOVEENABLE 0x008
#define FL_COPYENABLE 0x010
#define FL_DELENABLE 0x020
#define FL_DROPALLOW 0x040
#define FL_PRIVATESYS 0x080
#define FL_DELETED 0x100
#define FL_SETUPDONE 0x200
#define FL_LOGINMENU 0x400
#define FL_CLOSEAPPL 0x800

// A new user object before its defaults: FL_LOGINMENU | FL_DELENABLE | FL_COPYENABLE | FL_MOVEENABLE | FL_RENENABLE.
#define FL_NEWOBJECT 0x43C
// A new user object after its defaults were applied (wpSetup).
#define FL_NEWUSER (FL_NEWOBJECT | FL_SETUPDONE)
