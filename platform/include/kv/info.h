// What a process chose with DosError, for the platform's own use.
#pragma once

namespace kv::info {

// Hard error pop-ups: on at the start, off after DosError(FERR_DISABLEHARDERR).
bool HardErrorsEnabled();
// Exception pop-ups: on at the start, off with FERR_DISABLEEXCEPTION.
bool ExceptionPopupsEnabled();

}  // namespace kv::info
