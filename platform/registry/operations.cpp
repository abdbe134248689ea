// The registry's operations on keys and values, each one transaction on
// the connection under the process's lock; names and string data are
// UTF-8 (or ANSI) bytes, as the A functions give them.
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_internal.h"

namespace kv::reg {
namespace {

// Runs one operation as one transaction under the process's lock.
template <typename Body>
LONG Run(bool write, Body body) {
  State& s = TheState();
  // The lock covers the whole operation, because the connection, the kept statements and the
  // handle table are shared by the process's threads. The mutex is not recursive: a body must not
  // call another operation.
  std::lock_guard<std::mutex> lock(s.mutex);
  try {
    // Must come before BEGIN: when it has to connect, Open runs a transaction of its own, and
    // SQLite does not nest BEGIN.
    sqlite3* db = Open(s);
    Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      LONG rc = body(s, db);
      // A body that returns an error instead of throwing is undone too. A COMMIT that fails throws
      // and reaches the rollback below.
      Exec(db, rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA ? "COMMIT" : "ROLLBACK");
      return rc;
    } catch (...) {
      // Called directly with its result ignored: Exec could throw a new Failure here and the first
      // error would be lost.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const Failure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace

// --- operations (strings are UTF-8 / ANSI bytes) ------------------------------

LONG OpenKey(HKEY hKey, const char* subKey, REGSAM desired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle parent = Resolve(s, db, hKey);
    // A null or empty path gives the key of hKey itself. Only the last key's access list is
    // checked, not those passed on the way.
    int64_t key = Walk(db, parent.key, subKey);
    DWORD granted = Check(ListOfKey(db, key), desired);
    *result = NewHandle(s, key, granted);
    return ERROR_SUCCESS;
  });
}

LONG CreateKey(HKEY hKey, const char* subKey, const char* cls, REGSAM desired, const SECURITY_ATTRIBUTES* sa,
               HKEY* result, DWORD* disposition) {
  if (!result || !subKey) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Run(true, [&](State& s, sqlite3* db) -> LONG {
    Handle parent = Resolve(s, db, hKey);
    std::optional<std::vector<RegistryAccessEntry>> given = ListOf(sa);
    std::vector<std::string> parts = Split(subKey);
    int64_t key = parent.key;
    size_t i = 0;
    // Stops at the first missing part, leaving its index in i and the deepest existing key in key.
    // For `A\B\C` with only A present, i is 1 and key is A.
    for (; i < parts.size(); ++i) {
      std::optional<int64_t> child = FindChild(db, key, parts[i]);
      if (!child) break;
      key = *child;
    }
    if (i == parts.size()) {
      // An existing key is only opened: cls and the given access list do not change it.
      DWORD granted = Check(ListOfKey(db, key), desired);
      *result = NewHandle(s, key, granted);
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
    // New keys: the handle (when the first new key goes right below it) or
    // the existing key above must allow creating subkeys. Each new key takes
    // its parent's access list; the last one takes the given list. Its
    // creator is granted the access it asked for.
    if (key == parent.key) {
      // A handle's rights were fixed when it was made, so the stored list is not read again here.
      // A key reached by walking has no handle, and its list decides.
      if (!(parent.granted & KEY_CREATE_SUB_KEY)) throw Failure{ERROR_ACCESS_DENIED};
    } else {
      Check(ListOfKey(db, key), KEY_CREATE_SUB_KEY);
    }
    Touch(db, key);
    for (; i < parts.size(); ++i) {
      // Since key moves down each turn, lists pass from link to link. In the `A\B\C` case B gets
      // A's list and an empty class; C gets cls and the given list, or B's list when none was
      // given.
      std::optional<std::string> list = RawList(db, key);
      const bool last = i + 1 == parts.size();
      if (last && given) list = PackList(*given);
      key = AddChild(db, key, parts[i], last && cls ? cls : "", list);
    }
    // The request is not held against the new key's own list, which counts from the next open on.
    // MAXIMUM_ALLOWED is a way of asking, not a right, so its bit is never kept in the handle.
    DWORD granted = MapGeneric(desired) & ~static_cast<DWORD>(MAXIMUM_ALLOWED);
    if (desired & MAXIMUM_ALLOWED) granted = KEY_ALL_ACCESS;
    *result = NewHandle(s, key, granted);
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  });
}

// Touches only the handle table, so it skips Run and needs no database.
LONG CloseKey(HKEY hKey) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hKey));
  // Predefined keys have no table entry, so closing them changes nothing. The cut to 32 bits also
  // matches their sign-extended form: 0xFFFFFFFF80000002 becomes 0x80000002.
  if (value >= 0x80000000u && value <= 0x80000003u) return ERROR_SUCCESS;
  return s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG QueryValue(HKEY hKey, const char* name, DWORD* type, std::string* data) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_QUERY_VALUE);
    Stmt q(db, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
    // A null name and an empty one mean the same, unnamed value.
    q.Bind(1, h.key).Bind(2, std::string(name ? name : ""));
    if (!q.Step()) return ERROR_FILE_NOT_FOUND;
    *type = static_cast<DWORD>(q.Int(0));
    *data = q.Text(1);
    return ERROR_SUCCESS;
  });
}

