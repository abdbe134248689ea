// The ink meter's side of the printer status client.
#include "ui/pages/kvinkstatus.h"

bool KVStatusMonitorPresent(HANDLE /*printer*/) { return false; }
INT GetInkVal(HANDLE /*printer*/, KVINKINFO* /*record*/) { return -1; }
INT DispInk_Timer(HANDLE /*printer*/, KVINKINFO* /*record*/) { return -1; }
