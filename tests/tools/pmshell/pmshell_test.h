// Resources of the shell's tests.
#pragma once

#define ICON_TEST_FOLDER 10
