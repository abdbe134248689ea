// Profile (INI) strings.
#pragma once

#include "platform/base/kvbase.h"
