// The OS/2 personality: everything a program of the system calls.
#pragma once

#include "os2/types.h"
#include "os2/errors.h"
#include "os2/crt.h"
#include "os2/dosfile.h"
#include "os2/dosinfo.h"
#include "os2/dosmem.h"
#include "os2/dosmodule.h"
#include "os2/dosnls.h"
#include "os2/dosproc.h"
#include "os2/dosqueue.h"
#include "os2/dossem.h"
#include "os2/dossys.h"
#include "os2/prf.h"
#include "os2/dostimer.h"
#include "os2/kbd.h"
#include "os2/vio.h"

// The Presentation Manager, for programs that ask for it.
#if defined(INCL_WIN) || defined(INCL_PM)
#include "os2/pmwin.h"
#include "os2/pmstddlg.h"
#include "os2/pmhelp.h"
#endif
