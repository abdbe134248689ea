// The picture inflater against zlib's over arbitrary deflate data: the data
// is wrapped as a zlib stream whose checksum is that of what it inflates to
// (where it inflates at all), so that the deflate data alone decides; both
// inflaters must give one verdict and, where they take it, the same bytes,
// and so must zlib's inflater fed the stream in pieces and the inflater in
// pieces (where the check has no doubt). The check of the blocks in its
// fast forms gives the verdict of its reference.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/kvprint/kvprint.h"
#include "host/kvprint/tests/deflate_writer.h"

namespace {

int ThreadsOfProcess() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The inflater's and the check's piece threads are waited for until they
// signal their end; they leave a moment later, freeing their thread-local
// state. libFuzzer's leak check after an input would take what they still
// hold for leaks, so an input ends once the threads it started have left
// (for a second at most).
struct ThreadsLeaveWithTheInput {
  int before = ThreadsOfProcess();
  ~ThreadsLeaveWithTheInput() {
    for (int i = 0; i < 10000 && ThreadsOfProcess() > before; ++i) usleep(100);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ThreadsLeaveWithTheInput settle;
  const bool agree = kv::print::DeflateBlocksAgreeOneByOne(data, size);
  if (kv::print::DeflateBlocksAgree(data, size) != agree ||
      kv::print::DeflateBlocksAgreeInPieces(data, size, 2 + static_cast<int>(size % 3)) != agree)
    std::abort();
  size_t made = 0;
  const std::string stream = kv::print::testing::ZlibOf(std::string(reinterpret_cast<const char*>(data), size), &made);
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  for (const size_t want : {made, made + 1}) {
    std::vector<uint8_t> fast(want + 1), reference(want + 1);
    const bool fastOk = kv::print::InflateWhole(in, stream.size(), fast.data(), want, false);
    const bool zlibOk = kv::print::InflateWithZlib(in, stream.size(), reference.data(), want);
    if (fastOk != zlibOk || (fastOk && fast != reference)) std::abort();
    // In pieces: zlib's bytes wherever the check has no doubt, refused
    // otherwise.
    std::vector<uint8_t> inPieces(want + 1);
    const bool piecesOk =
        kv::print::InflateInPieces(in, stream.size(), inPieces.data(), want, 1 + static_cast<int>(size % 5));
    if (piecesOk != (zlibOk && agree && stream[0] == 0x78) || (piecesOk && inPieces != reference)) std::abort();
    // Fed in pieces, as a file is read.
    std::vector<uint8_t> streamed(want + 1);
    kv::print::StreamInflater inflater(streamed.data(), want);
    bool fed = true;
    const size_t piece = 1 + size % 97;
    for (size_t at = 0; at < stream.size() && fed; at += piece)
      fed = inflater.Feed(in + at, std::min(piece, stream.size() - at));
    if ((fed && inflater.Ended()) != zlibOk || (zlibOk && streamed != reference)) std::abort();
  }
  return 0;
}