LONG SetValue(HKEY hKey, const char* name, DWORD type, const std::string& data) {
  return Run(true, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_SET_VALUE);
    // Updating in place keeps the row's id, and with it the value's position in EnumValue, as well
    // as the first spelling of its name. Replacing the row would move the value to the end.
    Stmt q(db,
           "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
           " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    q.Bind(1, h.key).Bind(2, std::string(name ? name : "")).Bind(3, type).BindBlob(4, data);
    q.Run();
    Touch(db, h.key);
    return ERROR_SUCCESS;
  });
}

LONG DeleteValue(HKEY hKey, const char* name) {
  return Run(true, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_SET_VALUE);
    Stmt q(db, "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    q.Bind(1, h.key).Bind(2, std::string(name ? name : ""));
    q.Run();
    // Has to be read before Touch, whose own UPDATE would overwrite the count.
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    Touch(db, h.key);
    return ERROR_SUCCESS;
  });
}

LONG DeleteKey(HKEY hKey, const char* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Run(true, [&](State& s, sqlite3* db) -> LONG {
    Handle parent = Resolve(s, db, hKey);
    int64_t key = Walk(db, parent.key, subKey);
    // State holds the ids of the user and classes keys, which would dangle after a deletion.
    // SOFTWARE is not in this test but is kept by the next one, as Classes lies below it.
    if (IsRootKey(s, key)) return ERROR_ACCESS_DENIED;
    Check(ListOfKey(db, key), DELETE);
    Stmt children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    children.Bind(1, key);
    if (children.Step()) return ERROR_ACCESS_DENIED;
    // The tables declare no foreign key, so the values must be removed by hand.
    Stmt vals(db, "DELETE FROM vals WHERE key = ?1");
    vals.Bind(1, key);
    vals.Run();
    // AUTOINCREMENT never gives this id out again, so a handle still open on the key gets
    // ERROR_KEY_DELETED instead of reaching a newer key.
    Stmt del(db, "DELETE FROM keys WHERE id = ?1");
    del.Bind(1, key);
    del.Run();
    return ERROR_SUCCESS;
  });
}

LONG EnumKey(HKEY hKey, DWORD index, std::string* name, std::string* cls, int64_t* written) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_ENUMERATE_SUB_KEYS);
    // Each call counts from the start in its own transaction, so keys added or deleted between
    // calls shift the indexes.
    Stmt q(db, "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
    q.Bind(1, h.key).Bind(2, static_cast<int64_t>(index));
    if (!q.Step()) return ERROR_NO_MORE_ITEMS;
    *name = q.Text(0);
    *cls = q.Text(1);
    *written = q.Int(2);
    return ERROR_SUCCESS;
  });
}

LONG EnumValue(HKEY hKey, DWORD index, std::string* name, DWORD* type, std::string* data) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_QUERY_VALUE);
    Stmt q(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    q.Bind(1, h.key).Bind(2, static_cast<int64_t>(index));
    if (!q.Step()) return ERROR_NO_MORE_ITEMS;
    *name = q.Text(0);
    *type = static_cast<DWORD>(q.Int(1));
    *data = q.Text(2);
    return ERROR_SUCCESS;
  });
}

LONG QueryInfo(HKEY hKey, KeyInfo* info) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_QUERY_VALUE);
    Stmt k(db, "SELECT class, written, length(acl) FROM keys WHERE id = ?1");
    k.Bind(1, h.key);
    if (!k.Step()) return ERROR_KEY_DELETED;
    info->cls = k.Text(0);
    info->written = k.Int(1);
    info->securitySize = static_cast<DWORD>(k.Int(2));
    // The casts make length count bytes instead of characters: `é` counts 2. Without rows max is
    // NULL, hence coalesce; an aggregate still yields one row, so Step is not tested.
    Stmt c(db, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0),"
               " coalesce(max(length(CAST(class AS BLOB))), 0) FROM keys WHERE parent = ?1");
    c.Bind(1, h.key);
    c.Step();
    info->subKeys = static_cast<DWORD>(c.Int(0));
    info->maxSubKeyLen = static_cast<DWORD>(c.Int(1));
    info->maxClassLen = static_cast<DWORD>(c.Int(2));
    Stmt v(db, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0),"
               " coalesce(max(length(data)), 0) FROM vals WHERE key = ?1");
    v.Bind(1, h.key);
    v.Step();
    info->values = static_cast<DWORD>(v.Int(0));
    info->maxValueNameLen = static_cast<DWORD>(v.Int(1));
    info->maxValueLen = static_cast<DWORD>(v.Int(2));
    return ERROR_SUCCESS;
  });
}

LONG WithAccessList(HKEY root, const char* subKey, bool create,
                    const std::function<void(AccessList&)>& edit, bool store) {
  return Run(store, [&](State& s, sqlite3* db) -> LONG {
    Handle parent = Resolve(s, db, root);
    // EnsurePath inserts keys, so create goes together with store, which makes Run take the write
    // lock. Keys made here start without a list.
    int64_t key = create ? EnsurePath(db, parent.key, Split(subKey)) : Walk(db, parent.key, subKey);
    AccessList list = ListOfKey(db, key);
    // Runs under the lock, so edit must not call a registry function.
    edit(list);
    if (store) {
      Stmt q(db, "UPDATE keys SET acl = ?2 WHERE id = ?1");
      q.Bind(1, key);
      // No list is stored as NULL, while an empty list is still packed and stored as a list.
      if (list) q.BindBlob(2, PackList(*list)); else q.BindNull(2);
      q.Run();
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace kv::reg
