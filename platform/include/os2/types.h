// Basic types of the OS/2 personality. Written for this project from the
// published data sizes of the 32-bit OS/2 API: ULONG is 32 bits wide even on
// a 64-bit host, pointers and handles are host pointers and 32-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef APIENTRY
#define APIENTRY
#endif
#ifndef EXPENTRY
#define EXPENTRY
#endif

typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::uint16_t USHORT;
typedef std::int16_t SHORT;
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef char CHAR;
typedef std::uint32_t BOOL32;
typedef std::uint32_t BOOL;
typedef void VOID;

typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef UCHAR* PUCHAR;
typedef BYTE* PBYTE;
typedef CHAR* PCHAR;
typedef CHAR* PCH;
typedef CHAR* PSZ;
typedef const CHAR* PCSZ;
typedef void* PVOID;
typedef void** PPVOID;
typedef BOOL* PBOOL;
typedef BOOL32* PBOOL32;

typedef ULONG APIRET;

typedef ULONG LHANDLE;
typedef LHANDLE HFILE;
typedef HFILE* PHFILE;
typedef LHANDLE HDIR;
typedef HDIR* PHDIR;
typedef LHANDLE HEV;
typedef HEV* PHEV;
typedef LHANDLE HMTX;
typedef HMTX* PHMTX;
typedef LHANDLE HSEM;
typedef LHANDLE HMODULE;
typedef HMODULE* PHMODULE;
typedef LHANDLE HTIMER;
typedef HTIMER* PHTIMER;
typedef ULONG PID;
typedef PID* PPID;
typedef ULONG TID;
typedef TID* PTID;

typedef int(APIENTRY* PFN)();
typedef PFN* PPFN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULLHANDLE
#define NULLHANDLE ((LHANDLE)0)
#endif

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256
