// Internals of the registry shared by its sources: the process's state and
// key handles, the user and the access checks (access.cpp), the kept
// statements, the keys and the connection over the database (database.cpp),
// and the operations the Windows functions call (operations.cpp).
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/kvregistry.h"
#include "platform/registry/kvregistry_control.h"

namespace kv::reg {

// Thrown inside an operation; turned into the operation's error code.
struct Failure {
  LONG code;
};

using AccessList = std::optional<std::vector<RegistryAccessEntry>>;

struct Handle {
  int64_t key = 0;
  DWORD granted = 0;
};

struct State {
  std::mutex mutex;
  sqlite3* db = nullptr;
  std::string path;
  pid_t pid = 0;
  int64_t classesKey = 0;  // HKLM\SOFTWARE\Classes
  int64_t userKey = 0;     // HKU\<user>
  std::map<uintptr_t, Handle> handles;
  uintptr_t nextHandle = 0x1000;
};

State& TheState();

// --- the user and the access lists (access.cpp) ------------------------------

struct Identity {
  std::string user;
  std::vector<std::string> groups;
};

const Identity& Me();
DWORD MapGeneric(DWORD rights);
DWORD Check(const AccessList& list, REGSAM desired);
std::string PackList(const std::vector<RegistryAccessEntry>& list);
std::vector<RegistryAccessEntry> UnpackList(const unsigned char* p, size_t n);
std::optional<std::vector<RegistryAccessEntry>> ListOf(const SECURITY_ATTRIBUTES* sa);

// --- statements (database.cpp) -----------------------------------------------

// Prepared statements are kept for the connection, one per statement text
// (the texts are literals, known by their address), and reused: preparing
// costs more than running the short statements of the registry. Used only
// under the state's mutex.
struct CachedStmt {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  bool inUse = false;
};

std::map<const char*, CachedStmt>& StatementCache();
// The error of a failed SQLite call (`otherwise` for one that is not the
// database's own).
LONG ErrorOf(int rc, LONG otherwise);

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    auto& cache = StatementCache();
    auto it = cache.find(sql);
    if (it != cache.end() && it->second.db == db && !it->second.inUse) {
      entry_ = &it->second;
      stmt_ = entry_->stmt;
      entry_->inUse = true;
      return;
    }
    // A statement already running (a nested use) gets a copy of its own.
    const bool keep = it == cache.end();
    const int rc = sqlite3_prepare_v3(db, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      throw Failure{ErrorOf(rc, ERROR_BADDB)};
    }
    if (keep) {
      entry_ = &cache.emplace(sql, CachedStmt{db, stmt_, true}).first->second;
    }
  }
  ~Stmt() {
    if (entry_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      entry_->inUse = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, int64_t v) { return Check(sqlite3_bind_int64(stmt_, i, v)); }
  Stmt& Bind(int i, const std::string& v) {
    return Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Stmt& BindBlob(int i, const std::string& v) {
    return Check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Stmt& BindNull(int i) { return Check(sqlite3_bind_null(stmt_, i)); }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Failure{ErrorOf(rc, ERROR_CANTWRITE)};
  }
  void Run() { Step(); }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  Stmt& Check(int rc) {
    if (rc != SQLITE_OK) throw Failure{ERROR_BADDB};
    return *this;
  }
  sqlite3_stmt* stmt_ = nullptr;
  CachedStmt* entry_ = nullptr;
};

void Exec(sqlite3* db, const char* sql);

// --- keys (database.cpp) -----------------------------------------------------

std::optional<int64_t> FindChild(sqlite3* db, int64_t parent, const std::string& name);
int64_t AddChild(sqlite3* db, int64_t parent, const std::string& name, const std::string& cls,
                 const std::optional<std::string>& acl);
std::optional<std::string> RawList(sqlite3* db, int64_t key);
AccessList ListOfKey(sqlite3* db, int64_t key);
void Touch(sqlite3* db, int64_t key);
std::vector<std::string> Split(const char* path);

// --- the connection and the handles (database.cpp) ---------------------------

int64_t EnsurePath(sqlite3* db, int64_t from, const std::vector<std::string>& parts);
// The connection of this process on the current root's database, opened
// or reopened as needed; called under the state's mutex.
sqlite3* Open(State& s);
Handle Resolve(State& s, sqlite3* db, HKEY hKey);
Handle Need(State& s, sqlite3* db, HKEY hKey, DWORD right);
HKEY NewHandle(State& s, int64_t key, DWORD granted);
int64_t Walk(sqlite3* db, int64_t from, const char* subKey);
bool IsRootKey(const State& s, int64_t key);

// --- operations (operations.cpp; strings are UTF-8 / ANSI bytes) -------------

LONG OpenKey(HKEY hKey, const char* subKey, REGSAM desired, HKEY* result);
LONG CreateKey(HKEY hKey, const char* subKey, const char* cls, REGSAM desired, const SECURITY_ATTRIBUTES* sa,
               HKEY* result, DWORD* disposition);
LONG CloseKey(HKEY hKey);
LONG QueryValue(HKEY hKey, const char* name, DWORD* type, std::string* data);
LONG SetValue(HKEY hKey, const char* name, DWORD type, const std::string& data);
LONG DeleteValue(HKEY hKey, const char* name);
LONG DeleteKey(HKEY hKey, const char* subKey);
LONG EnumKey(HKEY hKey, DWORD index, std::string* name, std::string* cls, int64_t* written);
LONG EnumValue(HKEY hKey, DWORD index, std::string* name, DWORD* type, std::string* data);

struct KeyInfo {
  std::string cls;
  DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
  DWORD securitySize = 0;
  int64_t written = 0;
};

LONG QueryInfo(HKEY hKey, KeyInfo* info);
// Hands a key's access list to `edit` (making the key and the keys above
// it first when `create`) and stores what `edit` left when `store`.
LONG WithAccessList(HKEY root, const char* subKey, bool create,
                    const std::function<void(AccessList&)>& edit, bool store);

}  // namespace kv::reg
