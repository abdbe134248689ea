// The function table that a kernel module of the driver fills through its
// KvEnable export, and the driver's module slot that holds it.
#pragma once

#include "platform/base/kvbase.h"

// Entries are cast to their real types by the caller of each index.
typedef void (*KvModuleFn)(void);

constexpr int kKvModuleTableSize = 64;

struct KvModuleTable {
  KvModuleFn entry[kKvModuleTableSize];
};

// KvEnable(table): writes the module's entries at their indices and returns
// the number of bytes the module needs behind the driver block.
typedef ULONG_PTR (*PFN_KvEnable)(KvModuleTable* table);

// One {index, function} pair of a module's own list, copied by KvEnable.
struct KvIndexAddress {
  ULONG index;
  KvModuleFn function;
};

// Copies a module's {index, function} list into a table.
inline void KvFillTable(KvModuleTable* table, const KvIndexAddress* list, int count) {
  for (int i = 0; i < count; ++i) {
    if (list[i].index < kKvModuleTableSize) table->entry[list[i].index] = list[i].function;
  }
}
