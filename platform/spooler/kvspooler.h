// Printers, jobs, forms and the spooler calls.
#pragma once

#include "platform/base/kvbase.h"
