/*
 * Lays out the items of a report band: each Layout call appends drawing steps in millimetres to
 * Out and returns the lower edge the item needs, or 0 when it is disabled. The text items first
 * work out their string and then share LayoutText, which picks the font, breaks the lines and
 * places them. Font metrics come from one fixed device, so line breaks are settled here and not by
 * the device that paints. An item enters its band's list on construction and leaves it on
 * destruction.
 */
#include "platform/report/QRPrintable.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QRegularExpression>

#include "platform/report/QuickRep.h"
#include "platform/ui/QtEdge.h"

namespace report {

namespace {

// Text is measured on a 1200 dpi device, so that the layout does not depend on the
// screen and rounds finely; widths and heights are then turned into millimetres.
constexpr double kMeasureDpi = 1200;

// Built once, on first use, after the application object that fonts need has been ensured. A
// single pixel is enough because only the resolution counts: 1200 / 0.0254 gives 47244 dots per
// metre.
const QImage& measureDevice() {
  static const QImage device = [] {
    ui::ensureQtApplication();
    QImage img(1, 1, QImage::Format_RGB32);
    int dpm = static_cast<int>(std::lround(kMeasureDpi / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
  }();
  return device;
}

double toMM(double DevicePixels) { return DevicePixels * 25.4 / kMeasureDpi; }

int qtAlign(TAlignment A) {
  switch (A) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

}  // namespace

QFont qtFont(const TQRFont& Font) {
  ui::ensureQtApplication();
  QString family = ui::toQ(Font.Name);
  // The Liberation families match the character widths of the fonts they stand in for, so lines
  // break where they would with those. Other families pass through unchanged.
  if (family.compare(u"Arial", Qt::CaseInsensitive) == 0) family = QStringLiteral("Liberation Sans");
  else if (family.compare(u"Times New Roman", Qt::CaseInsensitive) == 0) family = QStringLiteral("Liberation Serif");
  else if (family.compare(u"Courier New", Qt::CaseInsensitive) == 0) family = QStringLiteral("Liberation Mono");
  QFont f(family);
  // Height counts pixels of 1/96 inch: 16 becomes 12 points. Zero and negative heights are taken
  // as 1, which gives 0.75 points.
  f.setPointSizeF(std::max(1, Font.Height) * 72.0 / 96.0);
  f.setBold(Font.Bold);
  f.setItalic(Font.Italic);
  f.setUnderline(Font.Underline);
  return f;
}

double lineHeight(const QFont& Font) { return toMM(QFontMetricsF(Font, &measureDevice()).lineSpacing()); }

double textWidth(const QString& Text, const QFont& Font) {
  return toMM(QFontMetricsF(Font, &measureDevice()).horizontalAdvance(Text));
}

// Fills lines greedily, word by word, and starts afresh at each line break in the text. An empty
// text or paragraph still yields one empty line, so blank lines keep their height in the layout.
QStringList wrapText(const QString& Text, const QFont& Font, double Width) {
  QFontMetricsF fm(Font, &measureDevice());
  const double limit = Width * kMeasureDpi / 25.4;
  auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= limit; };
  QStringList out;
  QString normal = Text;
  // The pair must be replaced first; otherwise the next step would turn it into two line breaks.
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normal.replace(QChar(u'\r'), QChar(u'\n'));
  for (const QString& para : normal.split(QChar(u'\n'))) {
    QString line;
    bool first = true;
    int i = 0;
    const int n = static_cast<int>(para.size());
    while (i < n) {
      // The next word and the blanks before it; the paragraph's own indent is kept.
      int w = i;
      while (w < n && para[w] == u' ') ++w;
      int j = w;
      while (j < n && para[j] != u' ') ++j;
      QString sep = para.mid(i, w - i);
      QString word = para.mid(w, j - w);
      i = j;
      // Only the first word of a paragraph takes its leading blanks along when the line is empty.
      // A word that moves to a new line loses the blanks before it.
      QString candidate = first ? sep + word : line.isEmpty() ? word : line + sep + word;
      first = false;
      if (fits(candidate)) {
        line = candidate;
        continue;
      }
      if (!line.isEmpty()) {
        out << line;
        line.clear();
      }
      // A word longer than a whole line is broken between characters.
      while (!word.isEmpty() && !fits(word)) {
        // At least one character is taken even when it is wider than the line; otherwise the loop
        // would never end.
        int k = 1;
        while (k < word.size() && fits(word.left(k + 1))) ++k;
        out << word.left(k);
        word = word.mid(k);
      }
      // The rest of a broken word stays open, so the words after it can still join its line.
      line = word;
    }
    out << line;
  }
  return out;
}

}  // namespace report

// ---------------------------------------------------------------------------------------

TQRPrintable::TQRPrintable(TQRCustomBand* AParent, const String& AName) : TComponent(AParent), FParent(AParent) {
  if (!AName.empty()) SetName(AName);
  // The band holds a plain pointer, in order of creation. AParent must not be null.
  FParent->FItems.push_back(this);
}

TQRPrintable::~TQRPrintable() {
  // Without this the band's list would keep a pointer to a destroyed item. A null FParent means
  // there is no list to leave.
  if (FParent != nullptr) {
    auto& items = FParent->FItems;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

TQuickRep* TQRPrintable::Report() const { return FParent->Report(); }

// The report's font applies only when ParentFont is set and the band belongs to a report;
// otherwise the item's own font is used.
const TQRFont& TQRPrintable::EffectiveFont() const {
  if (ParentFont && Report() != nullptr) return Report()->Font;
  return Font;
}

// Without AutoStretch and WordWrap only the text up to its first line break is used. A wrapped
// item 10 mm high with 4 mm lines prints two of them, because the third would end at 12 mm.
double TQRPrintable::LayoutText(const String& Text, std::vector<TQRDrawOp>& Out) const {
  QFont font = report::qtFont(EffectiveFont());
  double lh = report::lineHeight(font);
  QStringList lines;
  if (AutoStretch || WordWrap)
    lines = report::wrapText(ui::toQ(Text), font, Width);
  else
    lines << ui::toQ(Text).split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))).value(0);
  double y = Top;
  double bottom = Top + Height;
  // The first line is printed even when it is taller than the frame, hence the test y > Top; the
  // 0.01 mm absorbs rounding.
  for (const QString& line : lines) {
    // Without stretching the text stays inside the frame: lines below it are not printed.
    if (!AutoStretch && y + lh > Top + Height + 0.01 && y > Top) break;
    // An empty line adds no drawing step but still moves y down.
    if (!line.isEmpty()) {
      TQRDrawOp op;
      op.Op = TQRDrawOp::Text;
      op.Rect = QRectF(Left, y, Width, lh);
      op.Str = line;
      op.Font = font;
      op.Align = report::qtAlign(Alignment) | Qt::AlignTop;
      Out.push_back(std::move(op));
    }
    y += lh;
  }
  // A stretching item grows but never shrinks: with Top 5, Height 10 and three 4 mm lines the
  // result is 17, with one line it is 15.
  return AutoStretch ? std::max(bottom, y) : bottom;
}

// ---------------------------------------------------------------------------------------

double TQRLabel::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  return LayoutText(FCaption, Out);
}

