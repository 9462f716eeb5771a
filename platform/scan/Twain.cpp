/*
 * Runs scanners through the SANE library and presents them as a control with TWAIN-style sources,
 * capabilities and page operations. StartDevice initialises SANE and lists the sources,
 * OpenDataSource opens the one chosen by setSourceIndex, and Acquire reads pages into FPages,
 * where they are edited, saved or deleted by index. Device translates between SANE options and the
 * control's codes and millimetres; scan mode, resolution and area are read back from the scanner
 * rather than cached. A failure is reported through the return value or left in FErrorCode and
 * FErrorString.
 */
#include "platform/scan/Twain.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include "platform/rtl/SysUtils.h"
#include "platform/scan/ImageCodecs.h"
#include "platform/scan/ImageOps.h"

namespace scan {

namespace {

// The scanner interface is process-wide: it is initialised for the first control that starts
// it and shut down when the last one goes.
std::mutex gSaneMutex;
int gSaneUsers = 0;

// A failed sane_init leaves the count at 0, so the next caller tries again. The lock is held
// across sane_init so that a second control cannot count itself in before initialisation has
// finished.
bool saneAddUser() {
  std::lock_guard<std::mutex> lock(gSaneMutex);
  if (gSaneUsers == 0) {
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return false;
  }
  ++gSaneUsers;
  return true;
}

// Call once for each successful saneAddUser, after closing the caller's own device: once sane_exit
// has run, no SANE handle may be used any more.
void saneRemoveUser() {
  std::lock_guard<std::mutex> lock(gSaneMutex);
  if (--gSaneUsers == 0) sane_exit();
}

String text(const std::string& s) { return rtl::fromUtf8(s); }
String number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return text(buf);
}

// Lowers byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 127 become where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Pixel type of a SANE scan mode: 0 BW, 1 GRAY, 2 RGB, -1 none of them.
int modeKind(const std::string& mode) {
  // Mode names are free text chosen by each SANE backend, so they are matched by lower-case
  // fragments. The tests run in order and the first hit wins: "Color Lineart" counts as black and
  // white, "24bit Color" as RGB, and "Halftone" matches nothing and gives -1.
  const std::string m = lower(mode);
  if (has(m, "lineart") || has(m, "binary") || m == "bw" || has(m, "black")) return ptBW;
  if (has(m, "gray") || has(m, "grey")) return ptGray;
  if (has(m, "color") || has(m, "colour")) return ptRGB;
  return -1;
}

// Pairs the control's error code with SANE's own wording. Statuses without a code of their own,
// such as SANE_STATUS_INVAL from readFrames, become teScanFailed and can be told apart only by the
// text.
std::pair<int, String> fromStatus(SANE_Status st) {
  const String why = text(sane_strstatus(st));
  switch (st) {
    case SANE_STATUS_NO_DOCS: return {teFeederEmpty, why};
    case SANE_STATUS_JAMMED: return {tePaperJam, why};
    case SANE_STATUS_COVER_OPEN: return {teCoverOpen, why};
    case SANE_STATUS_DEVICE_BUSY: return {teDeviceBusy, why};
    case SANE_STATUS_IO_ERROR: return {teIoError, why};
    case SANE_STATUS_NO_MEM: return {teNoMemory, why};
    case SANE_STATUS_ACCESS_DENIED: return {teAccessDenied, why};
    case SANE_STATUS_CANCELLED: return {teCancelled, why};
    default: return {teScanFailed, why};
  }
}

// Slack for limits that a device reports slightly rounded: a page 210 mm wide still fits a bed of
// 209.6 mm, since 210 <= 210.1. Callers that accept such a page clip the area to the real limit
// before setting it.
constexpr double kMmTolerance = 0.5;

struct Area {
  double l, t, r, b;  // millimetres
};

}  // namespace

// Reads the kind of paper source from its free-text name. Duplex counts only together with a
// feeder: "ADF Duplex" gives both flags, "ADF Front" the feeder alone, and "Flatbed" neither.
SourceKind classifySource(const std::string& entry) {
  const std::string s = lower(entry);
  SourceKind k;
  k.feeder = has(s, "adf") || has(s, "feeder") || has(s, "automatic document");
  k.duplex = k.feeder && (has(s, "duplex") || has(s, "both"));
  return k;
}

// An open SANE device and what the control reads and writes of its options.
struct TTwain::Device {
  SANE_Handle handle = nullptr;
  std::string name;
  std::map<int, double> defaults;  // capability code -> value at opening

  ~Device() {
    // The handle is null when sane_open failed, and then there is nothing to close.
    if (handle) sane_close(handle);
  }

