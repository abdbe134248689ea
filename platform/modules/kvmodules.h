// Module loading and resources.
#pragma once

#include "platform/base/kvbase.h"
