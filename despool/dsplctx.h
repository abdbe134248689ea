// The job control's records that the page module reads and writes: the job
// context and the page-module table, as the job control defines them.
#pragma once

#include "job/control/jobcontext.h"
#include "job/control/pagemodule.h"