  // Looks an option up by name and gives its index, or -1 when it is absent or currently inactive.
  // Option 0 holds the number of options, itself included, so the search runs from 1 to count - 1.
  // The lookup is repeated for each use because setting one SANE option can activate or deactivate
  // others.
  int find(const char* option) const {
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return -1;
    for (SANE_Int i = 1; i < count; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
      if (d && d->name && std::strcmp(d->name, option) == 0)
        return SANE_OPTION_IS_ACTIVE(d->cap) ? i : -1;
    }
    return -1;
  }
  const SANE_Option_Descriptor* desc(const char* option) const {
    const int i = find(option);
    return i < 0 ? nullptr : sane_get_option_descriptor(handle, i);
  }
  // Accepts only options that hold exactly one word. SANE also has vector options, such as gamma
  // tables, whose values would overrun the single SANE_Word that getNumber and setNumber pass. A
  // null descriptor is allowed and gives false.
  bool isNumber(const SANE_Option_Descriptor* d) const {
    return d && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED || d->type == SANE_TYPE_BOOL) &&
           d->size == static_cast<SANE_Int>(sizeof(SANE_Word));
  }
  std::optional<double> getNumber(const char* option) const {
    const int i = find(option);
    const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle, i);
    // Without SANE_CAP_SOFT_DETECT the value cannot be read by software, so the option counts as
    // having no value, just like a missing one.
    if (!isNumber(d) || !SANE_OPTION_IS_ACTIVE(d->cap) || !(d->cap & SANE_CAP_SOFT_DETECT)) return std::nullopt;
    SANE_Word w = 0;
    if (sane_control_option(handle, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD) return std::nullopt;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
  }
  SANE_Status setNumber(const char* option, double v) {
    const int i = find(option);
    const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle, i);
    if (!isNumber(d) || !SANE_OPTION_IS_SETTABLE(d->cap)) return SANE_STATUS_UNSUPPORTED;
    // Fixed-point options take the value in SANE's 16.16 format, integers take the nearest whole
    // number (299.5 becomes 300), and for booleans the next line turns anything but 0 into
    // SANE_TRUE. The device may round what it accepts; info is not passed on, so the value in
    // force has to be read back with getNumber.
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
    if (d->type == SANE_TYPE_BOOL) w = v != 0 ? SANE_TRUE : SANE_FALSE;
    SANE_Int info = 0;
    return sane_control_option(handle, i, SANE_ACTION_SET_VALUE, &w, &info);
  }
  std::optional<std::string> getString(const char* option) const {
    const int i = find(option);
    const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle, i);
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0) return std::nullopt;
    // One byte more than the option's declared size, zero-filled, so the text is terminated even
    // if the device fills the whole size.
    std::vector<char> buf(static_cast<std::size_t>(d->size) + 1, 0);
    if (sane_control_option(handle, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
      return std::nullopt;
    return std::string(buf.data());
  }
  SANE_Status setString(const char* option, const std::string& v) {
    const int i = find(option);
    const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle, i);
    if (!d || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) return SANE_STATUS_UNSUPPORTED;
    // The buffer is at least as large as the option's declared size, not just the text, because a
    // SANE backend may write the value it actually chose back into it. The zero fill supplies the
    // terminator.
    std::vector<char> buf(std::max<std::size_t>(static_cast<std::size_t>(d->size), v.size() + 1), 0);
    std::memcpy(buf.data(), v.data(), v.size());
    SANE_Int info = 0;
    return sane_control_option(handle, i, SANE_ACTION_SET_VALUE, buf.data(), &info);
  }
  std::vector<std::string> stringList(const char* option) const {
    std::vector<std::string> out;
    const SANE_Option_Descriptor* d = desc(option);
    // SANE ends the list with a null pointer. An option that is missing or has no string list
    // gives an empty vector, which callers treat as offering no choice.
    if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
      for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) out.emplace_back(*s);
    return out;
  }
  struct Range {
    double min, max, quant;
  };
  // Gives the limits in the option's own unit, which may be pixels or millimetres; toMm converts
  // them. A quant of 0 means the device names no step. Range and wordList exclude each other,
  // since an option has a single constraint type.
  std::optional<Range> range(const char* option) const {
    const SANE_Option_Descriptor* d = desc(option);
    if (!isNumber(d) || d->constraint_type != SANE_CONSTRAINT_RANGE) return std::nullopt;
    auto f = [d](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w); };
    return Range{f(d->constraint.range->min), f(d->constraint.range->max), f(d->constraint.range->quant)};
  }
  std::optional<std::vector<double>> wordList(const char* option) const {
    const SANE_Option_Descriptor* d = desc(option);
    if (!isNumber(d) || d->constraint_type != SANE_CONSTRAINT_WORD_LIST) return std::nullopt;
    std::vector<double> out;
    // Element 0 of a SANE word list is the count of the values that follow, so the values start at
    // index 1.
    for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i) {
      const SANE_Word w = d->constraint.word_list[i];
      out.push_back(d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w));
    }
    return out;
  }

  // ---- resolution ----
  const char* resolutionOption() const {
    // Devices with separate horizontal and vertical resolutions may lack the common option; the
    // horizontal one then stands for both when reading, and setResolution sets the vertical one as
    // well. The fallback name is returned even if that option is missing too, so callers still
    // have to handle an absent value.
    return find(SANE_NAME_SCAN_RESOLUTION) >= 0 ? SANE_NAME_SCAN_RESOLUTION : SANE_NAME_SCAN_X_RESOLUTION;
  }
  std::optional<double> resolution() const { return getNumber(resolutionOption()); }

  // ---- pixel types ----
  std::vector<int> pixelTypes() const {
    // Works out the pixel types from the scan modes and the bit depths together. Without a depth
    // list, 8 bits are assumed to be available. Black and white through a grey mode needs a list
    // that names depth 1: modes {Gray, Color} with depths {1, 8} give BW, GRAY and RGB, while the
    // same modes without a list give GRAY and RGB. The set removes duplicates and sorts the codes.
    std::set<int> types;
    const auto depths = wordList(SANE_NAME_BIT_DEPTH);
    auto depthOk = [&](double d) { return !depths || std::count(depths->begin(), depths->end(), d) > 0; };
    for (const std::string& m : stringList(SANE_NAME_SCAN_MODE)) {
      const int k = modeKind(m);
      if (k == ptBW) types.insert(ptBW);
      if (k == ptGray) {
        if (depthOk(8)) types.insert(ptGray);
        if (depths && depthOk(1)) types.insert(ptBW);
      }
      if (k == ptRGB && depthOk(8)) types.insert(ptRGB);
    }
    return {types.begin(), types.end()};
  }
  std::optional<int> pixelType() const {
    const auto mode = getString(SANE_NAME_SCAN_MODE);
    if (!mode) return std::nullopt;
    const int k = modeKind(*mode);
    // Mirrors setPixelType: a grey mode at depth 1 is how some devices scan black and white. A
    // depth that cannot be read counts as 8.
    if (k == ptGray && getNumber(SANE_NAME_BIT_DEPTH).value_or(8) == 1) return ptBW;
    if (k < 0) return std::nullopt;
    return k;
  }
  std::optional<std::string> modeFor(int kind) const {
    for (const std::string& m : stringList(SANE_NAME_SCAN_MODE))
      if (modeKind(m) == kind) return m;
    return std::nullopt;
  }
  SANE_Status setPixelType(int type) {
    // Since pixelTypes has approved the type, a mode exists: black and white is listed only if
    // there is a mode for it or a grey mode that can be used at depth 1. That is what makes
    // dereferencing mode valid below.
    const std::vector<int> types = pixelTypes();
    if (std::find(types.begin(), types.end(), type) == types.end()) return SANE_STATUS_UNSUPPORTED;
    const bool hasDepth = find(SANE_NAME_BIT_DEPTH) >= 0;
    std::optional<std::string> mode = modeFor(type);
    double depth = 8;
    if (type == ptBW && !mode) mode = modeFor(ptGray), depth = 1;
    SANE_Status st = setString(SANE_NAME_SCAN_MODE, *mode);
    // The mode is set first and the depth option looked up again, because the new mode may have
    // deactivated it. A genuine black and white mode keeps its own depth; depth 1 is written only
    // when a grey mode stands in for it.
    if (st == SANE_STATUS_GOOD && hasDepth && find(SANE_NAME_BIT_DEPTH) >= 0 && (type != ptBW || depth == 1))
      st = setNumber(SANE_NAME_BIT_DEPTH, depth);
    return st;
  }

  // ---- geometry ----
  double toMm(const char* option, double v) const {
    // Some devices measure the area in pixels, which converts only through the current resolution:
    // 2550 pixels at 300 dpi are 2550 * 25.4 / 300 = 215.9 mm. An unreadable resolution counts as
    // 300 here and in fromMm, so that the two stay inverse to each other.
    const SANE_Option_Descriptor* d = desc(option);
    if (d && d->unit == SANE_UNIT_PIXEL) return v * 25.4 / resolution().value_or(300);
    return v;
  }
  double fromMm(const char* option, double mm) const {
    const SANE_Option_Descriptor* d = desc(option);
    if (d && d->unit == SANE_UNIT_PIXEL) return mm / 25.4 * resolution().value_or(300);
    return mm;
  }
  bool hasGeometry() const {
    return range(SANE_NAME_SCAN_TL_X) && range(SANE_NAME_SCAN_TL_Y) && range(SANE_NAME_SCAN_BR_X) &&
           range(SANE_NAME_SCAN_BR_Y);
  }
  // The largest area runs from the smallest top-left corner to the largest bottom-right one. Its
  // origin need not be 0, so widths are always taken as r - l, and positions given by users are
  // offset by l and t. Empty unless all four edges have a range.
  std::optional<Area> maxArea() const {
    if (!hasGeometry()) return std::nullopt;
    return Area{toMm(SANE_NAME_SCAN_TL_X, range(SANE_NAME_SCAN_TL_X)->min),
                toMm(SANE_NAME_SCAN_TL_Y, range(SANE_NAME_SCAN_TL_Y)->min),
                toMm(SANE_NAME_SCAN_BR_X, range(SANE_NAME_SCAN_BR_X)->max),
                toMm(SANE_NAME_SCAN_BR_Y, range(SANE_NAME_SCAN_BR_Y)->max)};
  }
  std::optional<Area> area() const {
    const auto l = getNumber(SANE_NAME_SCAN_TL_X), t = getNumber(SANE_NAME_SCAN_TL_Y);
    const auto r = getNumber(SANE_NAME_SCAN_BR_X), b = getNumber(SANE_NAME_SCAN_BR_Y);
    if (!l || !t || !r || !b) return std::nullopt;
    return Area{toMm(SANE_NAME_SCAN_TL_X, *l), toMm(SANE_NAME_SCAN_TL_Y, *t), toMm(SANE_NAME_SCAN_BR_X, *r),
                toMm(SANE_NAME_SCAN_BR_Y, *b)};
  }
  // Sets the scan area; the caller has checked it against maxArea.
  SANE_Status setArea(const Area& a) {
    // Requires an adjustable area, since full is dereferenced unchecked. With the old left edge at
    // 120 mm and a new right edge at 100 mm, moving the right edge first would turn the area
    // inside out. The first refused step ends the sequence, and the steps before it stay in force.
    const auto full = maxArea();
    // The corner first goes to the origin, so that no step makes an empty area.
    SANE_Status st = setNumber(SANE_NAME_SCAN_TL_X, fromMm(SANE_NAME_SCAN_TL_X, full->l));
    if (st == SANE_STATUS_GOOD) st = setNumber(SANE_NAME_SCAN_TL_Y, fromMm(SANE_NAME_SCAN_TL_Y, full->t));
    if (st == SANE_STATUS_GOOD) st = setNumber(SANE_NAME_SCAN_BR_X, fromMm(SANE_NAME_SCAN_BR_X, a.r));
    if (st == SANE_STATUS_GOOD) st = setNumber(SANE_NAME_SCAN_BR_Y, fromMm(SANE_NAME_SCAN_BR_Y, a.b));
    if (st == SANE_STATUS_GOOD) st = setNumber(SANE_NAME_SCAN_TL_X, fromMm(SANE_NAME_SCAN_TL_X, a.l));
    if (st == SANE_STATUS_GOOD) st = setNumber(SANE_NAME_SCAN_TL_Y, fromMm(SANE_NAME_SCAN_TL_Y, a.t));
    return st;
  }
  std::vector<int> pageSizes() const {
    // Code 0 comes first and is offered even without an adjustable area; setPageSize takes it as
    // the full scan area. Named sizes follow if they fit within kMmTolerance.
    std::vector<int> out{0};
    const auto full = maxArea();
    if (!full) return out;
    int n = 0;
    const int* codes = pageSizeCodes(&n);
    for (int i = 0; i < n; ++i) {
      const PageDimensions d = *pageSizeDimensions(codes[i]);
      if (d.width <= full->r - full->l + kMmTolerance && d.height <= full->b - full->t + kMmTolerance)
        out.push_back(codes[i]);
    }
    return out;
  }
  std::optional<int> pageSize() const {
    const auto a = area();
    const auto full = maxArea();
    if (!a || !full) return std::nullopt;
    // A named size is recognised only when the area starts at the scan origin, where setPageSize
    // puts it. Edges may differ by 1 mm, which absorbs rounding to pixels or device steps. An area
    // that matches nothing answers 0, while an empty result means that there is no readable area
    // at all.
    if (std::fabs(a->l - full->l) > 1 || std::fabs(a->t - full->t) > 1) return 0;
    int n = 0;
    const int* codes = pageSizeCodes(&n);
    for (int i = 0; i < n; ++i) {
      const PageDimensions d = *pageSizeDimensions(codes[i]);
      if (std::fabs(a->r - a->l - d.width) <= 1 && std::fabs(a->b - a->t - d.height) <= 1) return codes[i];
    }
    return 0;
  }

  // ---- feeder ----
  std::optional<std::string> sourceEntry(bool feeder, bool duplex) const {
    // Picks the first source entry of the requested kind; duplex is ignored for a flatbed. If no
    // one-sided feeder entry exists, the second loop accepts any feeder entry, so a device listing
    // only "ADF Duplex" still counts as having a feeder. The reverse does not hold: a missing
    // duplex entry gives no result.
    for (const std::string& s : stringList(SANE_NAME_SCAN_SOURCE)) {
      const SourceKind k = classifySource(s);
      if (k.feeder == feeder && (!feeder || k.duplex == duplex)) return s;
    }
    if (feeder && !duplex)  // a feeder that only names its front side, or one without a simplex entry
      for (const std::string& s : stringList(SANE_NAME_SCAN_SOURCE))
        if (classifySource(s).feeder) return s;
    return std::nullopt;
  }
  bool hasFeeder() const { return sourceEntry(true, false).has_value(); }
  bool hasDuplexEntry() const { return sourceEntry(true, true).has_value(); }
  // Two-sided scanning comes in two forms: as a source entry of its own, or as a separate boolean
  // option beside a feeder entry. setFeederEnabled serves both.
  bool hasDuplexOption() const {
    const SANE_Option_Descriptor* d = desc("duplex");
    return d && d->type == SANE_TYPE_BOOL;
  }
  bool hasDuplex() const { return hasDuplexEntry() || hasDuplexOption(); }
  bool feederSelected() const {
    const auto s = getString(SANE_NAME_SCAN_SOURCE);
    return s && classifySource(*s).feeder;
  }
  // Empty means that the device has no readable sensor, which differs from a sensor reporting no
  // paper. Callers asking whether paper is loaded treat the empty case as loaded.
  std::optional<bool> paperSensor() const {
    const auto v = getNumber(SANE_NAME_PAGE_LOADED);
    if (!v) return std::nullopt;
    return *v != 0;
  }
};

