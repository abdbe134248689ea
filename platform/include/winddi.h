// The graphics engine's driver interface and services of our platform.
#pragma once

#include <windows.h>

#include "platform/engine/kvengine.h"
