// The registry.
#pragma once

#include "platform/base/kvbase.h"
