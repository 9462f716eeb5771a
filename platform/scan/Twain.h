#pragma once
// The scanning control: the members the scanning form and the scanner information form use,
// under their own names, carried out on the system's scanner interface (SANE). Sources are the
// SANE devices; pixel type, resolution, page size, scan area, feeder and duplex map onto the
// device's options; capabilities that SANE cannot express answer "not supported". Acquired
// pages go into a compressed page buffer, and each page raises OnPostScan.
//
// Properties are a getter with the property's name and a setter with "set" in front. Every
// member clears errorCode first and sets it (with errorString) when it fails; reads that fail
// answer -1, operations answer 1 or 0 as each one says.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/RtlString.h"
#include "platform/scan/Image.h"
#include "platform/scan/PageBuffer.h"
#include "platform/scan/TwainCaps.h"

namespace scan {

// errorCode values.
enum TwainError : int {
  teNone = 0,
  teNotStarted = 1,        // StartDevice has not succeeded
  teNoSuchSource = 2,      // sourceIndex outside the source list
  teSourceNotOpen = 3,     // the member needs an open source
  teOpenFailed = 4,        // the device could not be opened
  teCapNotSupported = 5,   // the source cannot express the capability
  teBadValue = 6,          // the source refuses the value
  teNoFeeder = 7,          // the source has no document feeder
  teFeederEmpty = 8,       // the feeder holds no paper
  tePaperJam = 9,
  teCoverOpen = 10,
  teDeviceBusy = 11,
  teIoError = 12,
  teNoMemory = 13,
  teAccessDenied = 14,
  teCancelled = 15,
  teBufferFull = 16,       // maxImages pages are in the buffer
  teNoSuchImage = 17,      // image index outside the buffer
  teImageOperation = 18,   // a page operation failed
  teFileError = 19,        // a page could not be written
  teScanFailed = 20,       // any other failure of the device
};

class TTwain {
 public:
  TTwain();
  ~TTwain();
  TTwain(const TTwain&) = delete;
  TTwain& operator=(const TTwain&) = delete;

  // Device and sources.
  int StartDevice();  // 1 when the scanner interface is ready
  int sourcesCount();
  String GetSourceProductName(int index);
  int sourceIndex() const { return FSourceIndex; }
  void setSourceIndex(int index);
  int OpenDataSource();   // 1 opened (or already open), 0 failed
  int CloseDataSource();  // 1
  bool isSourceOpen() const;
  // 1 = the source's own dialog during acquisition. SANE devices have none, so scanning
  // always runs without one; the value is kept for the caller.
  int showUI() const { return FShowUI; }
  void setShowUI(int value) { FShowUI = value; }

  // Capabilities: set capability (and capType), then GetCap, SetCap or IsCapSupported.
  int capability() const { return FCapability; }
  void setCapability(int code) { FCapability = code; }
  int capType() const { return FCapType; }
  void setCapType(int type) { FCapType = type; }
  double capValue() const { return FCapValue; }
  void setCapValue(double value) { FCapValue = value; }
  String capStringValue() const { return FCapStringValue; }
  double capDefValue() const { return FCapDefValue; }
  double capMinValue() const { return FCapMinValue; }
  double capMaxValue() const { return FCapMaxValue; }
  double capStepSize() const { return FCapStepSize; }
  int capNumItems() const { return FCapNumItems; }
  // The items of an array or enumeration read by GetCap; nothing (and an error) otherwise.
  std::optional<std::vector<double>> capItems();
  // Reads the capability into the cap* members. When the source offers it in the container
  // capType asks for, that container is read; otherwise the capability's own container, and
  // capType then tells which. 1 on success; 0 with capType 0 on failure.
  int GetCap();
  // Sets the capability to capValue; only single values (capType 1) can be set. 1 or 0.
  int SetCap();
  int IsCapSupported();  // 1 or 0

  // Acquisition settings (the device must be open for all but transferMode and unitOfMeasure).
  int pixelType();  // 0 BW, 1 GRAY, 2 RGB
  void setPixelType(int type);
  int transferMode() const { return FTransferMode; }  // 0 native, 1 memory: both fill the buffer
  void setTransferMode(int mode);
  double resolution();  // dots per inch
  void setResolution(double dpi);
  int pageSize();  // standard page-size code of the scan area, 0 when it matches none
  void setPageSize(int code);
  int unitOfMeasure() const { return FUnit; }
  void setUnitOfMeasure(int unit);
  // The scan area in unitOfMeasure; 1 set, 0 refused.
  int SetImageLayout(double left, double top, double right, double bottom);
  std::optional<std::vector<int>> GetUnitsOfMeasure();
  std::optional<std::vector<int>> GetPixelTypes();
  std::optional<std::vector<double>> GetResolutions();
  std::optional<std::vector<int>> GetPageSizes();