String TQRDBText::FieldText() const {
  if (DataSet == nullptr || DataField.empty()) return {};
  // The lookup comes before the test of the dataset's state, so the field name is looked up even
  // when the dataset is closed or empty.
  TField* f = DataSet->FieldByName(DataField);
  if (!DataSet->Active() || DataSet->IsEmpty()) return {};
  // A memo prints its whole text; every other field its display text (a Boolean's true
  // or false text, dates in the short date format).
  if (f->IsBlob()) return f->AsString();
  return f->DisplayText();
}

double TQRDBText::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  return LayoutText(FieldText(), Out);
}

// Date and time come from the context and not from the clock, so items laid out with the same
// context print the same moment.
String TQRSysData::DataText(const TQRLayoutContext& Context) const {
  switch (Data) {
    case qrsDate: return DateToStr(Context.PrintTime);
    case qrsTime: return TimeToStr(Context.PrintTime);
    case qrsDateTime: return DateTimeToStr(Context.PrintTime);
    case qrsPageNumber: return IntToStr(Context.PageNumber);
  }
  return {};
}

double TQRSysData::Layout(const TQRLayoutContext& Context, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  return LayoutText(DataText(Context), Out);
}

// Wrapping is switched on because LayoutText would otherwise use only the first line.
TQRMemo::TQRMemo(TQRCustomBand* AParent, const String& AName) : TQRPrintable(AParent, AName) { WordWrap = true; }

