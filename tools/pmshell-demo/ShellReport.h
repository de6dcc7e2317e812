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

}  // namespace shell