// One capability as answerCap reports it, before GetCap copies the parts that suit the requested
// container into the FCap fields. min, max and step are filled only with ctRange, items only with
// ctArray or ctEnumeration.
struct TTwain::CapAnswer {
  std::vector<int> containers;  // the ones offered, the capability's own first
  double value = 0, def = 0, min = 0, max = 0, step = 0;
  std::vector<double> items;
  bool settable = false;
};

TTwain::TTwain() = default;

TTwain::~TTwain() {
  // The device must be closed before saneRemoveUser, which may run sane_exit.
  FDevice.reset();
  if (FStarted) saneRemoveUser();
}

void TTwain::clearError() {
  FErrorCode = teNone;
  FErrorString.clear();
}

void TTwain::fail(int code, const String& message) {
  FErrorCode = code;
  FErrorString = message;
}

// Guard for calls that need a device: it records teSourceNotOpen itself, so callers only return
// their own failure value. FDevice being non-null is the one sign of an open source.
bool TTwain::requireOpen() {
  if (FDevice) return true;
  fail(teSourceNotOpen, u"The source is not open.");
  return false;
}

bool TTwain::isSourceOpen() const { return FDevice != nullptr; }

// ---- device and sources ----

int TTwain::StartDevice() {
  clearError();
  if (!FStarted) {
    if (!saneAddUser()) {
      fail(teNotStarted, u"The scanner interface cannot be started.");
      return 0;
    }
    FStarted = true;
  }
  // The device list is read once (probing is slow on real hardware) and again while empty.
  if (FSources.empty()) {
    const SANE_Device** list = nullptr;
    // A failed query counts as an empty list: StartDevice still answers 1, sourcesCount gives 0,
    // and the next StartDevice asks again.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD) list = nullptr;
    for (const SANE_Device** d = list; d && *d; ++d) {
      const std::string vendor = (*d)->vendor ? (*d)->vendor : "";
      const std::string model = (*d)->model ? (*d)->model : "";
      // The strings are copied because SANE keeps its device list valid only until the next
      // sane_get_devices or sane_exit. The technical name in brackets tells two scanners of the
      // same model apart.
      FSources.push_back({(*d)->name, text(vendor + (vendor.empty() ? "" : " ") + model + " (" + (*d)->name + ")")});
    }
  }
  return 1;
}

