// The engine services and spooler records that the driver uses.
#pragma once

#include "platform/engine/kvengine.h"
#include "platform/spooler/kvspooler.h"
