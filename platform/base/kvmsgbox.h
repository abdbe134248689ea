// Message boxes: recorded, never blocking.
#pragma once

#include "platform/base/kvbase.h"
