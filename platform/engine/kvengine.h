// Graphics engine: driver interface records and engine services.
#pragma once

#include "platform/base/kvbase.h"
