// The bidirectional-status library stand-in: answers the device ID, the
// channel list and the status text from the script kvbidi.cfg of the root,
// with the size-query protocol, scripted failures, and a log of every call
// in kvbidi.log (see README.md).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "contracts/kvbidi.h"
#include "outside/common/rootlog.h"
#include "outside/common/script.h"
#include "platform/modules/kvmodules.h"

namespace {

// Answers the exported calls from a script held in one process-wide state. KBInitialize loads the
// script and fills a queue of forced results per entry; the channel, status and device ID calls
// take from their queue first, and do their work from a script value or its default when nothing
// is forced. Results leave through the log. The helpers touch the state without locking, so each
// exported function must take the mutex before using them; it is not recursive, so none may call
// another while holding it.
struct Library {
  std::mutex mutex;
  std::map<std::string, std::string> script;
  // Scripted answers of each entry, used up call by call.
  std::map<std::string, std::deque<std::string>> answers;
};

// Built on first use, so a call made before KBInitialize finds an empty script and no forced
// results.
Library& TheLibrary() {
  static Library l;
  return l;
}

std::string Value(const std::string& key, const std::string& fallback) {
  return kv::outside::ScriptValue(TheLibrary().script, key, fallback);
}

// The scripted answer of the next call of an entry: true with the number
// to answer, false when the call does its work.
bool Forced(const std::string& entry, LONG* result) {
  // Indexing adds an empty queue for an entry the script does not name, which then counts as
  // nothing forced.
  auto& queue = TheLibrary().answers[entry];
  if (queue.empty()) return false;
  std::string a = queue.front();
  // Removed before the test for ok, so an ok uses up its turn: with "ok,-4" the first call does
  // its work and the second returns -4.
  queue.pop_front();
  if (a == "ok") return false;
  *result = std::atoi(a.c_str());
  return true;
}

// Passes the result through, so that a caller can log and return in one expression; a line reads
// "KBCloseChannel 3 -> 0".
LONG Log(const std::string& line, LONG result) {
  kv::outside::LogCall("kvbidi.log", line + " -> " + std::to_string(result));
  return result;
}

// Shows the byte count the caller offers, not the address, which could differ from run to run.
std::string Buffer(LPVOID buffer, LPDWORD size) {
  return buffer ? std::to_string(size ? *size : 0) : std::string("null");
}

// Hands `bytes` out by the size query: a missing or short buffer gets the
// size and -4.
LONG Deliver(const std::vector<BYTE>& bytes, LPVOID buffer, LPDWORD size, LONG done) {
  if (!size) return -2;
  // Nothing is copied in part. The default status text takes 37 characters and a NUL, so a buffer
  // of 37 bytes stays untouched and *size becomes 38.
  if (!buffer || *size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    return KB_ERROR_SIZE;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return done;
}

// A text with its NUL.
std::vector<BYTE> Text(const std::string& s) { return std::vector<BYTE>(s.c_str(), s.c_str() + s.size() + 1); }

std::string Name(LPCSTR printer) { return printer ? printer : "null"; }

}  // namespace

extern "C" {

LONG WINAPI KBInitialize(void) {
  Library& l = TheLibrary();
  std::lock_guard<std::mutex> lock(l.mutex);
  // A repeated call starts over: the script is read again and forced results left from the
  // previous one are dropped.
  l.script = kv::outside::ReadScript("kvbidi.cfg");
  l.answers.clear();
  for (const auto& [key, value] : l.script) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The prefix has 8 characters, so "answers.KBGetStatus" fills the queue of KBGetStatus.
    if (key.rfind("answers.", 0) != 0) continue;
    std::deque<std::string>& queue = l.answers[key.substr(8)];
    size_t at = 0;
    while (at <= value.size()) {
      size_t comma = value.find(',', at);
      queue.push_back(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  // This entry and KBRelease consult no queue; their results come from the values init and
  // release. A failure scripted here still leaves the script loaded.
  return Log("KBInitialize", std::atoi(Value("init", "0").c_str()));
}

LONG WINAPI KBRelease(void) {
  std::lock_guard<std::mutex> lock(TheLibrary().mutex);
  return Log("KBRelease", std::atoi(Value("release", "0").c_str()));
}

LONG WINAPI KBGetAvailableChannel(DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size) {
  std::lock_guard<std::mutex> lock(TheLibrary().mutex);
  // Built before Deliver runs, since Deliver overwrites *size and the log must show what the
  // caller passed in.
  const std::string line = "KBGetAvailableChannel " + std::to_string(query) + " " + Name(printerName) + " " + Buffer(buffer, size);
  LONG r = 0;
  if (Forced("KBGetAvailableChannel", &r)) return Log(line, r);
  std::vector<BYTE> list;
  std::string text = Value("channels", "0x10000005:1");
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    std::string entry = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t colon = entry.find(':');
    KBChannelEntry e{};
    // Base 0 reads hexadecimal and decimal alike, and parsing stops at the colon: "0x10000005:1"
    // gives type 0x10000005 and attributes 1. Without a colon the attributes are 0.
    e.type = static_cast<DWORD>(std::strtoul(entry.c_str(), nullptr, 0));
    e.attributes = colon == std::string::npos ? 0 : static_cast<DWORD>(std::strtoul(entry.c_str() + colon + 1, nullptr, 0));
    const BYTE* p = reinterpret_cast<const BYTE*>(&e);
    list.insert(list.end(), p, p + sizeof e);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // On success the result counts entries while *size counts bytes, so a list of two channels
  // returns 2 with *size at twice the entry size.
  return Log(line, Deliver(list, buffer, size, static_cast<LONG>(list.size() / sizeof(KBChannelEntry))));
}

LONG WINAPI KBOpenChannel(DWORD query, LPCSTR printerName, DWORD channelType) {
  std::lock_guard<std::mutex> lock(TheLibrary().mutex);
  char type[16];
  std::snprintf(type, sizeof type, "0x%X", static_cast<unsigned>(channelType));
  const std::string line = "KBOpenChannel " + std::to_string(query) + " " + Name(printerName) + " " + type;
  LONG r = 0;
  if (Forced("KBOpenChannel", &r)) return Log(line, r);
  // No record of open channels is kept: the number is the scripted one at each call, and
  // KBGetStatus and KBCloseChannel only log the channel they are given.
  return Log(line, std::atoi(Value("channel", "3").c_str()));
}

LONG WINAPI KBCloseChannel(LONG channel) {
  std::lock_guard<std::mutex> lock(TheLibrary().mutex);
  const std::string line = "KBCloseChannel " + std::to_string(channel);
  LONG r = 0;
  if (Forced("KBCloseChannel", &r)) return Log(line, r);
  return Log(line, std::atoi(Value("close", "0").c_str()));
}

LONG WINAPI KBGetStatus(LONG channel, LPVOID buffer, LPDWORD size) {
  std::lock_guard<std::mutex> lock(TheLibrary().mutex);
  const std::string line = "KBGetStatus " + std::to_string(channel) + " " + Buffer(buffer, size);
  LONG r = 0;
  if (Forced("KBGetStatus", &r)) return Log(line, r);
  return Log(line, Deliver(Text(Value("status", "@BDC ST2;ST:00;IQ:404040404040;RC:00;")), buffer, size, 0));
}

LONG WINAPI KBGetDeviceID(DWORD query, LPCSTR printerName, LPVOID buffer, LPDWORD size) {
  std::lock_guard<std::mutex> lock(TheLibrary().mutex);
  const std::string line = "KBGetDeviceID " + std::to_string(query) + " " + Name(printerName) + " " + Buffer(buffer, size);
  LONG r = 0;
  if (Forced("KBGetDeviceID", &r)) return Log(line, r);
  return Log(line, Deliver(Text(Value("deviceid", "MFG:KAVRO;CMD:KVRASTER;MDL:KVIJ100;CLS:PRINTER;")), buffer, size, 0));
}

}  // extern "C"

KV_EXPORT_TABLE(KvExport{0, "KBInitialize", reinterpret_cast<const void*>(&KBInitialize)},
                KvExport{0, "KBRelease", reinterpret_cast<const void*>(&KBRelease)},
                KvExport{0, "KBGetAvailableChannel", reinterpret_cast<const void*>(&KBGetAvailableChannel)},
                KvExport{0, "KBOpenChannel", reinterpret_cast<const void*>(&KBOpenChannel)},
                KvExport{0, "KBCloseChannel", reinterpret_cast<const void*>(&KBCloseChannel)},
                KvExport{0, "KBGetStatus", reinterpret_cast<const void*>(&KBGetStatus)},
                KvExport{0, "KBGetDeviceID", reinterpret_cast<const void*>(&KBGetDeviceID)});

// The export table stores the functions as untyped pointers, so it would accept a wrong signature.
// These checks make a mismatch with the contract's pointer types fail the build instead of
// breaking a call at run time.
static_assert(std::is_same_v<decltype(&KBInitialize), PFN_KBInitialize>);
static_assert(std::is_same_v<decltype(&KBRelease), PFN_KBRelease>);
static_assert(std::is_same_v<decltype(&KBGetAvailableChannel), PFN_KBGetAvailableChannel>);
static_assert(std::is_same_v<decltype(&KBOpenChannel), PFN_KBOpenChannel>);
static_assert(std::is_same_v<decltype(&KBCloseChannel), PFN_KBCloseChannel>);
static_assert(std::is_same_v<decltype(&KBGetStatus), PFN_KBGetStatus>);
static_assert(std::is_same_v<decltype(&KBGetDeviceID), PFN_KBGetDeviceID>);
