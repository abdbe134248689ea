// The common dialogs of our platform.
#pragma once

#include <windows.h>

#include "platform/user/kvcommdlg.h"
