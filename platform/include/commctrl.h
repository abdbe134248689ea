// The common controls of our platform.
#pragma once

#include <windows.h>

#include "platform/user/kvcommctrl.h"
