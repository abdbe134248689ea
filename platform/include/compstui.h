// The common property sheet interface of our platform.
#pragma once

#include <windows.h>

#include "platform/user/kvcompstui.h"
