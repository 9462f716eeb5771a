/*
 * Paints prepared report pages one after another into a PDF through a single painter, which stays
 * open across all pages. Output goes to a temporary file first, and commit puts it in the target's
 * place at the end. An exception raised before that leaves an existing file of that name as it
 * was.
 */
#include "platform/report/QRPDFDocumentFilter.h"

#include <QPainter>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/QtEdge.h"

void TQRPDFDocumentFilter::Export(const std::vector<TQRPreparedPage>& Pages, const String& Title) {
  ui::ensureQtApplication();
  QSaveFile file(ui::toQ(FFileName));
  if (!file.open(QIODevice::WriteOnly))
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {FFileName, ui::fromQ(file.errorString())}));
  {
    QPdfWriter writer(&file);
    writer.setResolution(Resolution);
    writer.setTitle(ui::toQ(Title));
    writer.setCreator(QStringLiteral("Velorin"));
    // A document has at least one page: an empty report gives one blank page of A4.
    TQRPreparedPage blank;
    blank.Size = QSizeF(210, 297);
    const TQRPreparedPage& first = Pages.empty() ? blank : Pages.front();
    // The first page's layout must be set before begin, which opens that page; later pages set
    // theirs before newPage.
    writer.setPageLayout(report::pageLayout(first));
    QPainter painter;
    if (!painter.begin(&writer))
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {FFileName, String(u"The PDF writer failed")}));
    // Device units per millimetre: 1200 / 25.4 is about 47.24, so 210 mm spans about 9921 units.
    const double k = Resolution / 25.4;
    for (size_t i = 0; i < Pages.size(); ++i) {
      if (i > 0) {
        writer.setPageLayout(report::pageLayout(Pages[i]));
        writer.newPage();
      }
      report::paintPage(painter, Pages[i], k);
    }
    painter.end();
  }
  if (!file.commit())
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {FFileName, ui::fromQ(file.errorString())}));
}
