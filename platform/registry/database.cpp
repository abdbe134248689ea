// The registry on SQLite: one connection per process, opened on the database
// of the current root and reopened when the root changes. Every operation is
// one transaction (writes take the write lock at once); a busy timeout lets
// several processes share the file.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/registry/registry_internal.h"

namespace kv::reg {
namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr int64_t kMachineKey = 1;  // HKEY_LOCAL_MACHINE
constexpr int64_t kUsersKey = 2;    // HKEY_USERS

}  // namespace

State& TheState() {
  static State* state = new State;  // never destroyed: used until exit
  return *state;
}

// --- statements -------------------------------------------------------------

std::map<const char*, CachedStmt>& StatementCache() {
  static auto* cache = new std::map<const char*, CachedStmt>;  // never destroyed: used until exit
  return *cache;
}

namespace {

// Forgets the kept statements; they are finalized unless the connection
// belongs to another process (after a fork).
void DropStatements(bool finalize) {
  for (auto& entry : StatementCache())
    if (finalize) sqlite3_finalize(entry.second.stmt);
  StatementCache().clear();
}

}  // namespace

// The error of a failed SQLite call: a database that another connection
// keeps busy or locked beyond the waits (a reader can also give up on a
// log that keeps changing under it) is busy, for a caller that may ask
// again; a disk without room for the change is full; a file that is not a
// sound database is damaged; anything else is `otherwise`.
LONG ErrorOf(int rc, LONG otherwise) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL: return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_READONLY: return ERROR_WRITE_PROTECT;
    default: return otherwise;
  }
}

void Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw Failure{ErrorOf(rc, ERROR_BADDB)};
}