int TTwain::sourcesCount() {
  clearError();
  if (!FStarted) fail(teNotStarted, u"The scanner interface is not started.");
  return static_cast<int>(FSources.size());
}

String TTwain::GetSourceProductName(int index) {
  clearError();
  if (index < 0 || index >= static_cast<int>(FSources.size())) {
    fail(teNoSuchSource, u"There is no source with index " + number(index) + u".");
    return String();
  }
  return FSources[index].productName;
}

// Takes effect at the next OpenDataSource, which also checks the range; a source already open
// stays open until then.
void TTwain::setSourceIndex(int index) { FSourceIndex = index; }

int TTwain::OpenDataSource() {
  clearError();
  if (!FStarted) {
    fail(teNotStarted, u"The scanner interface is not started.");
    return 0;
  }
  if (FSourceIndex < 0 || FSourceIndex >= static_cast<int>(FSources.size())) {
    fail(teNoSuchSource, u"There is no source with index " + number(FSourceIndex) + u".");
    return 0;
  }
  const std::string& name = FSources[FSourceIndex].name;
  // Opening the source that is already open keeps it together with its current settings and
  // recorded defaults. For another source the old device is closed before the new one is opened,
  // so a failed open leaves no source open.
  if (FDevice && FDevice->name == name) return 1;
  FDevice.reset();
  auto dev = std::make_unique<Device>();
  dev->name = name;
  const SANE_Status st = sane_open(name.c_str(), &dev->handle);
  if (st != SANE_STATUS_GOOD) {
    // Keeps the destructor of dev from closing a handle that was never opened.
    dev->handle = nullptr;
    fail(teOpenFailed, u"Cannot open the source " + text(name) + u": " + text(sane_strstatus(st)) + u".");
    return 0;
  }
  // What the device holds right after opening counts as its defaults.
  if (auto v = dev->pixelType()) dev->defaults[ICAP_PIXELTYPE] = *v;
  // An option without a readable value gets no entry, and answerCap then reports the current value
  // as the default.
  if (auto v = dev->resolution()) dev->defaults[ICAP_XRESOLUTION] = dev->defaults[ICAP_YRESOLUTION] = *v;
  if (auto v = dev->pageSize()) dev->defaults[ICAP_SUPPORTEDSIZES] = *v;
  if (auto v = dev->getNumber(SANE_NAME_BRIGHTNESS)) dev->defaults[ICAP_BRIGHTNESS] = *v;
  if (auto v = dev->getNumber(SANE_NAME_CONTRAST)) dev->defaults[ICAP_CONTRAST] = *v;
  if (auto v = dev->getNumber(SANE_NAME_THRESHOLD)) dev->defaults[ICAP_THRESHOLD] = *v;
  FDevice = std::move(dev);
  return 1;
}

int TTwain::CloseDataSource() {
  clearError();
  FDevice.reset();
  return 1;
}

// ---- settings ----

int TTwain::pixelType() {
  clearError();
  if (!requireOpen()) return -1;
  if (auto t = FDevice->pixelType()) return *t;
  fail(teScanFailed, u"The source's scan mode is none of BW, GRAY and RGB.");
  return -1;
}

void TTwain::setPixelType(int type) {
  clearError();
  if (!requireOpen()) return;
  const SANE_Status st = FDevice->setPixelType(type);
  if (st == SANE_STATUS_UNSUPPORTED)
    fail(teBadValue, u"The source does not support the pixel type " + number(type) + u".");
  else if (st != SANE_STATUS_GOOD)
    fail(teBadValue, u"The source refuses the pixel type " + number(type) + u": " + text(sane_strstatus(st)) + u".");
}

void TTwain::setTransferMode(int mode) {
  clearError();
  if (mode != 0 && mode != 1) {
    fail(teBadValue, u"Unknown transfer mode " + number(mode) + u".");
    return;
  }
  FTransferMode = mode;
}

double TTwain::resolution() {
  clearError();
  if (!requireOpen()) return -1;
  if (auto r = FDevice->resolution()) return *r;
  fail(teCapNotSupported, u"The source does not report its resolution.");
  return -1;
}

void TTwain::setResolution(double dpi) {
  clearError();
  if (!requireOpen()) return;
  const char* opt = FDevice->resolutionOption();
  bool allowed = false;
  // A device with neither a range nor a list offers nothing to check against, so each resolution
  // is refused. The small margins absorb floating-point error; within a range, the device's step
  // is not checked here.
  if (auto r = FDevice->range(opt)) allowed = dpi >= r->min - 1e-9 && dpi <= r->max + 1e-9;
  if (auto list = FDevice->wordList(opt))
    allowed = std::any_of(list->begin(), list->end(), [dpi](double v) { return std::fabs(v - dpi) < 1e-6; });
  if (!allowed) {
    fail(teBadValue, u"The source does not support the resolution " + number(dpi) + u" dpi.");
    return;
  }
  SANE_Status st = FDevice->setNumber(opt, dpi);
  // Only with the horizontal option in use does the vertical one have to follow, so that pixels
  // stay square. The comparison goes through std::string because comparing the two pointers would
  // not compare the names.
  if (st == SANE_STATUS_GOOD && FDevice->find(SANE_NAME_SCAN_Y_RESOLUTION) >= 0 && opt != std::string(SANE_NAME_SCAN_RESOLUTION))
    st = FDevice->setNumber(SANE_NAME_SCAN_Y_RESOLUTION, dpi);
  if (st != SANE_STATUS_GOOD)
    fail(teBadValue, u"The source refuses the resolution " + number(dpi) + u" dpi: " + text(sane_strstatus(st)) + u".");
}

int TTwain::pageSize() {
  clearError();
  if (!requireOpen()) return -1;
  if (auto p = FDevice->pageSize()) return *p;
  fail(teCapNotSupported, u"The source has no adjustable scan area.");
  return -1;
}

void TTwain::setPageSize(int code) {
  clearError();
  if (!requireOpen()) return;
  const auto full = FDevice->maxArea();
  if (!full) {
    fail(teCapNotSupported, u"The source has no adjustable scan area.");
    return;
  }
  // Code 0 keeps the full area. A named size is placed at the scan origin, with its far edges
  // measured from there.
  Area a = *full;
  if (code != 0) {
    const auto d = pageSizeDimensions(code);
    if (!d) {
      fail(teBadValue, u"Unknown page size " + number(code) + u".");
      return;
    }
    if (d->width > full->r - full->l + kMmTolerance || d->height > full->b - full->t + kMmTolerance) {
      fail(teBadValue, u"The source cannot scan the page size " + number(code) + u" (" + number(d->width) + u" x " +
                           number(d->height) + u" mm); its largest area is " + number(full->r - full->l) + u" x " +
                           number(full->b - full->t) + u" mm.");
      return;
    }
    // The check above lets a page exceed the bed by up to kMmTolerance; clipping keeps the edges
    // within the device's range. On a bed 209.6 mm wide starting at 0, a 210 mm page ends at
    // 209.6.
    a.r = std::min(full->r, a.l + d->width);
    a.b = std::min(full->b, a.t + d->height);
  }
  const SANE_Status st = FDevice->setArea(a);
  if (st != SANE_STATUS_GOOD)
    fail(teBadValue, u"The source refuses the page size " + number(code) + u": " + text(sane_strstatus(st)) + u".");
}

