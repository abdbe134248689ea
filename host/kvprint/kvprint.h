// kvprint: prints documents through the system as an application does:
// a printer device context with the user's settings, StartDoc, pages of
// drawing calls, EndDoc; then the queue runner prints the spooled job.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/services/kvuisvc.h"

namespace kv::print {

// ---------------------------------------------------------------------------
// Command line.

enum class DocKind { kSample, kImage, kText, kDrawing };

struct Document {
  DocKind kind = DocKind::kSample;
  std::string path;  // native path (not for the sample)
};

// What is not given keeps the printer's stored settings (those of the
// document properties): copies, collation, order, layout and two sides
// included.
struct Settings {
  int paper = 0;                // DMPAPER id, 0: the printer's default
  int orientation = 0;          // 0 default, 1 portrait, 2 landscape
  std::optional<int> copies;    // 1..9999
  std::optional<bool> collate;
  bool reverse = false;         // print the sheets in reverse order
  int nup = 0;                  // 1, 2 or 4 pages per sheet; 0: not given
  int poster = 0;               // 4, 9 or 16 sheets; 0: not given
  bool booklet = false;
  bool manualDuplex = false;
  int quality = -1;         // preset index, -1: the default preset
  std::string qualityName;  // preset name, when given by name
  int media = -1;           // media index in the model's media table, -1: the preset's
  bool enhance = false;     // the photo-enhance preset for the colour and media
};

struct Options {
  std::string root;                   // empty: $KV_ROOT
  std::string printer = "KV InkJet";  // printer name
  std::vector<std::string> packageDirs;
  bool install = true;                // install the sample printer when missing
  bool printQueue = true;             // run the queue runner after spooling
  int samplePages = 1;                // pages of the built-in sample
  std::string title;                  // document name
  Settings settings;
  std::vector<Document> documents;
  bool help = false;
};

// Parses the arguments (without the program name). False with a message in
// `error` on an unknown option, a bad value or a missing argument.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error);
const char* UsageText();

// Applies the settings onto an ink-jet devmode whose model data is loaded
// (`data` from Get_DatFileLib). False with a message when a setting does not
// fit the model (unknown paper, preset or media; conflicting layouts; no
// photo-enhance preset); the message lists what the model has.
bool ApplySettings(const Settings& settings, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, std::string* error);

// ---------------------------------------------------------------------------
// Pictures: 24-bit, bottom-up rows padded to four bytes, blue-green-red, as
// StretchDIBits takes them.

// Blocks of picture size come from memory in large pages where the system
// has them: a 150 MB picture's first touch is otherwise some 37,000 page
// faults, most of a second on a virtual machine.
inline constexpr size_t kLargePageBytes = size_t{2} << 20;
inline constexpr size_t kLargeBlockBytes = 4 * kLargePageBytes;  // from this size on
void* AllocateLarge(size_t bytes);
void FreeLarge(void* p, size_t bytes) noexcept;

// An allocator whose resize leaves the new bytes unset (the readers write
// every byte of a picture's rows at once, padding included), and whose
// large blocks come from AllocateLarge.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t, UnsetAllocator<uint8_t>> bits;
  size_t Stride() const { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }
};

// Readers of PNG and JPEG files; false with a message on a file that does
// not read or is larger than the limit.
inline constexpr int kMaxPictureSide = 20000;
inline constexpr uint64_t kMaxPicturePixels = 64ull * 1024 * 1024;
bool SizeOk(uint64_t w, uint64_t h, std::string* error);
// PNG files: the plain ones through ReadPlainPng, the others (and any the
// plain reader steps aside from) through the PNG library.
bool ReadPng(const std::string& path, Picture* out, std::string* error);
bool ReadPngThroughLibrary(const std::string& path, Picture* out, std::string* error);
// 8-bit RGB PNG files without transparency, interlacing or a gamma other
// than sRGB's, with no chunks but a few harmless ones; false, with `out`
// untouched, for any other file, good or damaged.
bool ReadPlainPng(const std::string& path, Picture* out);
// Inflates a zlib stream that is the whole of `n` bytes into exactly `size`
// bytes; false for anything else. InflateWhole is the fast form (zlib decides
// wherever it is in doubt; its check of the data runs on a thread of its own
// where `beside`), InflateWithZlib the reference.
bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size, bool beside);
bool InflateWithZlib(const uint8_t* in, size_t n, uint8_t* out, size_t size);
// The same stream inflated in `pieces` pieces on threads of their own (a
// piece a share of the data, however small); false wherever it is in doubt
// (and always where zlib refuses the stream), `out` then written in part.
// InflatePieces is the number of pieces for `n` bytes on this machine.
bool InflateInPieces(const uint8_t* in, size_t n, uint8_t* out, size_t size, int pieces);
int InflatePieces(size_t n);
// zlib's inflater over a zlib stream with the 32 KB window, fed piece by
// piece, into one buffer that it must fill exactly; zlib's verdict, the
// stream's checksum taken beside zlib, faster than zlib takes it.
class StreamInflater {
 public:
  StreamInflater(uint8_t* out, size_t size);
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;
  // False as soon as the data is not such a stream.
  bool Feed(const uint8_t* p, size_t n);
  // The stream and its checksum came whole.
  bool Ended() const { return ok_ && state_ == kDone; }

