#!/usr/bin/env bash
# The demo. For now: what it will be, and Memview on the running machine.
set -euo pipefail
build=${1:-build}
cat <<'TXT'
Korvid demo
-----------
The demo machine will boot here: a machine folder whose CONFIG.SYS starts the
login program Avelin, with three users to log in as. Until the login program
exists, this shows the diagnosis tool Memview, which prints the shared state
block of the machine (the login program creates it at its start).
TXT
echo
"$build/bin/memview"