void TTwain::setUnitOfMeasure(int unit) {
  clearError();
  if (unit < unInches || unit > unPixels) {
    fail(teBadValue, u"Unknown unit of measure " + number(unit) + u".");
    return;
  }
  FUnit = unit;
}

// Gives 0 when the unit cannot be converted; callers must test for that before dividing or
// scaling. The resolution matters for pixels, whose size depends on it.
double TTwain::mmPerUnit() {
  const double dpi = FDevice ? FDevice->resolution().value_or(0) : 0;
  return millimetresPerUnit(FUnit, dpi).value_or(0);
}

int TTwain::SetImageLayout(double left, double top, double right, double bottom) {
  clearError();
  if (!requireOpen()) return 0;
  const auto full = FDevice->maxArea();
  if (!full) {
    fail(teCapNotSupported, u"The source has no adjustable scan area.");
    return 0;
  }
  const double k = mmPerUnit();
  // Written as a negated conjunction so that NaN coordinates fail as well, since comparisons with
  // NaN are false.
  if (k <= 0 || !(left >= 0 && top >= 0 && right > left && bottom > top)) {
    fail(teBadValue, u"Bad image layout " + number(left) + u", " + number(top) + u", " + number(right) + u", " +
                         number(bottom) + u".");
    return 0;
  }
  // The coordinates count from the scanner's origin in the current unit. With k = 25.4 and an
  // origin of 0, a right edge of 8.5 becomes 215.9 mm; on a bed of 215.7 mm that passes the
  // tolerance and is then clipped to 215.7.
  const Area a{full->l + left * k, full->t + top * k, full->l + right * k, full->t + bottom * k};
  if (a.r > full->r + kMmTolerance || a.b > full->b + kMmTolerance) {
    fail(teBadValue, u"The image layout lies outside the source's scan area of " + number(full->r - full->l) +
                         u" x " + number(full->b - full->t) + u" mm.");
    return 0;
  }
  const SANE_Status st = FDevice->setArea({a.l, a.t, std::min(a.r, full->r), std::min(a.b, full->b)});
  if (st != SANE_STATUS_GOOD) {
    fail(teBadValue, u"The source refuses the image layout: " + text(sane_strstatus(st)) + u".");
    return 0;
  }
  return 1;
}

std::optional<std::vector<int>> TTwain::GetUnitsOfMeasure() {
  clearError();
  if (!requireOpen()) return std::nullopt;
  return std::vector<int>{unInches, unCentimeters, unPicas, unPoints, unTwips, unPixels};
}

std::optional<std::vector<int>> TTwain::GetPixelTypes() {
  clearError();
  if (!requireOpen()) return std::nullopt;
  return FDevice->pixelTypes();
}

std::optional<std::vector<double>> TTwain::GetResolutions() {
  clearError();
  if (!requireOpen()) return std::nullopt;
  const char* opt = FDevice->resolutionOption();
  if (auto list = FDevice->wordList(opt)) return list;
  if (auto r = FDevice->range(opt)) {
    // A continuous range is offered as its ends and the usual steps between them.
    std::set<double> out{r->min, r->max};
    // The strict comparisons leave the ends to the set itself, which sorts and removes duplicates:
    // a range of 75 to 600 gives 75, 100, 150, 200, 240, 300, 400 and 600.
    for (double v : {50.0, 75.0, 100.0, 150.0, 200.0, 240.0, 300.0, 400.0, 600.0, 800.0, 1200.0, 2400.0, 4800.0})
      if (v > r->min && v < r->max) out.insert(v);
    return std::vector<double>(out.begin(), out.end());
  }
  fail(teCapNotSupported, u"The source does not report its resolutions.");
  return std::nullopt;
}

std::optional<std::vector<int>> TTwain::GetPageSizes() {
  clearError();
  if (!requireOpen()) return std::nullopt;
  if (!FDevice->hasGeometry()) {
    fail(teCapNotSupported, u"The source has no adjustable scan area.");
    return std::nullopt;
  }
  return FDevice->pageSizes();
}

// Limits what Acquire may add; pages already held are not dropped when the limit goes below their
// number.
void TTwain::setMaxImages(int value) {
  clearError();
  if (value < 1) {
    fail(teBadValue, u"The image buffer must hold at least one page.");
    return;
  }
  FMaxImages = value;
}

void TTwain::setTiffCompression(int code) {
  clearError();
  if (!isTiffCompression(code)) {
    fail(teBadValue, u"Unknown TIFF compression " + number(code) + u".");
    return;
  }
  FTiffCompression = code;
}

// -1 stands for scanning until the feeder is empty, hence the gap at 0. Acquire uses the count
// only with the feeder selected and automatic feeding on.
void TTwain::setXferCount(int value) {
  clearError();
  if (value == 0 || value < -1) {
    fail(teBadValue, u"The transfer count must be -1 or a positive number.");
    return;
  }
  FXferCount = value;
}

// ---- feeder and duplex ----

int TTwain::feederPresent() {
  clearError();
  if (!requireOpen()) return -1;
  return FDevice->hasFeeder() ? 1 : 0;
}

int TTwain::feederEnabled() {
  clearError();
  if (!requireOpen()) return -1;
  return FDevice->feederSelected() ? 1 : 0;
}

void TTwain::setFeederEnabled(int value) {
  clearError();
  if (!requireOpen()) return;
  if (value && !FDevice->hasFeeder()) {
    fail(teNoFeeder, u"The source has no document feeder.");
    return;
  }
  if (FDevice->find(SANE_NAME_SCAN_SOURCE) < 0) {
    if (value) fail(teNoFeeder, u"The source has no document feeder.");
    return;  // a source without a choice scans from where it always does
  }
  // The two-sided entry is requested only if the device has one; where duplex is a separate
  // option, the one-sided entry is chosen and the option is set afterwards. With value 0 this
  // looks for an entry that is not a feeder, so a missing entry means that there is no flatbed.
  const auto entry = FDevice->sourceEntry(value != 0, FWantDuplex && FDevice->hasDuplexEntry());
  if (!entry) {
    fail(teBadValue, u"The source has no flatbed.");
    return;
  }
  SANE_Status st = FDevice->setString(SANE_NAME_SCAN_SOURCE, *entry);
  if (st == SANE_STATUS_GOOD && value && FDevice->hasDuplexOption()) st = FDevice->setNumber("duplex", FWantDuplex);
  if (st != SANE_STATUS_GOOD)
    fail(teBadValue, u"The source refuses the paper source \"" + text(*entry) + u"\": " + text(sane_strstatus(st)) + u".");
}

