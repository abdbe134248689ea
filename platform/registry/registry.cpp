// The registry on SQLite: one connection per process, opened on the database
// of the current root and reopened when the root changes. Every operation is
// one transaction (writes take the write lock at once); a busy timeout lets
// several processes share the file.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "platform/files/kvpath.h"
#include "platform/registry/kvregistry.h"
#include "platform/registry/kvregistry_control.h"

namespace kv::reg {
namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr int64_t kMachineKey = 1;  // HKEY_LOCAL_MACHINE
constexpr int64_t kUsersKey = 2;    // HKEY_USERS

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

State& TheState() {
  static State* state = new State;  // never destroyed: used until exit
  return *state;
}

// --- the user and the access lists ------------------------------------------

struct Identity {
  std::string user;
  std::vector<std::string> groups;
};

const Identity& Me() {
  static const Identity identity = [] {
    Identity id;
    std::vector<char> buf(16384);
    struct passwd pw, *pwr = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &pwr) == 0 && pwr) {
      id.user = pwr->pw_name;
    } else {
      id.user = "uid" + std::to_string(::getuid());
    }
    gid_t gids[256];
    int n = ::getgroups(256, gids);
    for (int i = -1; i < n; ++i) {
      gid_t g = i < 0 ? ::getgid() : gids[i];
      struct group gr, *grr = nullptr;
      if (::getgrgid_r(g, &gr, buf.data(), buf.size(), &grr) == 0 && grr) id.groups.push_back(grr->gr_name);
    }
    return id;
  }();
  return identity;
}

bool NamesMe(const std::string& trustee) {
  if (kv::EqualsNoCase(trustee, "Everyone") || kv::EqualsNoCase(trustee, Me().user)) return true;
  for (const std::string& g : Me().groups) {
    if (kv::EqualsNoCase(trustee, g)) return true;
  }
  return false;
}

