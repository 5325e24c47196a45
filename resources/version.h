// The program's own version: its version resource (pym.rc), which
// GetPymVersion and GetModuleVersion read back.
#pragma once

#define PYM_VERSION_MAJOR 3
#define PYM_VERSION_MINOR 1
#define PYM_VERSION_PATCH 4
#define PYM_VERSION_BUILD 27
#define PYM_VERSION_TEXT "3.1.4.27"