int TTwain::feederLoaded() {
  clearError();
  if (!requireOpen()) return -1;
  if (!FDevice->hasFeeder()) return 0;
  // Without a readable sensor the feeder is assumed to be loaded; an empty one then shows up as
  // teFeederEmpty when Acquire starts.
  return FDevice->paperSensor().value_or(true) ? 1 : 0;
}

int TTwain::duplex() {
  clearError();
  if (!requireOpen()) return -1;
  return FDevice->hasDuplex() ? 1 : 0;
}

int TTwain::duplexEnabled() {
  clearError();
  if (!requireOpen()) return -1;
  return FDevice->hasDuplex() && FWantDuplex ? 1 : 0;
}

void TTwain::setDuplexEnabled(int value) {
  clearError();
  if (!requireOpen()) return;
  if (value && !FDevice->hasDuplex()) {
    fail(teBadValue, u"The source cannot scan both sides.");
    return;
  }
  FWantDuplex = value != 0;
  // The wish is remembered even while the flatbed is selected and applied when the feeder is next
  // enabled. If the feeder is already in use it is selected again at once, and an error from that
  // call remains as the result of this one.
  if (FDevice->feederSelected()) setFeederEnabled(1);  // picks the one- or two-sided feeder
}

// ---- capabilities ----

std::optional<TTwain::CapAnswer> TTwain::answerCap(int code) {
  // Needs an open device, which GetCap, SetCap and IsCapSupported check beforehand. The helpers
  // below fill the shared answer a and return a copy of it; an empty result means the capability
  // is not supported. No error is recorded here, so probing a capability leaves the error state
  // alone.
  Device& d = *FDevice;
  CapAnswer a;
  auto defaultOf = [&](int c, double fallback) {
    const auto it = d.defaults.find(c);
    return it == d.defaults.end() ? fallback : it->second;
  };
  auto one = [&](double v, bool settable) {
    a.containers = {ctOneValue};
    a.value = a.def = v;
    a.settable = settable;
    return a;
  };
  // Maps a numeric SANE option to a capability: always readable as one value, and also as a range
  // or an enumeration if the option is constrained that way.
  auto numericOption = [&](const char* opt) -> std::optional<CapAnswer> {
    const auto v = d.getNumber(opt);
    if (!v) return std::nullopt;
    a.containers = {ctOneValue};
    a.value = *v;
    a.def = defaultOf(code, *v);
    if (auto r = d.range(opt)) {
      a.containers.push_back(ctRange);
      a.min = r->min, a.max = r->max, a.step = r->quant;
    } else if (auto list = d.wordList(opt)) {
      a.containers.push_back(ctEnumeration);
      a.items = *list;
    }
    const SANE_Option_Descriptor* desc = d.desc(opt);
    a.settable = desc && SANE_OPTION_IS_SETTABLE(desc->cap);
    return a;
  };
  auto enumeration = [&](double v, double def, const std::vector<int>& items) {
    a.containers = {ctOneValue, ctEnumeration};
    a.value = v;
    a.def = def;
    a.items.assign(items.begin(), items.end());
    a.settable = true;
    return a;
  };

  switch (code) {
    case CAP_XFERCOUNT: return one(FXferCount, true);
    case ICAP_COMPRESSION: {
      enumeration(0, 0, {0});
      return a;
    }
    case ICAP_PIXELTYPE: {
      const auto t = d.pixelType();
      if (!t) return std::nullopt;
      return enumeration(*t, defaultOf(code, *t), d.pixelTypes());
    }
    case ICAP_UNITS: return enumeration(FUnit, unInches, {0, 1, 2, 3, 4, 5});
    case ICAP_XFERMECH: return enumeration(FTransferMode, 0, {0, 1});
    case CAP_SUPPORTEDCAPS: {
      a.containers = {ctArray, ctEnumeration};
      // Builds the list by probing: a code is included if answerCap has an answer for it on this
      // device at the moment. CAP_SUPPORTEDCAPS is added without asking, because probing it would
      // recurse without end. Each nested call has its own answer, so the list being built is not
      // disturbed.
      for (int c : {CAP_XFERCOUNT, ICAP_COMPRESSION, ICAP_PIXELTYPE, ICAP_UNITS, ICAP_XFERMECH, CAP_FEEDERENABLED,
                    CAP_FEEDERLOADED, CAP_SUPPORTEDCAPS, CAP_AUTOFEED, CAP_PAPERDETECTABLE, CAP_UICONTROLLABLE,
                    CAP_DEVICEONLINE, CAP_DUPLEX, CAP_DUPLEXENABLED, ICAP_BRIGHTNESS, ICAP_CONTRAST,
                    ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
                    ICAP_SUPPORTEDSIZES, ICAP_THRESHOLD, ICAP_BITDEPTH})
        if (c == CAP_SUPPORTEDCAPS || answerCap(c)) a.items.push_back(c);
      return a;
    }
    case CAP_FEEDERENABLED:
      if (!d.hasFeeder()) return std::nullopt;
      return one(d.feederSelected() ? 1 : 0, true);
    case CAP_FEEDERLOADED:
      if (!d.hasFeeder()) return std::nullopt;
      return one(d.paperSensor().value_or(true) ? 1 : 0, false);
    case CAP_AUTOFEED:
      if (!d.hasFeeder()) return std::nullopt;
      return one(FAutoFeed, true);
    case CAP_PAPERDETECTABLE: return one(d.paperSensor().has_value() ? 1 : 0, false);
    case CAP_UICONTROLLABLE: return one(1, false);
    case CAP_DEVICEONLINE: return one(1, false);
    case CAP_DUPLEX: return one(d.hasDuplex() ? 1 : 0, false);
    case CAP_DUPLEXENABLED:
      if (!d.hasDuplex()) return std::nullopt;
      return one(FWantDuplex ? 1 : 0, true);
    case ICAP_BRIGHTNESS: return numericOption(SANE_NAME_BRIGHTNESS);
    case ICAP_CONTRAST: return numericOption(SANE_NAME_CONTRAST);
    case ICAP_THRESHOLD: return numericOption(SANE_NAME_THRESHOLD);
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: return numericOption(d.resolutionOption());
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: {
      // The bed size is expressed in the current unit, so it changes with setUnitOfMeasure. In
      // pixels it needs a readable resolution; without one the capability counts as unsupported.
      const auto full = d.maxArea();
      const double k = mmPerUnit();
      if (!full || k <= 0) return std::nullopt;
      return one((code == ICAP_PHYSICALWIDTH ? full->r - full->l : full->b - full->t) / k, false);
    }
    case ICAP_SUPPORTEDSIZES: {
      const auto p = d.pageSize();
      if (!p) return std::nullopt;
      return enumeration(*p, defaultOf(code, *p), d.pageSizes());
    }
    case ICAP_BITDEPTH: {
      const auto t = d.pixelType();
      if (!t) return std::nullopt;
      // Follows from the pixel type, not from the depth option: 1 for BW, 8 bits per channel
      // otherwise. It stays read-only because settable is left false; setPixelType chooses the
      // depth.
      const double depth = *t == ptBW ? 1 : 8;
      a.containers = {ctOneValue};
      a.value = a.def = depth;
      if (auto list = d.wordList(SANE_NAME_BIT_DEPTH)) {
        a.containers.push_back(ctEnumeration);
        a.items = *list;
      }
      return a;
    }
    default: return std::nullopt;
  }
}

