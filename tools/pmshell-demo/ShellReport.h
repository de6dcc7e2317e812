// What the placeholder shell shows: the profiles it was started with (its
// USER_INI and SYSTEM_INI, and the current-user fields of the shared state
// block), the current user's flags and its whole environment.
#pragma once

#include <string>
#include <vector>

#include "Share.h"

namespace shell {

// The report as lines of UTF-8 text. pShare may be NULL (no block).
std::vector<std::string> Report(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const SHARE1* pShare);

// The same report for a screen of ulRows rows and ulCols columns (taken as
// at least 10 x 40): the head in fewer lines, no blank lines, the variables
// of the environments side by side, a line longer than the screen cut with
// "…", and when the variables still do not fit, as many as do and a line
// that counts the rest. The last line is the prompt for the key; it must be
// written without a line end after it, or the screen scrolls.
std::vector<std::string> Screen(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const SHARE1* pShare, ULONG ulRows, ULONG ulCols);

// Columns a UTF-8 text takes (one per character).
std::size_t Columns(const std::string& utf8);

}  // namespace shell