DWORD MapGeneric(DWORD rights) {
  DWORD out = rights & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (rights & GENERIC_READ) out |= KEY_READ;
  if (rights & GENERIC_WRITE) out |= KEY_WRITE;
  if (rights & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  if (rights & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out;
}

// The access a list grants for a request, or a failure.
DWORD Check(const AccessList& list, REGSAM desired) {
  const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
  const DWORD want = MapGeneric(desired) & ~static_cast<DWORD>(MAXIMUM_ALLOWED);
  if (!list) return maximum ? static_cast<DWORD>(KEY_ALL_ACCESS) : want;
  DWORD granted = 0, denied = 0;
  for (const RegistryAccessEntry& e : *list) {
    if (!NamesMe(e.trustee)) continue;
    DWORD rights = MapGeneric(e.rights);
    if (e.kind == KV_ACCESS_DENIED) {
      if (!maximum && (rights & want & ~granted)) throw Failure{ERROR_ACCESS_DENIED};
      denied |= rights & ~granted;
    } else {
      granted |= rights & ~denied;
    }
    if (!maximum && (granted & want) == want) break;
  }
  if ((granted & want) != want) throw Failure{ERROR_ACCESS_DENIED};
  if (maximum) {
    if (granted == 0) throw Failure{ERROR_ACCESS_DENIED};
    return granted;
  }
  return want;
}

std::string PackList(const std::vector<RegistryAccessEntry>& list) {
  std::string out;
  auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  };
  for (const RegistryAccessEntry& e : list) {
    put32(e.kind);
    put32(e.rights);
    put32(static_cast<uint32_t>(e.trustee.size()));
    out += e.trustee;
  }
  return out;
}

std::vector<RegistryAccessEntry> UnpackList(const unsigned char* p, size_t n) {
  std::vector<RegistryAccessEntry> out;
  auto get32 = [&](size_t at) {
    return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
           (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
  };
  size_t at = 0;
  while (at + 12 <= n) {
    RegistryAccessEntry e;
    e.kind = get32(at);
    e.rights = get32(at + 4);
    size_t len = get32(at + 8);
    at += 12;
    if (len > n - at) throw Failure{ERROR_BADDB};
    e.trustee.assign(reinterpret_cast<const char*>(p + at), len);
    at += len;
    out.push_back(std::move(e));
  }
  return out;
}

// The access list of a security-attributes argument (null: none given).
std::optional<std::vector<RegistryAccessEntry>> ListOf(const SECURITY_ATTRIBUTES* sa) {
  if (!sa || !sa->lpSecurityDescriptor) return std::nullopt;
  const auto* sd = static_cast<const KV_SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  if (sd->revision != KV_SECURITY_REVISION || (sd->count && !sd->list)) throw Failure{ERROR_INVALID_PARAMETER};
  std::vector<RegistryAccessEntry> list;
  for (DWORD i = 0; i < sd->count; ++i) {
    const KV_ACCESS_ENTRY& e = sd->list[i];
    if (!e.trustee || (e.kind != KV_ACCESS_ALLOWED && e.kind != KV_ACCESS_DENIED)) throw Failure{ERROR_INVALID_PARAMETER};
    list.push_back({e.kind, e.rights, e.trustee});
  }
  return list;
}

// --- statements -------------------------------------------------------------

// Prepared statements are kept for the connection, one per statement text
// (the texts are literals, known by their address), and reused: preparing
// costs more than running the short statements of the registry. Used only
// under the state's mutex.
struct CachedStmt {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  bool inUse = false;
};

std::map<const char*, CachedStmt>& StatementCache() {
  static auto* cache = new std::map<const char*, CachedStmt>;  // never destroyed: used until exit
  return *cache;
}

// Forgets the kept statements; they are finalized unless the connection
// belongs to another process (after a fork).
void DropStatements(bool finalize) {
  for (auto& entry : StatementCache())
    if (finalize) sqlite3_finalize(entry.second.stmt);
  StatementCache().clear();
}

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

void Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw Failure{ErrorOf(rc, ERROR_BADDB)};
}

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

bool KeyExists(sqlite3* db, int64_t key) {
  Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
  s.Bind(1, key);
  return s.Step();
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

void Close(State& s, bool forked) {
  // After a fork the parent's connection belongs to the parent: it is left
  // alone, not closed.
  DropStatements(!forked);
  if (s.db && !forked) sqlite3_close_v2(s.db);
  s.db = nullptr;
}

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

// Runs one operation as one transaction under the process's lock.
template <typename Body>
LONG Run(bool write, Body body) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  try {
    sqlite3* db = Open(s);
    Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      LONG rc = body(s, db);
      Exec(db, rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA ? "COMMIT" : "ROLLBACK");
      return rc;
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const Failure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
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

}  // namespace

// --- operations (strings are UTF-8 / ANSI bytes) ------------------------------

LONG OpenKey(HKEY hKey, const char* subKey, REGSAM desired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle parent = Resolve(s, db, hKey);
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
    for (; i < parts.size(); ++i) {
      std::optional<int64_t> child = FindChild(db, key, parts[i]);
      if (!child) break;
      key = *child;
    }
    if (i == parts.size()) {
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
      if (!(parent.granted & KEY_CREATE_SUB_KEY)) throw Failure{ERROR_ACCESS_DENIED};
    } else {
      Check(ListOfKey(db, key), KEY_CREATE_SUB_KEY);
    }
    Touch(db, key);
    for (; i < parts.size(); ++i) {
      std::optional<std::string> list = RawList(db, key);
      const bool last = i + 1 == parts.size();
      if (last && given) list = PackList(*given);
      key = AddChild(db, key, parts[i], last && cls ? cls : "", list);
    }
    DWORD granted = MapGeneric(desired) & ~static_cast<DWORD>(MAXIMUM_ALLOWED);
    if (desired & MAXIMUM_ALLOWED) granted = KEY_ALL_ACCESS;
    *result = NewHandle(s, key, granted);
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  });
}

LONG CloseKey(HKEY hKey) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hKey));
  if (value >= 0x80000000u && value <= 0x80000003u) return ERROR_SUCCESS;
  return s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG QueryValue(HKEY hKey, const char* name, DWORD* type, std::string* data) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_QUERY_VALUE);
    Stmt q(db, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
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
    if (IsRootKey(s, key)) return ERROR_ACCESS_DENIED;
    Check(ListOfKey(db, key), DELETE);
    Stmt children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    children.Bind(1, key);
    if (children.Step()) return ERROR_ACCESS_DENIED;
    Stmt vals(db, "DELETE FROM vals WHERE key = ?1");
    vals.Bind(1, key);
    vals.Run();
    Stmt del(db, "DELETE FROM keys WHERE id = ?1");
    del.Bind(1, key);
    del.Run();
    return ERROR_SUCCESS;
  });
}

LONG EnumKey(HKEY hKey, DWORD index, std::string* name, std::string* cls, int64_t* written) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_ENUMERATE_SUB_KEYS);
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