int TTwain::GetCap() {
  clearError();
  // The results of the previous read are wiped first, so a failed call cannot leave old values
  // behind.
  FCapItems.reset();
  FCapNumItems = 0;
  FCapValue = FCapDefValue = FCapMinValue = FCapMaxValue = FCapStepSize = 0;
  FCapStringValue.clear();
  if (!requireOpen()) {
    FCapType = 0;
    return 0;
  }
  const auto a = answerCap(FCapability);
  if (!a) {
    FCapType = 0;
    fail(teCapNotSupported,
         u"The source does not support the capability " + capabilityName(FCapability).value_or(number(FCapability)) + u".");
    return 0;
  }
  // FCapType is both request and answer: a container the capability offers is kept, otherwise the
  // capability's first one replaces it. Asking for ctRange on ICAP_PIXELTYPE therefore comes back
  // as ctOneValue.
  if (std::find(a->containers.begin(), a->containers.end(), FCapType) == a->containers.end())
    FCapType = a->containers.front();
  FCapValue = a->value;
  FCapDefValue = a->def;
  if (FCapType == ctRange) {
    FCapMinValue = a->min;
    FCapMaxValue = a->max;
    FCapStepSize = a->step;
  }
  if (FCapType == ctArray || FCapType == ctEnumeration) {
    FCapItems = a->items;
    FCapNumItems = static_cast<int>(a->items.size());
  }
  return 1;
}

std::optional<std::vector<double>> TTwain::capItems() {
  clearError();
  if (!FCapItems) fail(teBadValue, u"The last capability read holds no list of items.");
  return FCapItems;
}

int TTwain::IsCapSupported() {
  clearError();
  if (!FDevice) return 0;
  return answerCap(FCapability) ? 1 : 0;
}

// Routes the value to the ordinary setter, so both ways of setting share the same checks. Success
// is judged by FErrorCode alone, which means that a new case must clear the error or call a setter
// that does. Codes and counts use the rounded i, while resolution and the brightness group keep
// the fraction.
bool TTwain::setCapValue(int code, double v) {
  const int i = static_cast<int>(std::lround(v));
  switch (code) {
    case CAP_XFERCOUNT: setXferCount(i); break;
    case ICAP_COMPRESSION:
      clearError();
      if (i != 0) fail(teBadValue, u"The source delivers uncompressed pages only.");
      break;
    case ICAP_PIXELTYPE: setPixelType(i); break;
    case ICAP_UNITS: setUnitOfMeasure(i); break;
    case ICAP_XFERMECH: setTransferMode(i); break;
    case CAP_FEEDERENABLED: setFeederEnabled(i); break;
    case CAP_AUTOFEED: setAutoFeed(i); clearError(); break;
    case CAP_DUPLEXENABLED: setDuplexEnabled(i); break;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: setResolution(v); break;
    case ICAP_SUPPORTEDSIZES: setPageSize(i); break;
    case ICAP_BRIGHTNESS:
    case ICAP_CONTRAST:
    case ICAP_THRESHOLD: {
      clearError();
      const char* opt = code == ICAP_BRIGHTNESS ? SANE_NAME_BRIGHTNESS : code == ICAP_CONTRAST ? SANE_NAME_CONTRAST : SANE_NAME_THRESHOLD;
      const auto r = FDevice->range(opt);
      // Only a range is checked here, for a message that names the limits; other constraints are
      // left to the device to accept or refuse.
      if (r && (v < r->min || v > r->max)) {
        fail(teBadValue, u"The value " + number(v) + u" lies outside " + number(r->min) + u" to " + number(r->max) + u".");
        break;
      }
      const SANE_Status st = FDevice->setNumber(opt, v);
      if (st != SANE_STATUS_GOOD) fail(teBadValue, u"The source refuses the value: " + text(sane_strstatus(st)) + u".");
      break;
    }
    default: fail(teBadValue, u"The capability cannot be set."); break;
  }
  return FErrorCode == teNone;
}

int TTwain::SetCap() {
  clearError();
  if (!requireOpen()) return 0;
  const int code = FCapability;
  const auto a = answerCap(code);
  if (!a) {
    fail(teCapNotSupported, u"The source does not support the capability " + capabilityName(code).value_or(number(code)) + u".");
    return 0;
  }
  // Since GetCap leaves its container in FCapType, a caller that has just read a range or a list
  // must set it to ctOneValue before calling SetCap.
  if (FCapType != ctOneValue) {
    fail(teBadValue, u"Capabilities are set as single values only.");
    return 0;
  }
  if (!a->settable) {
    fail(teBadValue, u"The capability " + capabilityName(code).value_or(number(code)) + u" is read-only.");
    return 0;
  }
  return setCapValue(code, FCapValue) ? 1 : 0;
}

// ---- acquisition ----