 private:
  enum State { kHeader, kData, kTrailer, kDone };
  void* z_;  // zlib's stream
  uint8_t* checked_;  // the output up to here is in the checksum
  uint32_t adler_ = 1, trailer_ = 0;
  int have_ = 0;  // bytes of the header or the trailer met
  uint8_t first_ = 0;
  State state_ = kHeader;
  bool ok_ = false;
};
// False where deflate data (without the zlib header and checksum) holds
// what zlib's inflater refuses and the whole-buffer inflater takes, or
// anything else that leaves doubt; it decodes the symbols, writing nothing.
// DeflateBlocksAgree is the fast form (runs of literals in one look-up),
// DeflateBlocksAgreeOneByOne the reference (a symbol a look-up).
bool DeflateBlocksAgree(const uint8_t* data, size_t n);
bool DeflateBlocksAgreeOneByOne(const uint8_t* data, size_t n);
// The fast form on `pieces` threads (the calling one among them), each
// walking from a block's start it finds in its share of the data; the same
// verdict as the walk from the start.
bool DeflateBlocksAgreeInPieces(const uint8_t* data, size_t n, int pieces);
// The CRC-32 of PNG chunks and zlib, `crc` 0 to start.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);
// Undoes a PNG row filter (0-4, false for another) of `n` bytes, `bpp`
// bytes a pixel; `dst` may be `src` or lie before it in the same buffer.
bool UnfilterPngRow(int filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp);
// Undoes the filters of `height` rows of `row` bytes of three-byte pixels,
// each a filter byte and the filtered bytes, laid one after the other from
// `bits + base`, into rows `stride` apart from `bits` (each ending before
// the next filtered row begins); false at a filter byte above 4. The fast
// form of UnfilterPngRow called row after row: four rows of the "average"
// filter at once.
bool UnfilterPngRows(uint8_t* bits, size_t base, size_t height, size_t row, size_t stride);
// Turns `height` rows of `row` bytes of red-green-blue pixels, `stride`
// apart, top row first, into bottom-up blue-green-red rows with their
// padding zeroed.
void FlipRowsToBgr(uint8_t* bits, size_t row, size_t stride, size_t height);
bool ReadJpeg(const std::string& path, Picture* out, std::string* error);
// By the file's first bytes.
bool ReadPicture(const std::string& path, Picture* out, std::string* error);
// A synthetic colour photograph (smooth gradients and a few shapes).
Picture SamplePhoto(int width, int height);

// ---------------------------------------------------------------------------
// Plain text: lines wrapped to a width and cut into pages.

// Measures a run of text in device units.
using MeasureFn = int (*)(const std::u16string& text, void* context);
struct TextLayout {
  int width = 0;         // of a line, in device units
  int linesPerPage = 1;
  int tabSize = 8;
};
// Decodes UTF-8 (invalid bytes become U+FFFD), expands tabs, wraps each line
// at word boundaries (a word longer than the line is cut) and splits at form
// feeds. Every page has at most linesPerPage lines; an empty text gives one
// empty page.
std::vector<std::vector<std::u16string>> PaginateText(const std::string& text, const TextLayout& layout,
                                                      MeasureFn measure, void* context);
std::u16string DecodeUtf8(const std::string& text);

// ---------------------------------------------------------------------------
// The drawing format (see README.md).

struct DrawCommand {
  enum Op {
    kPage, kPen, kBrush, kNoBrush, kNoPen, kLine, kRect, kEllipse, kPolygon, kPolyline,
    kFont, kTextColor, kText, kClip, kNoClip, kPicture,
  } op;
  int line = 0;
  std::vector<int> n;      // numbers
  std::string text;        // text, font face, picture path, brush hatch
  uint32_t color = 0;      // RGB as COLORREF
};
struct Drawing {
  std::vector<DrawCommand> commands;
  int pages = 0;
};
// Parses a drawing; false with "line N: message" in `error`.
bool ParseDrawing(const std::string& text, Drawing* out, std::string* error);

// ---------------------------------------------------------------------------
// The job.

struct JobReport {
  int pages = 0;
  uint32_t jobId = 0;         // the id this job's StartDoc got
  bool queuePrinted = false;     // the job printed
  bool cancelled = false;     // the job was cancelled (Interrupt, or in the spooler)
  std::string queueError;   // why it did not print (the spooler's words)
  std::string portFile;       // the file the printer's bytes went to
};
// Installs the sample printer when the root has no printer of that name, or
// repairs one whose driver files are missing.
bool EnsurePrinter(const Options& options, std::string* error, bool verbose);
// Prints the documents; progress on standard error when `verbose`.
bool PrintDocuments(const Options& options, JobReport* report, std::string* error, bool verbose);

// Asks the PrintDocuments that runs to stop (from another thread, such as
// the one that takes SIGINT and SIGTERM): its job is cancelled in the
// spooler, whether it is being spooled, waits or prints, and waits for the
// printer or the installer end.
void Interrupt();
bool Interrupted();

// A system error code as words a person can act on ("the disk is full").
std::string ErrorWords(uint32_t error);

// What the installed printer offers, from its model data: the papers (short
// names kvprint takes, or their ids), the quality presets and the media.
struct Choices {
  std::vector<std::string> papers, qualities, media;
};
Choices ChoicesOf(tagUIInstanceInfo* data);
// The usage text with the lists of the printer, when `choices` is given.
std::string UsageWith(const Choices* choices, const std::string& printer);
// The choices of an installed printer; false when it is not installed or its
// model data cannot be read.
bool PrinterChoices(const std::string& printer, Choices* out);

}  // namespace kv::print
