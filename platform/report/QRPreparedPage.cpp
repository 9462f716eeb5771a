/*
 * Turns the drawing steps of a page into painter calls by scaling millimetres with one factor, K
 * device units to the millimetre. renderPage sets up a white picture of matching resolution and
 * hands it to paintPage, which serves other devices in the same way. Pictures given as bytes are
 * decoded during painting. pageLayout describes the paper for devices that have pages of their
 * own.
 */
#include "platform/report/QRPreparedPage.h"

#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace report {

namespace {

QRectF toDevice(const QRectF& R, double K) { return QRectF(R.x() * K, R.y() * K, R.width() * K, R.height() * K); }

void paintImage(QPainter& P, const TQRDrawOp& Op, double K) {
  // A picture given directly wins over encoded bytes; bytes that cannot be decoded draw nothing.
  QImage img = Op.Picture.isNull() ? decodeImage(Op.ImageData) : Op.Picture;
  if (img.isNull()) return;
  QRectF frame = toDevice(Op.Rect, K);
  if (Op.Stretch) {
    P.drawImage(frame, img);
    return;
  }
  // Natural size: the picture's own resolution (96 dpi when it carries none).
  double dpmX = img.dotsPerMeterX() > 0 ? img.dotsPerMeterX() / 1000.0 : 96 / 25.4;
  // Both values are dots per millimetre. 300 pixels at 11811 dots per metre make 300 / 11.811 =
  // 25.4 mm; without a resolution they make 300 / 3.78, about 79.4 mm.
  double dpmY = img.dotsPerMeterY() > 0 ? img.dotsPerMeterY() / 1000.0 : 96 / 25.4;
  QSizeF size(img.width() / dpmX * K, img.height() / dpmY * K);
  QPointF at = frame.topLeft();
  // A picture larger than the frame gets a negative offset here, so the clipping trims opposite
  // sides equally.
  if (Op.Center) at += QPointF((frame.width() - size.width()) / 2, (frame.height() - size.height()) / 2);
  P.save();
  P.setClipRect(frame);
  P.drawImage(QRectF(at, size), img);
  P.restore();
}

}  // namespace

void paintPage(QPainter& P, const TQRPreparedPage& Page, double K) {
  for (const TQRDrawOp& op : Page.Ops) {
    switch (op.Op) {
      case TQRDrawOp::Text: {
        P.setFont(op.Font);
        P.setPen(QPen(Qt::black));
        P.drawText(toDevice(op.Rect, K), op.Align | Qt::TextSingleLine | Qt::TextDontClip, op.Str);
        break;
      }
      case TQRDrawOp::HorLine:
      case TQRDrawOp::VertLine:
      case TQRDrawOp::Rectangle: {
        QPen pen(Qt::black);
        pen.setStyle(op.Pen);
        // The pen is at least one device unit wide: 0.25 mm is 0.94 units at 96 dpi and becomes 1,
        // but about 11.8 units at 1200 dpi.
        pen.setWidthF(std::max(op.PenWidth * K, 1.0));
        P.setPen(pen);
        P.setBrush(Qt::NoBrush);
        QRectF r = toDevice(op.Rect, K);
        if (op.Op == TQRDrawOp::HorLine)
          P.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        else if (op.Op == TQRDrawOp::VertLine)
          P.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        else
          P.drawRect(r);
        break;
      }
      case TQRDrawOp::Image:
        paintImage(P, op, K);
        break;
    }
  }
}

QImage renderPage(const TQRPreparedPage& Page, double Dpi) {
  double k = Dpi / 25.4;
  QImage img(std::max(1, static_cast<int>(std::lround(Page.Size.width() * k))),
             std::max(1, static_cast<int>(std::lround(Page.Size.height() * k))), QImage::Format_RGB32);
  // Point-sized fonts scale by this resolution, so it must agree with k. 96 dpi gives 3780 dots
  // per metre.
  int dpm = static_cast<int>(std::lround(Dpi / 0.0254));
  img.setDotsPerMeterX(dpm);
  img.setDotsPerMeterY(dpm);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  paintPage(p, Page, k);
  return img;
}

QImage decodeImage(const QByteArray& Data) {
  // QBuffer needs a non-const array; the copy shares its bytes with Data.
  QByteArray copy = Data;
  QBuffer buf(&copy);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  QImage img;
  if (!reader.read(&img)) return QImage();
  return img;
}

}  // namespace report

#include <QPageLayout>
#include <QPageSize>

namespace report {

QPageLayout pageLayout(const TQRPreparedPage& Page) {
  double w = Page.Size.width(), h = Page.Size.height();
  // QPageSize takes the portrait dimensions and the orientation turns them: 297 x 210 becomes 210
  // x 297 with Landscape. A square page counts as portrait.
  QPageSize size(QSizeF(std::min(w, h), std::max(w, h)), QPageSize::Millimeter);
  return QPageLayout(size, w > h ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
}

}  // namespace report
