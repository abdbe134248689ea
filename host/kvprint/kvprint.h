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

#include "host/common/defaults.h"
#include "host/common/errorwords.h"
#include "host/kvprint/progress.h"
#include "contracts/kvuimodel.h"

namespace kv::print {

// ---------------------------------------------------------------------------
// Command line.

enum class DocKind { kSample, kImage, kText, kDrawing };

struct Document {
  DocKind kind = DocKind::kSample;
  std::string path;  // native path (not for the sample)
  bool named = false;  // its kind given on the command line (--text ...), not taken from its name
};

// What is not given keeps the printer's stored settings (those of the
// document properties): copies, collation, order, layout and two sides
// included.
struct Settings {
  int paper = 0;                // DMPAPER id, 0: the printer's default
  std::string paperText;        // the paper as the user typed it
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
  std::string printer = kv::host::kDefaultPrinter;
  std::vector<std::string> packageDirs;
  bool install = true;                // install the sample printer when missing
  bool printQueue = true;             // run the queue runner after spooling
  int samplePages = 1;                // pages of the built-in sample
  bool samplePagesGiven = false;      // --pages was given
  std::string title;                  // document name
  Settings settings;
  std::vector<Document> documents;
  bool help = false;
  // How the progress meter's questions are answered while the job prints,
  // and whether the command line said so (--answer).
  Answer answer = Answer::kNobody;
  bool answerChosen = false;
};

// Parses the arguments (without the program name). False with a message in
// `error` on an unknown option, a bad value or a missing argument.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error);
const char* UsageText();

// Applies the settings onto an ink-jet devmode whose model data is loaded
// (`data` from Get_DatFileLib). False with a message when a setting does not
// fit the model (unknown paper, preset or media; conflicting layouts; no
// photo-enhance preset); the message lists what the model has.
// A media given chooses a media/resolution record of that media (the band
// output's media code and colour tables are the record's), at the preset's
// resolution where the printer has one; otherwise at the media's own, which
// `note` then says.
bool ApplySettings(const Settings& settings, tagKVDEVMODE* devmode, tagUIInstanceInfo* data, std::string* error,
                   std::string* note = nullptr);
// The media of a media-table index, by the name the property pages show.
std::string MediaName(tagUIInstanceInfo* data, int index);
// The media, resolution and quality preset a devmode prints with, in words
// ("Photo paper at 1440 x 720 dpi, quality preset \"Photo\"").
std::string SettingsWords(const tagKVDEVMODE* devmode, tagUIInstanceInfo* data);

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
// PNG files through the PNG library, any colour type, depth, transparency
// (over white) or interlacing; a file the library does not read whole is
// refused with its words.
bool ReadPng(const std::string& path, Picture* out, std::string* error);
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
  bool (*stop)() = nullptr;  // asked now and then: true ends the pagination early
};
// Decodes UTF-8 (invalid bytes become U+FFFD), expands tabs, wraps each line
// at word boundaries (a word longer than the line is cut) and splits at form
// feeds. Every page has at most linesPerPage lines; an empty text gives one
// empty page. The work grows with the text's length, however long its
// lines and words; a stop cuts it short (the pages so far are returned).
std::vector<std::vector<std::u16string>> PaginateText(const std::string& text, const TextLayout& layout,
                                                      MeasureFn measure, void* context);
std::u16string DecodeUtf8(const std::string& text);
// False, with why in words, when the first bytes of a file taken as text are
// not text: a NUL byte, or mostly control bytes that no code page prints.
bool LooksLikeText(const std::string& head, std::string* why);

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
  bool kept = false;          // it did not print and waits in the spooler with its error
  bool badSetting = false;    // a setting of the command line that the printer does not have
  std::string portFile;       // the file the printer's bytes went to
  Figures figures;            // what reached the port, as the spooler side counted it
};
// Installs the sample printer when the root has no printer of that name, or
// repairs one whose driver files are missing.
bool EnsurePrinter(const Options& options, std::string* error, bool verbose);
// The scale of the built-in sample page on a printable area of that many
// points: 1 where its design fits (letter, A4), less on smaller papers. Its
// design keeps half-inch margins at the left and top, and the rest scales.
double SampleScale(double widthPt, double heightPt);
// Prints the documents; progress on standard error when `verbose` (the
// meter's questions are answered as `options.answer` says).
bool PrintDocuments(const Options& options, JobReport* report, std::string* error, bool verbose);

// Asks the PrintDocuments that runs to stop (from another thread, such as
// the one that takes SIGINT and SIGTERM): its job is cancelled in the
// spooler, whether it is being spooled, waits or prints, and waits for the
// printer or the installer end.
void Interrupt();
bool Interrupted();
// For a program that must end now, whatever its calls are blocked in: the
// job (if there is one yet) is cancelled in the spooler. Its id, or 0.
uint32_t CancelForExit();

// A system error code as words a person can act on ("the disk is full").
using kv::host::ErrorWords;

// What the installed printer offers, from its model data: the papers (short
// names kvprint takes, or their ids), the quality presets and the media.
struct Choices {
  std::vector<std::string> papers, qualities, media;
};
Choices ChoicesOf(tagUIInstanceInfo* data);
// The usage text with the lists of the printer, when `choices` is given.
std::string UsageWith(const Choices* choices, const std::string& printer);
// Which model data file of an open printer is missing, damaged or of
// another version, with what repairs it; empty when they read.
std::string ModelFileProblem(HANDLE printer, const std::string& name);
// The choices of an installed printer; false when it is not installed or its
// model data cannot be read.
bool PrinterChoices(const std::string& printer, Choices* out);

}  // namespace kv::print
