#pragma once
// The PDF export of a report: every prepared page becomes one page of a PDF document of
// the page's paper size, with its fonts embedded, so that texts (also ő and ű) are real
// text in the document.

#include "platform/report/QuickRep.h"

class TQRPDFDocumentFilter : public TQRExportFilter {
 public:
  explicit TQRPDFDocumentFilter(const String& FileName) : FFileName(FileName) {}
  const String& FileName() const { return FFileName; }
  // Writes the document; the file is replaced only once the whole document is written.
  // A file that cannot be written raises EFCreateError "Cannot create file "%s". %s".
  void Export(const std::vector<TQRPreparedPage>& Pages, const String& Title) override;

  // Resolution of the PDF's page description, in dots per inch.
  static constexpr int Resolution = 1200;

 private:
  String FFileName;
};