double TQRMemo::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  String text;
  for (int i = 0; i < FLines.Count(); ++i) {
    if (i > 0) text += u'\n';
    text += FLines[i];
  }
  return LayoutText(text, Out);
}

TQRDBRichText::TQRDBRichText(TQRCustomBand* AParent, const String& AName) : TQRPrintable(AParent, AName) {
  WordWrap = true;
  AutoStretch = true;
}

// Takes the field's string whatever its kind, while TQRDBText uses the display text for fields
// that are not blobs.
double TQRDBRichText::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  String text;
  if (DataSet != nullptr && !DataField.empty()) {
    TField* f = DataSet->FieldByName(DataField);
    if (DataSet->Active() && !DataSet->IsEmpty()) text = f->AsString();
  }
  return LayoutText(text, Out);
}

double TQRShape::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  TQRDrawOp op;
  op.Op = Shape == qrsHorLine ? TQRDrawOp::HorLine : Shape == qrsVertLine ? TQRDrawOp::VertLine : TQRDrawOp::Rectangle;
  op.Rect = QRectF(Left, Top, Width, Height);
  switch (PenStyle) {
    case psDash: op.Pen = Qt::DashLine; break;
    case psDot: op.Pen = Qt::DotLine; break;
    case psDashDot: op.Pen = Qt::DashDotLine; break;
    default: op.Pen = Qt::SolidLine; break;
  }
  op.PenWidth = PenWidth;
  Out.push_back(std::move(op));
  return Top + Height;
}

// With no field set, no record or a null field nothing is drawn, but the item still claims its
// height. Bytes that are not a readable picture raise an exception during layout, before any
// painting starts.
double TQRDBImage::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  if (DataSet == nullptr || DataField.empty()) return Top + Height;
  TField* f = DataSet->FieldByName(DataField);
  if (!DataSet->Active() || DataSet->IsEmpty() || f->IsNull()) return Top + Height;
  std::vector<std::uint8_t> bytes = f->AsBytes();
  // This copies the bytes, so the drawing step does not depend on the local vector.
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  {
    // Only the header is read here; the picture is decoded when the page is painted.
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    if (!reader.canRead() || !reader.size().isValid()) throw EInvalidGraphic(u"Bitmap image is not valid");
  }
  TQRDrawOp op;
  op.Op = TQRDrawOp::Image;
  op.Rect = QRectF(Left, Top, Width, Height);
  // The move must wait until the block above has ended, because its buffer points at data.
  op.ImageData = std::move(data);
  op.Stretch = Stretch;
  op.Center = Center;
  Out.push_back(std::move(op));
  return Top + Height;
}

double TQRImage::Layout(const TQRLayoutContext&, std::vector<TQRDrawOp>& Out) const {
  if (!Enabled) return 0;
  if (FPicture.isNull()) return Top + Height;
  TQRDrawOp op;
  op.Op = TQRDrawOp::Image;
  op.Rect = QRectF(Left, Top, Width, Height);
  op.Picture = FPicture;  // shared, not copied
  op.Stretch = Stretch;
  op.Center = Center;
  Out.push_back(std::move(op));
  return Top + Height;
}
