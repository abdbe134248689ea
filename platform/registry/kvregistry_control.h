// Test and administration controls of the registry: stored access lists,
// the user they are checked for, the database file.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/kvregistry.h"

namespace kv {

// One entry of a key's stored access list.
struct RegistryAccessEntry {
  DWORD kind = KV_ACCESS_ALLOWED;
  DWORD rights = 0;
  std::string trustee;
  bool operator==(const RegistryAccessEntry&) const = default;
};

// Test and administration: adds, at the front of the access list of key
// `subKey` under `root`, an entry that denies `rights` to the current user
// (creating the key when it is missing). Returns an error code.
KV_EXPORT LONG RegistryDenyAccess(HKEY root, const char* subKey, DWORD rights);
// Replaces a key's access list (an empty list with `hasList` false removes
// it, allowing everything).
KV_EXPORT LONG RegistrySetAccessList(HKEY root, const char* subKey, bool hasList,
                                     const std::vector<RegistryAccessEntry>& list);
// Reads a key's stored access list; *hasList is false when it has none.
KV_EXPORT LONG RegistryGetAccessList(HKEY root, const char* subKey, bool* hasList,
                                     std::vector<RegistryAccessEntry>* list);
// The user name the access lists are checked for.
KV_EXPORT std::string RegistryUserName();
// The database file of the current root.
KV_EXPORT std::string RegistryDatabasePath();
// A failure of the registry database (an error a registry call returned:
// ERROR_BADDB, ERROR_DISK_FULL, ERROR_WRITE_PROTECT ...) in words that name
// the database and say what to do.
KV_EXPORT std::string RegistryFailureWords(LONG error);
// True for the errors that are the database's own rather than the caller's
// (a damaged database, a full disk, a file system that takes no writes).
inline bool IsRegistryFailure(LONG error) {
  return error == ERROR_BADDB || error == ERROR_DISK_FULL || error == ERROR_WRITE_PROTECT || error == ERROR_BUSY;
}

}  // namespace kv
