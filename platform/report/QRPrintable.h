#pragma once
// The items that report bands print: static labels, data-bound texts, system data
// (print date and time, page number), memos with lines set by the caller, the formatted
// text of memo fields, lines and frames, and data-bound pictures.
//
// Positions and sizes are millimetres from the band's top-left corner. An item belongs
// to its band, which owns it as a component and prints its items in creation order.
// Items that stretch (AutoStretch) wrap their text at their width and make the band as
// high as they need; every other item keeps its frame.

#include <vector>

#include "platform/db/DB.h"
#include "platform/report/QRPreparedPage.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"

class TQRCustomBand;
class TQuickRep;

// A font as the reports give it: a family name and a height in screen pixels (at 96
// dots per inch), as the program's forms measure it.
struct TQRFont {
  String Name = u"Arial";
  int Height = 13;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
};

// What an item may need of the page it is laid out on.
struct TQRLayoutContext {
  int PageNumber = 1;
  TDateTime PrintTime = 0;
};

class TQRPrintable : public TComponent {
 public:
  // The item joins AParent's items and is owned by it.
  TQRPrintable(TQRCustomBand* AParent, const String& AName = {});
  ~TQRPrintable() override;
  String ClassName() const override { return u"TQRPrintable"; }

  TQRCustomBand* Parent() const { return FParent; }
  TQuickRep* Report() const;

  double Left = 0;
  double Top = 0;
  double Width = 20;
  double Height = 5;
  bool Enabled = true;
  TAlignment Alignment = taLeftJustify;
  // The text grows downwards, wrapped at Width, and the band with it.
  bool AutoStretch = false;
  // Wraps the text at Width (always on for stretching items).
  bool WordWrap = false;
  // The report's font unless ParentFont is switched off.
  bool ParentFont = true;
  TQRFont Font;

  // The font the item prints with.
  const TQRFont& EffectiveFont() const;

  // Adds the item's drawing to Out (band coordinates) and answers how far down the band
  // it reaches.
  virtual double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const = 0;

 protected:
  // Lays out Text in the item's frame: one line unless wrapping, several lines that may
  // grow past Height when stretching.
  double LayoutText(const String& Text, std::vector<TQRDrawOp>& Out) const;

 private:
  TQRCustomBand* FParent;
};

// A text the template or the caller sets.
class TQRLabel : public TQRPrintable {
 public:
  using TQRPrintable::TQRPrintable;
  String ClassName() const override { return u"TQRLabel"; }
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value) { FCaption = Value; }
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;

 private:
  String FCaption;
};

// The display text of a field of the current record (a Boolean's true or false text,
// a memo's whole text).
class TQRDBText : public TQRPrintable {
 public:
  using TQRPrintable::TQRPrintable;
  String ClassName() const override { return u"TQRDBText"; }
  TDataSet* DataSet = nullptr;
  String DataField;
  // The text printed for the current record ("Field '%s' not found" for an unknown field).
  String FieldText() const;
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;
};

enum TQRSysDataType { qrsDate, qrsTime, qrsDateTime, qrsPageNumber };

// Data of the print run: the date and time of printing, the page number.
class TQRSysData : public TQRPrintable {
 public:
  using TQRPrintable::TQRPrintable;
  String ClassName() const override { return u"TQRSysData"; }
  TQRSysDataType Data = qrsDateTime;
  String DataText(const TQRLayoutContext& Context) const;
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;
};

// Lines of text set by the caller.
class TQRMemo : public TQRPrintable {
 public:
  TQRMemo(TQRCustomBand* AParent, const String& AName = {});
  String ClassName() const override { return u"TQRMemo"; }
  TStringList& Lines() { return FLines; }
  const TStringList& Lines() const { return FLines; }
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;

 private:
  TStringList FLines;
};

// The formatted text of a memo field of the current record: its lines, wrapped at the
// item's width; the band grows with it.
class TQRDBRichText : public TQRPrintable {
 public:
  TQRDBRichText(TQRCustomBand* AParent, const String& AName = {});
  String ClassName() const override { return u"TQRDBRichText"; }
  TDataSet* DataSet = nullptr;
  String DataField;
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;
};

enum TQRShapeType { qrsRectangle, qrsHorLine, qrsVertLine };
enum TPenStyle { psSolid, psDash, psDot, psDashDot };

// A line or a frame.
class TQRShape : public TQRPrintable {
 public:
  using TQRPrintable::TQRPrintable;
  String ClassName() const override { return u"TQRShape"; }
  TQRShapeType Shape = qrsRectangle;
  TPenStyle PenStyle = psSolid;
  double PenWidth = 0.25;  // mm
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;
};

// The picture in a blob field of the current record: stretched into the item's frame,
// or at its own size (centred when Center is set) and cut at the frame.
class TQRDBImage : public TQRPrintable {
 public:
  using TQRPrintable::TQRPrintable;
  String ClassName() const override { return u"TQRDBImage"; }
  TDataSet* DataSet = nullptr;
  String DataField;
  bool Stretch = false;
  bool Center = false;
  // An empty field prints nothing; bytes that hold no picture raise
  // EInvalidGraphic "Bitmap image is not valid".
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;
};

// A picture the caller puts in (the page being printed, for instance): stretched into the
// item's frame, or at its own size (centred when Center is set) and cut at the frame. An
// empty picture prints nothing.
class TQRImage : public TQRPrintable {
 public:
  using TQRPrintable::TQRPrintable;
  String ClassName() const override { return u"TQRImage"; }
  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& Value) { FPicture = Value; }
  bool Stretch = false;
  bool Center = false;
  double Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const override;

 private:
  QImage FPicture;
};

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

namespace report {

// The point-sized Qt font of a report font (Arial, Times New Roman and Courier New are
// printed with their metric-compatible free families).
QFont qtFont(const TQRFont& Font);
// The text's lines wrapped at Width millimetres (explicit line breaks always break).
QStringList wrapText(const QString& Text, const QFont& Font, double Width);
// Height of one line and width of a text, in millimetres.
double lineHeight(const QFont& Font);
double textWidth(const QString& Text, const QFont& Font);

}  // namespace report
