// Time, clock, locale and version information.
#pragma once

#include "platform/base/kvbase.h"
