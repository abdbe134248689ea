// The ink meter's side of the printer status client.
#include "ui/pages/kvinkstatus.h"

bool KVStatusMonitorPresent(HANDLE /*printer*/) { return false; }
INT KVInkRead(HANDLE /*printer*/, KVINKINFO* /*record*/) { return -1; }
INT KVInkPoll(HANDLE /*printer*/, KVINKINFO* /*record*/) { return -1; }