  // Buffer and TIFF settings.
  int maxImages() const { return FMaxImages; }
  void setMaxImages(int value);
  // Kept for the caller: the control never discards acquired pages by itself (a full
  // buffer stops the acquisition instead), so that no scanned page is lost unasked.
  int autoCleanBuffer() const { return FAutoCleanBuffer; }
  void setAutoCleanBuffer(int value) { FAutoCleanBuffer = value ? 1 : 0; }
  int tiffMultiPage() const { return FTiffMultiPage; }  // 1: SaveImage appends to an existing file
  void setTiffMultiPage(int value) { FTiffMultiPage = value ? 1 : 0; }
  int tiffCompression() const { return FTiffCompression; }  // a TiffCompression code
  void setTiffCompression(int code);

  // Document feeder and duplex.
  int feederPresent();
  int feederEnabled();
  void setFeederEnabled(int value);
  // 1 when paper is in the feeder; a device without a paper sensor answers 1, and an empty
  // feeder then shows as the feeder-empty error of the acquisition.
  int feederLoaded();
  int autoFeed() const { return FAutoFeed; }  // 1: feed pages one after the other
  void setAutoFeed(int value) { FAutoFeed = value ? 1 : 0; }
  int xferCount() const { return FXferCount; }  // pages per acquisition, -1 = as many as there are
  void setXferCount(int value);
  int duplex();  // 0 none, 1 the source scans both sides in one pass
  int duplexEnabled();
  void setDuplexEnabled(int value);

  // Scans: one page from the flatbed, or from the feeder one page (autoFeed 0) or the
  // batch (xferCount pages, all with -1). Each page added to the buffer raises OnPostScan with
  // flag 0; a failure raises it with flag 1 and sets errorCode. The end of paper after at
  // least one page of a batch is no failure. 1 on success, 0 on failure.
  int Acquire();
  std::function<void(TTwain* ASender, int flag)> OnPostScan;

  // The page buffer.
  int numImages() const { return FPages.count(); }
  // A page as an owned image (in place of a bitmap handle); an empty image and an error for
  // an index outside the buffer. The current image is the last page.
  Image GetImageAsHBitmap(int index);
  Image GetCurrentImageAsHBitmap();
  int DeleteImage(int index);  // 0 or -1
  int RotateImage(int index, double rotationAngle, Color borderColor);  // 0 or -1
  int DetectImageBorder(int index, int borderSize, int scanIntervalX, int scanIntervalY);  // 0 or -1
  int DespeckleImage(int index, int level1, int level2, int radius, int level3);  // 0 or -1
  // Writes a page as TIFF with tiffCompression; with tiffMultiPage the page is added to an
  // existing file. 0 or -1.
  int SaveImage(int index, const String& path);
  // Bytes the buffered pages take in memory.
  std::size_t bufferBytes() const { return FPages.storedBytes(); }

  int errorCode() const { return FErrorCode; }
  String errorString() const { return FErrorString; }

 private:
  struct Device;
  struct CapAnswer;

  void clearError();
  void fail(int code, const String& text);
  bool requireOpen();
  bool checkIndex(int index);
  std::optional<CapAnswer> answerCap(int code);
  bool setCapValue(int code, double value);
  int modifyPage(int index, const std::function<Image(const Image&)>& op);
  bool readPage(Image& page);
  double mmPerUnit();

  std::unique_ptr<Device> FDevice;
  bool FStarted = false;
  struct SourceInfo {
    std::string name;
    String productName;
  };
  std::vector<SourceInfo> FSources;
  int FSourceIndex = 0;
  int FShowUI = 0;

  int FCapability = 0;
  int FCapType = ctOneValue;
  double FCapValue = 0;
  String FCapStringValue;
  double FCapDefValue = 0;
  double FCapMinValue = 0;
  double FCapMaxValue = 0;
  double FCapStepSize = 0;
  int FCapNumItems = 0;
  std::optional<std::vector<double>> FCapItems;

  int FTransferMode = 0;
  int FUnit = unInches;
  int FMaxImages = 1000;
  int FAutoCleanBuffer = 0;
  int FTiffMultiPage = 0;
  int FTiffCompression = 10;
  int FAutoFeed = 1;
  int FXferCount = -1;
  bool FWantDuplex = false;

  PageBuffer FPages;
  int FErrorCode = 0;
  String FErrorString;
};

// How a SANE "source" entry reads: a feeder, and a feeder that scans both sides.
struct SourceKind {
  bool feeder = false;
  bool duplex = false;
};
SourceKind classifySource(const std::string& entry);

}  // namespace scan
