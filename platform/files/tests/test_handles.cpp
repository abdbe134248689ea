// The handle table: every kind of kernel object behind one CloseHandle.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/files/kvhandle.h"

namespace {

// A stand-in kernel object that counts its destructions.
struct CountedObject : kv::KernelObject {
  // The counter belongs to the test and must outlive the object, since the destructor writes to
  // it.
  explicit CountedObject(std::atomic<int>* deaths, kv::ObjectKind kind = kv::ObjectKind::Event)
      : KernelObject(kind), deaths_(deaths) {}
  // Runs when the last shared_ptr goes, so the count shows just when the table and other holders
  // have let go. Atomic, as objects may die on several threads at once.
  ~CountedObject() override { deaths_->fetch_add(1); }
  std::atomic<int>* deaths_;
};

const HANDLE kInvalid = INVALID_HANDLE_VALUE;

TEST(HandleTable, InsertLookupByKindAndClose) {
  std::atomic<int> deaths{0};
  // The table holds the sole reference once the temporary is gone, which is why one close brings
  // the count to 1.
  HANDLE h = kv::InsertHandle(std::make_shared<CountedObject>(&deaths));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(kv::IsKernelHandleValue(h));
  EXPECT_NE(kv::LookupHandle(h), nullptr);
  EXPECT_NE(kv::LookupHandleAs<CountedObject>(h, kv::ObjectKind::Event), nullptr);

  // Cleared so that the error seen next must come from the lookup for the wrong kind.
  SetLastError(0);
  EXPECT_EQ(kv::LookupHandle(h, kv::ObjectKind::Mutex), nullptr);  // wrong kind
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(deaths.load(), 1);
  SetLastError(0);
  // The value is not handed out again in between, so a second close cannot hit another object.
  EXPECT_FALSE(CloseHandle(h));  // closed twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(kv::LookupHandle(h), nullptr);
}

TEST(HandleTable, NullInvalidAndForeignValuesAreNeverHandles) {
  int local = 0;
  // Null, -1, the address of a local and a number two past kFirstHandle: plain pointers and odd
  // values must be told from handles.
  for (HANDLE h : {HANDLE(nullptr), kInvalid, HANDLE(&local), HANDLE(uintptr_t(kv::kFirstHandle + 2))}) {
    SetLastError(0);
    EXPECT_FALSE(kv::IsKernelHandleValue(h));
    EXPECT_EQ(kv::LookupHandle(h, kv::ObjectKind::File), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // (HANDLE)-1 is also the current process's pseudo-handle, which closes
    // successfully once that part registers it.
    if (h == kInvalid) continue;
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(HandleTable, LookupKeepsTheObjectAliveAfterClose) {
  std::atomic<int> deaths{0};
  HANDLE h = kv::InsertHandle(std::make_shared<CountedObject>(&deaths));
  // The lookup returns a reference of its own, so work in progress survives a close by someone
  // else.
  std::shared_ptr<kv::KernelObject> held = kv::LookupHandle(h);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(deaths.load(), 0);
  held.reset();
  EXPECT_EQ(deaths.load(), 1);
}

TEST(HandleTable, ValuesAreFreshFourAlignedAndBelowThirtyTwoBits) {
  std::atomic<int> deaths{0};
  // Each handle is closed before the next is made, so its value is free for reuse. The set catches
  // any value that comes back within the 100 rounds.
  std::set<uintptr_t> seen;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = kv::InsertHandle(std::make_shared<CountedObject>(&deaths));
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    EXPECT_EQ(v % 4, 0u);
    // Below 2^31 a value survives being kept in a 32-bit integer, even a signed one.
    EXPECT_LT(v, uintptr_t(1) << 31);
    EXPECT_TRUE(seen.insert(v).second) << "value reused at once";
    ASSERT_TRUE(CloseHandle(h));
  }
}

TEST(HandleTable, DuplicateSharesTheObject) {
  std::atomic<int> deaths{0};
  HANDLE self = reinterpret_cast<HANDLE>(intptr_t(-1));
  HANDLE h = kv::InsertHandle(std::make_shared<CountedObject>(&deaths));
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // The copy has its own value but leads to the same object, and each must be closed separately.
  EXPECT_NE(copy, h);
  EXPECT_EQ(kv::LookupHandle(copy), kv::LookupHandle(h));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(deaths.load(), 0);

  HANDLE moved = nullptr;
  // Closes the source as it copies, so the number of handles stays at one: copy is dead
  // afterwards, and closing moved destroys the object.
  ASSERT_TRUE(DuplicateHandle(self, copy, self, &moved, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
  EXPECT_EQ(kv::LookupHandle(copy), nullptr);
  ASSERT_TRUE(CloseHandle(moved));
  EXPECT_EQ(deaths.load(), 1);

  EXPECT_FALSE(DuplicateHandle(self, h, self, &copy, 0, FALSE, 0));  // closed source
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Global because the resolvers are plain functions, which cannot capture a test's locals.
std::atomic<int> g_pseudoDeaths{0};
std::shared_ptr<kv::KernelObject> g_pseudoObject;

// A pseudo-handle value of this test's own.
const HANDLE kPseudo = reinterpret_cast<HANDLE>(intptr_t(-20));

// Null means "not mine", so other values are left to the next resolver.
std::shared_ptr<kv::KernelObject> ResolveTestPseudo(HANDLE h) { return h == kPseudo ? g_pseudoObject : nullptr; }
std::shared_ptr<kv::KernelObject> ResolveNothing(HANDLE) { return nullptr; }

TEST(HandleTable, PseudoHandlesGoThroughTheResolver) {
  HANDLE self = reinterpret_cast<HANDLE>(intptr_t(-1));
  HANDLE thread = kPseudo;
  g_pseudoObject = std::make_shared<CountedObject>(&g_pseudoDeaths, kv::ObjectKind::Thread);
  // With no resolver registered for it, the value is unknown and cannot even be closed.
  EXPECT_EQ(kv::LookupHandle(thread), nullptr);
  EXPECT_FALSE(CloseHandle(thread));
  // Resolvers of several parts are asked in turn.
  kv::SetPseudoHandleResolver(&ResolveNothing);
  // Two are registered so that the null from ResolveNothing is seen not to end the search.
  kv::SetPseudoHandleResolver(&ResolveTestPseudo);
  EXPECT_EQ(kv::LookupHandle(thread, kv::ObjectKind::Thread), g_pseudoObject);
  HANDLE real = nullptr;
  // Turns the pseudo-handle into a real one in the table, which keeps working after the
  // pseudo-handle is closed.
  ASSERT_TRUE(DuplicateHandle(self, thread, self, &real, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(kv::IsKernelHandleValue(real));
  EXPECT_TRUE(CloseHandle(thread));  // closing a pseudo-handle is harmless
  EXPECT_EQ(kv::LookupHandle(real), g_pseudoObject);
  EXPECT_TRUE(CloseHandle(real));
  // The resolvers are shared by the whole process, so they are taken out again before other tests
  // run.
  kv::RemovePseudoHandleResolver(&ResolveTestPseudo);
  kv::RemovePseudoHandleResolver(&ResolveNothing);
  EXPECT_EQ(kv::LookupHandle(thread), nullptr);
  // Drops the last reference. A count of 1 shows that neither the table nor the resolvers kept
  // one.
  g_pseudoObject.reset();
  EXPECT_EQ(g_pseudoDeaths.load(), 1);
}

TEST(HandleTable, ThreadsInsertLookUpAndCloseConcurrently) {
  std::atomic<int> deaths{0};
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        HANDLE h = kv::InsertHandle(std::make_shared<CountedObject>(&deaths));
        // Failures are counted, not asserted, on the worker threads and judged after the join.
        if (!h || !kv::LookupHandle(h) || !CloseHandle(h)) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 2000 rounds give 16000 objects: fewer deaths would mean a leak, more a double
  // destruction.
  EXPECT_EQ(deaths.load(), kThreads * kRounds);
}

}  // namespace