namespace {

// Reads the frames of one page after sane_start succeeded for its first frame.
SANE_Status readFrames(SANE_Handle h, double dpi, Image& out) {
  // Collects one page from one or more frames. Grey and RGB pages come in a single frame;
  // three-pass scanners send red, green and blue as separate frames, merged here into interleaved
  // RGB. out is assigned only on success.
  std::vector<std::uint8_t> data;
  int width = 0, rows = 0;
  PixelFormat fmt = PixelFormat::Gray8;
  std::size_t stride = 0;
  std::vector<std::uint8_t> chunk(1 << 16), line;
  for (bool first = true;; first = false) {
    if (!first) {
      const SANE_Status st = sane_start(h);
      if (st != SANE_STATUS_GOOD) return st;
    }
    SANE_Parameters p;
    SANE_Status st = sane_get_parameters(h, &p);
    if (st != SANE_STATUS_GOOD) return st;
    const bool planar = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    // Rejects layouts the code below cannot unpack, including lines too short for their pixels:
    // 2481 one-bit pixels need 311 bytes, as 310 * 8 = 2480 falls short. A negative line count is
    // allowed; SANE uses -1 when the page length is unknown in advance.
    if (p.pixels_per_line <= 0 || p.lines == 0 || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
        (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && !planar) ||
        static_cast<long>(p.bytes_per_line) * 8 < static_cast<long>(p.pixels_per_line) * channels * p.depth)
      return SANE_STATUS_INVAL;
    if (first) {
      width = p.pixels_per_line;
      fmt = p.format == SANE_FRAME_GRAY ? (p.depth == 1 ? PixelFormat::BlackWhite : PixelFormat::Gray8) : PixelFormat::Rgb24;
      stride = rowBytes(width, fmt);
      if (p.lines > 0) data.reserve(stride * static_cast<std::size_t>(p.lines));
    } else if (p.pixels_per_line != width || !planar) {
      return SANE_STATUS_INVAL;
    }
    const int plane = p.format == SANE_FRAME_GREEN ? 1 : p.format == SANE_FRAME_BLUE ? 2 : 0;
    line.assign(static_cast<std::size_t>(p.bytes_per_line), 0);
    // Both counters restart for each frame while rows keeps the height reached so far, so a later
    // colour frame fills the rows that the first one created.
    std::size_t filled = 0;
    int row = 0;
    auto sample = [&](int i) -> std::uint8_t {  // the i-th sample of the line as 8 bits
      if (p.depth == 8) return line[i];
      if (p.depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, &line[2 * i], 2);
        // SANE delivers 16-bit samples in the machine's byte order, so the shift yields the high
        // byte on either kind of machine: 0xABCD becomes 0xAB.
        return static_cast<std::uint8_t>(v >> 8);
      }
      return (line[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0;
    };
    auto finishLine = [&] {
      // The image grows one zero-filled row at a time, which also serves pages of unknown length.
      if (row >= rows) {
        data.resize(data.size() + stride, 0);
        ++rows;
      }
      std::uint8_t* dst = data.data() + static_cast<std::size_t>(row) * stride;
      if (fmt == PixelFormat::BlackWhite) {
        std::memcpy(dst, line.data(), stride);  // a set bit is black on both sides
        // Clears the padding bits after the last pixel: with a width of 13, width & 7 is 5 and
        // 0xFF00 >> 5 ends in 0xF8, which keeps five bits.
        if (width & 7) dst[stride - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width & 7));
      } else if (planar) {
        for (int x = 0; x < width; ++x) dst[3 * x + plane] = sample(x);
      } else if (p.depth == 8) {
        std::memcpy(dst, line.data(), stride);
      } else {
        for (std::size_t i = 0; i < stride; ++i) dst[i] = sample(static_cast<int>(i));
      }
      ++row;
    };
    for (;;) {
      SANE_Int got = 0;
      st = sane_read(h, chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
      if (st == SANE_STATUS_EOF) break;
      if (st != SANE_STATUS_GOOD) return st;
      for (SANE_Int i = 0; i < got;) {
        // Reads do not respect line ends, so line and filled carry an unfinished line over to the
        // next read. With 2480-byte lines, a full chunk of 65536 bytes holds 26 lines and leaves
        // 1056 bytes. An incomplete line at the end of the frame is dropped.
        const std::size_t take = std::min<std::size_t>(line.size() - filled, static_cast<std::size_t>(got - i));
        std::memcpy(line.data() + filled, chunk.data() + i, take);
        filled += take;
        i += static_cast<SANE_Int>(take);
        if (filled == line.size()) {
          finishLine();
          filled = 0;
        }
      }
    }
    if (p.last_frame) break;
  }
  if (rows == 0) return SANE_STATUS_INVAL;
  out = Image(width, rows, fmt, dpi, dpi, std::move(data));
  return SANE_STATUS_GOOD;
}

}  // namespace

int TTwain::Acquire() {
  clearError();
  // Flag 0 reports a page just stored, flag 1 that the acquisition failed.
  auto report = [this](int flag) {
    if (OnPostScan) OnPostScan(this, flag);
  };
  if (!requireOpen()) {
    report(1);
    return 0;
  }
  const bool feeder = FDevice->feederSelected();
  // The flatbed, or a feeder without automatic feeding, gives one page per call. Otherwise the
  // count is an upper limit: with FXferCount 5 and three sheets loaded, three pages are scanned
  // and the call still succeeds.
  const int wanted = !feeder || !FAutoFeed ? 1 : FXferCount;  // -1: until the feeder is empty
  const double dpi = FDevice->resolution().value_or(0);
  if (FDevice->find(FDevice->resolutionOption()) >= 0 && dpi < 1) {
    // Some devices open with a resolution that gives no pixels and would never end the page.
    fail(teBadValue, u"The resolution " + number(dpi) + u" dpi is too low to scan.");
    report(1);
    return 0;
  }
  int scanned = 0;
  bool ok = true;
  while (wanted < 0 || scanned < wanted) {
    // Checked before sane_start, so that no sheet is drawn in that could not be kept.
    if (numImages() >= FMaxImages) {
      fail(teBufferFull, u"The image buffer is full (" + number(FMaxImages) + u" pages).");
      ok = false;
      break;
    }
    SANE_Status st = sane_start(FDevice->handle);
    Image page;
    if (st == SANE_STATUS_GOOD) st = readFrames(FDevice->handle, dpi, page);
    // Running out of paper is an ordinary end only after at least one page; on the first page it
    // is reported as teFeederEmpty.
    if (st == SANE_STATUS_NO_DOCS && scanned > 0 && feeder) break;  // the batch is through
    if (st != SANE_STATUS_GOOD) {
      const auto [code, why] = fromStatus(st);
      fail(code, why);
      ok = false;
      break;
    }
    try {
      // Compressing and storing can throw, for example when memory runs out; the pages stored
      // before remain in the buffer.
      FPages.add(page);
    } catch (const std::exception& e) {
      fail(teNoMemory, u"The page cannot be kept: " + text(e.what()));
      ok = false;
      break;
    }
    ++scanned;
    report(0);
  }
  // SANE requires sane_cancel to end a batch, also after a normal finish, before the device can be
  // given new settings.
  sane_cancel(FDevice->handle);
  if (!ok) {
    // The event handler may call other members; the failure is what it must see.
    const int code = FErrorCode;
    const String why = FErrorString;
    report(1);
    FErrorCode = code;
    FErrorString = why;
    return 0;
  }
  return 1;
}

// ---- page buffer ----

bool TTwain::checkIndex(int index) {
  if (index >= 0 && index < numImages()) return true;
  fail(teNoSuchImage, u"There is no image with index " + number(index) + u" in the buffer.");
  return false;
}

Image TTwain::GetImageAsHBitmap(int index) {
  clearError();
  if (!checkIndex(index)) return Image();
  return FPages.get(index);
}

// The newest page is the current one. With an empty buffer the index becomes -1, which checkIndex
// turns into teNoSuchImage and an empty image.
Image TTwain::GetCurrentImageAsHBitmap() { return GetImageAsHBitmap(numImages() - 1); }

int TTwain::DeleteImage(int index) {
  clearError();
  if (!checkIndex(index)) return -1;
  FPages.remove(index);
  return 0;
}

// Shared path for the page operations: inflate, apply op, compress again. The stored page is
// replaced only after op has succeeded, so an exception, such as one for bad parameters, leaves it
// unchanged. The image calls answer 0 for success and -1 for failure, unlike the device calls,
// which answer 1 and 0.
int TTwain::modifyPage(int index, const std::function<Image(const Image&)>& op) {
  clearError();
  if (!checkIndex(index)) return -1;
  try {
    FPages.replace(index, op(FPages.get(index)));
  } catch (const std::exception& e) {
    fail(teImageOperation, u"The image operation failed: " + text(e.what()));
    return -1;
  }
  return 0;
}

int TTwain::RotateImage(int index, double rotationAngle, Color borderColor) {
  return modifyPage(index, [&](const Image& p) { return rotateImage(p, rotationAngle, borderColor); });
}

int TTwain::DetectImageBorder(int index, int borderSize, int scanIntervalX, int scanIntervalY) {
  return modifyPage(index, [&](const Image& p) { return detectImageBorder(p, borderSize, scanIntervalX, scanIntervalY); });
}

int TTwain::DespeckleImage(int index, int level1, int level2, int radius, int level3) {
  return modifyPage(index, [&](const Image& p) { return despeckleImage(p, level1, level2, radius, level3); });
}

int TTwain::SaveImage(int index, const String& path) {
  clearError();
  if (!checkIndex(index)) return -1;
  try {
    // Only the value 1 of FTiffMultiPage selects multi-page saving; other values count as off.
    saveTiff(FPages.get(index), path, FTiffCompression, FTiffMultiPage == 1);
  } catch (const Exception& e) {
    fail(teFileError, e.Message());
    return -1;
  } catch (const std::exception& e) {
    fail(teFileError, text(e.what()));
    return -1;
  }
  return 0;
}

}  // namespace scan
