// What the spooler and the graphics calls ask of a printer-interface
// library, in our platform.
#pragma once

#include <windows.h>

#include "platform/spooler/kvdriverui.h"
