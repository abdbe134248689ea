// File mappings and named shared memory.
#pragma once

#include "platform/base/kvbase.h"