struct KeyInfo {
  std::string cls;
  DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
  DWORD securitySize = 0;
  int64_t written = 0;
};

LONG QueryInfo(HKEY hKey, KeyInfo* info) {
  return Run(false, [&](State& s, sqlite3* db) -> LONG {
    Handle h = Need(s, db, hKey, KEY_QUERY_VALUE);
    Stmt k(db, "SELECT class, written, length(acl) FROM keys WHERE id = ?1");
    k.Bind(1, h.key);
    if (!k.Step()) return ERROR_KEY_DELETED;
    info->cls = k.Text(0);
    info->written = k.Int(1);
    info->securitySize = static_cast<DWORD>(k.Int(2));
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
    int64_t key = create ? EnsurePath(db, parent.key, Split(subKey)) : Walk(db, parent.key, subKey);
    AccessList list = ListOfKey(db, key);
    edit(list);
    if (store) {
      Stmt q(db, "UPDATE keys SET acl = ?2 WHERE id = ?1");
      q.Bind(1, key);
      if (list) q.BindBlob(2, PackList(*list)); else q.BindNull(2);
      q.Run();
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace kv::reg

// --- the Windows functions ------------------------------------------------------

namespace {

using kv::reg::KeyInfo;

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string Narrow(const WCHAR* s) { return kv::WideToUtf8(s); }

// Wide string data as stored (UTF-8), and back.
std::string StoredFromWide(const BYTE* data, DWORD size) {
  std::u16string units(size / 2, u'\0');
  if (size >= 2) std::memcpy(units.data(), data, units.size() * 2);
  return kv::WideToUtf8(std::u16string_view(units.data(), units.size()));
}
std::string WideFromStored(const std::string& stored) {
  std::u16string units = kv::Utf8ToWide(stored);
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// Copies value data out the way RegQueryValueEx does.
LONG CopyData(const std::string& data, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpcbData) return ERROR_SUCCESS;
  const DWORD need = static_cast<DWORD>(data.size());
  if (!lpData) {
    *lpcbData = need;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(lpData, data.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer of *cch characters (with its terminator);
// *cch becomes its length. 234 when it does not fit.
template <typename Char>
LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *cch) {
    if (*cch) buffer[0] = 0;
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void ToFileTime(int64_t unixSeconds, PFILETIME ft) {
  if (!ft) return;
  uint64_t t = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace

KVAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return kv::reg::OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

KVAPI LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return kv::reg::OpenKey(hKey, lpSubKey ? Narrow(lpSubKey).c_str() : nullptr, samDesired, phkResult);
}

KVAPI LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return kv::reg::OpenKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

KVAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  return kv::reg::CreateKey(hKey, lpSubKey, lpClass, samDesired, lpSecurityAttributes, phkResult, lpdwDisposition);
}

KVAPI LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::string cls = lpClass ? Narrow(lpClass) : std::string();
  return kv::reg::CreateKey(hKey, Narrow(lpSubKey).c_str(), lpClass ? cls.c_str() : nullptr, samDesired,
                            lpSecurityAttributes, phkResult, lpdwDisposition);
}

KVAPI LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return kv::reg::CreateKey(hKey, lpSubKey ? lpSubKey : "", nullptr, MAXIMUM_ALLOWED, nullptr, phkResult, nullptr);
}

KVAPI LSTATUS WINAPI RegCloseKey(HKEY hKey) { return kv::reg::CloseKey(hKey); }

KVAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  std::string data;
  LONG rc = kv::reg::QueryValue(hKey, lpValueName, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  return CopyData(data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  std::string data;
  LONG rc = kv::reg::QueryValue(hKey, lpValueName ? Narrow(lpValueName).c_str() : nullptr, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  return CopyData(IsStringType(type) ? WideFromStored(data) : data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  return kv::reg::SetValue(hKey, lpValueName, dwType, data);
}

KVAPI LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string data = !lpData ? std::string()
                     : IsStringType(dwType) ? StoredFromWide(lpData, cbData)
                                            : std::string(reinterpret_cast<const char*>(lpData), cbData);
  return kv::reg::SetValue(hKey, lpValueName ? Narrow(lpValueName).c_str() : nullptr, dwType, data);
}

KVAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return kv::reg::DeleteValue(hKey, lpValueName); }

KVAPI LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return kv::reg::DeleteValue(hKey, lpValueName ? Narrow(lpValueName).c_str() : nullptr);
}

KVAPI LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return kv::reg::DeleteKey(hKey, lpSubKey); }

KVAPI LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return kv::reg::DeleteKey(hKey, Narrow(lpSubKey).c_str());
}

KVAPI LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::string name, cls;
  int64_t written = 0;
  LONG rc = kv::reg::EnumKey(hKey, dwIndex, &name, &cls, &written);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(name, lpName, lpcchName);
  if (rc == ERROR_SUCCESS && lpClass) rc = CopyName(cls, lpClass, lpcchClass);
  ToFileTime(written, lpftLastWriteTime);
  return rc;
}

KVAPI LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::string name, cls;
  int64_t written = 0;
  LONG rc = kv::reg::EnumKey(hKey, dwIndex, &name, &cls, &written);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(kv::Utf8ToWide(name), lpName, lpcchName);
  if (rc == ERROR_SUCCESS && lpClass) rc = CopyName(kv::Utf8ToWide(cls), lpClass, lpcchClass);
  ToFileTime(written, lpftLastWriteTime);
  return rc;
}

KVAPI LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::string name, data;
  DWORD type = 0;
  LONG rc = kv::reg::EnumValue(hKey, dwIndex, &name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(name, lpValueName, lpcchValueName);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  return CopyData(data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::string name, data;
  DWORD type = 0;
  LONG rc = kv::reg::EnumValue(hKey, dwIndex, &name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(kv::Utf8ToWide(name), lpValueName, lpcchValueName);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  return CopyData(IsStringType(type) ? WideFromStored(data) : data, lpData, lpcbData);
}

KVAPI LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  KeyInfo info;
  LONG rc = kv::reg::QueryInfo(hKey, &info);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass) {
    rc = CopyName(info.cls, lpClass, lpcchClass);
    if (rc != ERROR_SUCCESS) return rc;
  } else if (lpcchClass) {
    *lpcchClass = static_cast<DWORD>(info.cls.size());
  }
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassLen;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = info.securitySize;
  ToFileTime(info.written, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

namespace kv {

LONG RegistryDenyAccess(HKEY root, const char* subKey, DWORD rights) {
  return reg::WithAccessList(
      root, subKey, true,
      [&](reg::AccessList& list) {
        std::vector<RegistryAccessEntry> entries = list ? *list : std::vector<RegistryAccessEntry>{};
        // Without a list everything was allowed; keep that for the other rights.
        if (!list) entries.push_back({KV_ACCESS_ALLOWED, KEY_ALL_ACCESS, "Everyone"});
        entries.insert(entries.begin(), {KV_ACCESS_DENIED, rights, RegistryUserName()});
        list = entries;
      },
      true);
}

LONG RegistrySetAccessList(HKEY root, const char* subKey, bool hasList, const std::vector<RegistryAccessEntry>& list) {
  return reg::WithAccessList(
      root, subKey, true,
      [&](reg::AccessList& stored) {
        if (hasList) stored = list; else stored.reset();
      },
      true);
}

LONG RegistryGetAccessList(HKEY root, const char* subKey, bool* hasList, std::vector<RegistryAccessEntry>* list) {
  if (!hasList || !list) return ERROR_INVALID_PARAMETER;
  return reg::WithAccessList(
      root, subKey, false,
      [&](reg::AccessList& stored) {
        *hasList = stored.has_value();
        *list = stored ? *stored : std::vector<RegistryAccessEntry>{};
      },
      false);
}

std::string RegistryUserName() { return reg::Me().user; }

std::string RegistryDatabasePath() { return RootPath() + "/registry.db"; }

std::string RegistryFailureWords(LONG error) {
  const std::string db = "the registry database " + RegistryDatabasePath();
  switch (error) {
    case ERROR_BADDB:
      return db + " is damaged: move it aside, with its -wal and -shm files, and run again (the printer is then "
                  "installed afresh; the root's printers, their settings and waiting jobs are forgotten)";
    case ERROR_DISK_FULL:
      return "the disk is full: " + db + " cannot take the change";
    case ERROR_WRITE_PROTECT:
      return db + " cannot be written: its file system is read-only";
    case ERROR_ACCESS_DENIED:
      return db + " may not be written by this user";
    case ERROR_BUSY:
      return db + " stays busy (another program holds it)";
    case ERROR_OUTOFMEMORY:
      return "out of memory while " + db + " was used";
    default:
      return db + " failed (error " + std::to_string(error) + ")";
  }
}

}  // namespace kv