namespace {

// The error of a database file that cannot be opened: what the file system
// says, and a damaged database for anything else.
LONG ErrorOfErrno(int e) {
  switch (e) {
    case EROFS: return ERROR_WRITE_PROTECT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    default: return ERROR_BADDB;
  }
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

bool KeyExists(sqlite3* db, int64_t key) {
  Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
  s.Bind(1, key);
  return s.Step();
}

}  // namespace

std::optional<int64_t> FindChild(sqlite3* db, int64_t parent, const std::string& name) {
  Stmt s(db, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2");
  s.Bind(1, parent).Bind(2, name);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

int64_t AddChild(sqlite3* db, int64_t parent, const std::string& name, const std::string& cls,
                 const std::optional<std::string>& acl) {
  Stmt s(db, "INSERT INTO keys(parent, name, class, acl, written) VALUES(?1, ?2, ?3, ?4, ?5)");
  s.Bind(1, parent).Bind(2, name).Bind(3, cls).Bind(5, Now());
  if (acl) s.BindBlob(4, *acl); else s.BindNull(4);
  s.Run();
  return sqlite3_last_insert_rowid(db);
}

std::optional<std::string> RawList(sqlite3* db, int64_t key) {
  Stmt s(db, "SELECT acl FROM keys WHERE id = ?1");
  s.Bind(1, key);
  if (!s.Step()) throw Failure{ERROR_KEY_DELETED};
  if (s.IsNull(0)) return std::nullopt;
  return s.Text(0);
}

AccessList ListOfKey(sqlite3* db, int64_t key) {
  std::optional<std::string> raw = RawList(db, key);
  if (!raw) return std::nullopt;
  return UnpackList(reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
}

void Touch(sqlite3* db, int64_t key) {
  Stmt s(db, "UPDATE keys SET written = ?2 WHERE id = ?1");
  s.Bind(1, key).Bind(2, Now());
  s.Run();
}

// Key path components; empty components (doubled or trailing backslashes)
// are skipped.
std::vector<std::string> Split(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path ? path : ""; ; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!part.empty()) {
        if (part.size() > 255) throw Failure{ERROR_INVALID_PARAMETER};
        parts.push_back(part);
      }
      part.clear();
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  return parts;
}

// --- the connection -----------------------------------------------------------

namespace {

void Close(State& s, bool forked) {
  // After a fork the parent's connection belongs to the parent: it is left
  // alone, not closed.
  DropStatements(!forked);
  if (s.db && !forked) sqlite3_close_v2(s.db);
  s.db = nullptr;
}

}  // namespace

int64_t EnsurePath(sqlite3* db, int64_t from, const std::vector<std::string>& parts) {
  int64_t key = from;
  for (const std::string& part : parts) {
    std::optional<int64_t> child = FindChild(db, key, part);
    key = child ? *child : AddChild(db, key, part, "", std::nullopt);
  }
  return key;
}

sqlite3* Open(State& s) {
  std::string path = kv::RootPath() + "/registry.db";
  if (s.db && s.pid != ::getpid()) Close(s, true);
  if (s.db && s.path != path) {
    Close(s, false);
    s.handles.clear();  // handles of another root's keys
  }
  if (s.db) return s.db;

  // The database is private to the user that runs the system.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Failure{ErrorOfErrno(errno)};
  ::close(fd);
  sqlite3* db = nullptr;
  if (const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw Failure{ErrorOf(rc, ERROR_BADDB)};
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  try {
    // Switching a fresh database to WAL needs a moment of exclusive access;
    // processes that open it at the same time take turns.
    for (int attempt = 0;; ++attempt) {
      int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) break;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= 200) throw Failure{ErrorOf(rc, ERROR_BADDB)};
      ::usleep(10000);
    }
    Exec(db, "PRAGMA synchronous=NORMAL");
    Exec(db, "BEGIN IMMEDIATE");
    try {
      Exec(db,
           "CREATE TABLE IF NOT EXISTS keys("
           " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
           " class TEXT NOT NULL DEFAULT '', acl BLOB, written INTEGER NOT NULL DEFAULT 0,"
           " UNIQUE(parent, name));"
           "CREATE TABLE IF NOT EXISTS vals("
           " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
           " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name));"
           "INSERT OR IGNORE INTO keys(id, parent, name) VALUES(1, 0, 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_USERS');");
      s.classesKey = EnsurePath(db, kMachineKey, {"SOFTWARE", "Classes"});
      s.userKey = EnsurePath(db, kUsersKey, {Me().user});
      Exec(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (...) {
    DropStatements(true);
    sqlite3_close_v2(db);
    throw;
  }
  s.db = db;
  s.path = path;
  s.pid = ::getpid();
  return db;
}

// The key and granted access of a handle (predefined keys grant everything).
Handle Resolve(State& s, sqlite3* db, HKEY hKey) {
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hKey));
  if ((reinterpret_cast<uintptr_t>(hKey) >> 32) == 0xFFFFFFFFu || reinterpret_cast<uintptr_t>(hKey) == value) {
    switch (value) {
      case 0x80000000u: return {s.classesKey, KEY_ALL_ACCESS};
      case 0x80000001u: return {s.userKey, KEY_ALL_ACCESS};
      case 0x80000002u: return {kMachineKey, KEY_ALL_ACCESS};
      case 0x80000003u: return {kUsersKey, KEY_ALL_ACCESS};
      default: break;
    }
  }
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(hKey));
  if (it == s.handles.end()) throw Failure{ERROR_INVALID_HANDLE};
  if (!KeyExists(db, it->second.key)) throw Failure{ERROR_KEY_DELETED};
  return it->second;
}

Handle Need(State& s, sqlite3* db, HKEY hKey, DWORD right) {
  Handle h = Resolve(s, db, hKey);
  if ((h.granted & right) != right) throw Failure{ERROR_ACCESS_DENIED};
  return h;
}

HKEY NewHandle(State& s, int64_t key, DWORD granted) {
  uintptr_t value = s.nextHandle;
  s.nextHandle += 4;
  s.handles[value] = {key, granted};
  return reinterpret_cast<HKEY>(value);
}

// The key at a path below a key, or a failure (2 when missing).
int64_t Walk(sqlite3* db, int64_t from, const char* subKey) {
  int64_t key = from;
  for (const std::string& part : Split(subKey)) {
    std::optional<int64_t> child = FindChild(db, key, part);
    if (!child) throw Failure{ERROR_FILE_NOT_FOUND};
    key = *child;
  }
  return key;
}

bool IsRootKey(const State& s, int64_t key) {
  return key == kMachineKey || key == kUsersKey || key == s.classesKey || key == s.userKey;
}

}  // namespace kv::reg
