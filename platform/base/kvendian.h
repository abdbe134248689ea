// Byte-exact records: packing, layout checks and explicit little- and
// big-endian readers and writers for bytes that cross a file, a stream or
// shared memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads and writes integers in a stated byte order by handling single bytes, so neither the host's
// own order nor the address's alignment matters. The free load and store functions check no
// bounds; their caller must guarantee the bytes. ByteReader adds that check over a buffer it does
// not own, and its failure flag is never reset, so a caller can run several reads and test ok()
// once at the end. The check macros stop the build when a record's layout shifts.
#define KV_PACKED __attribute__((packed))
// Checks a record's size and the offsets of its fields at compile time.
#define KV_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#define KV_CHECK_OFFSET(type, field, off) \
  static_assert(offsetof(type, field) == (off), #type "." #field " offset")

namespace kv {

inline uint16_t LoadLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // Each byte is widened to unsigned before its shift; as an int, a byte of 0x80 or more moved up
  // by 24 would run into the sign bit.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(LoadLE32(b)) | (static_cast<uint64_t>(LoadLE32(b + 4)) << 32);
}
inline uint16_t LoadBE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadBE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
// Reinterprets the same bits as two's complement: bytes FF FF load as 65535 and come back as -1.
inline int16_t LoadLES16(const void* p) { return static_cast<int16_t>(LoadLE16(p)); }
inline int32_t LoadLES32(const void* p) { return static_cast<int32_t>(LoadLE32(p)); }

inline void StoreLE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLE64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  StoreLE32(b, static_cast<uint32_t>(v));
  StoreLE32(b + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreBE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

// A bounded reader over bytes from outside the process. Every read checks
// the remaining length; a failed read sets `ok` to false and yields zero.
class ByteReader {
 public:
  // Keeps the pointer without copying, so the buffer must outlive the reader.
  ByteReader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), size_(size) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  // Cannot wrap below zero, because every move of pos_ keeps it at or below size_.
  size_t remaining() const { return size_ - pos_; }
  const uint8_t* here() const { return p_ + pos_; }

  bool Skip(size_t n) {
    if (!Have(n)) return false;
    pos_ += n;
    return true;
  }
  bool Seek(size_t at) {
    // Seeking exactly to the end is allowed. A successful seek does not clear an earlier failure,
    // so later reads still yield zero.
    if (at > size_) { ok_ = false; return false; }
    pos_ = at;
    return true;
  }
  uint8_t U8() { return Have(1) ? p_[pos_++] : 0; }
  // Take has already advanced the position, so the value starts two bytes back.
  uint16_t LE16() { return Take(2) ? LoadLE16(p_ + pos_ - 2) : 0; }
  uint32_t LE32() { return Take(4) ? LoadLE32(p_ + pos_ - 4) : 0; }
  uint16_t BE16() { return Take(2) ? LoadBE16(p_ + pos_ - 2) : 0; }
  uint32_t BE32() { return Take(4) ? LoadBE32(p_ + pos_ - 4) : 0; }
  // On failure the output buffer is left untouched, not zeroed.
  bool Bytes(void* out, size_t n) {
    if (!Have(n)) return false;
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  bool Have(size_t n) {
    // Compares with what is left instead of adding n to pos_, which could overflow for a huge n.
    // With size 10 and position 8, a request for 2 passes and one for 3 fails without moving the
    // position.
    if (!ok_ || n > size_ - pos_) { ok_ = false; return false; }
    return true;
  }
  bool Take(size_t n) {
    if (!Have(n)) return false;
    pos_ += n;
    return true;
  }
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace kv
