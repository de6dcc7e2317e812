// Tracing of the platform by channel. Selected at run time:
//   OS2_TRACE     channels, comma-separated ("file,ea,sem"), or "all"
//   OS2_TRACE_TO  "stderr" or a host file path; default: the file
//                 kv-trace-<uid>-<machine>.log in the temporary directory.
// Trace lines never go to a terminal: "stderr" on a terminal falls back to
// the default file, so a screen drawn by Vio is never written over.
#pragma once

#include <cstdarg>

namespace kv::trace {

enum class Channel {
    File,
    Find,
    Ea,
    Mem,
    Sem,
    Exec,
    Module,
    Nls,
    Sys,
    Clock,
    Thread,
    Vio,
    Kbd,
    Timer,
    Queue,
    Prf,
    Pm,
    Wps,
    Count
};

bool Enabled(Channel ch);
void Line(Channel ch, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Re-reads the settings (tests change them).
void Reload();
// Says once per process that an entry point is not done yet.
void NotImplemented(const char* entry);

}  // namespace kv::trace

#define KV_TRACE(ch, ...)                                                   \
    do {                                                                    \
        if (::kv::trace::Enabled(::kv::trace::Channel::ch)) ::kv::trace::Line(::kv::trace::Channel::ch, __VA_ARGS__); \
    } while (0)
