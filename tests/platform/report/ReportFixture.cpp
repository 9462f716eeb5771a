#include "tests/platform/report/ReportFixture.h"

#include "tests/support/QtTestPlatform.h"

#include <sstream>

namespace reptest {

// Runs on the offscreen platform unless one was chosen (before any QApplication is made).
const bool kQtPlatform = testsupport::chooseQtPlatform();

PdfInfo readPdfInfo(const std::string& Pdf) {
  PdfInfo info;
  std::istringstream in(pdfInfo(Pdf));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pages:", 0) == 0) info.Pages = std::stoi(line.substr(6));
    if (line.rfind("Page size:", 0) == 0) std::sscanf(line.c_str() + 10, " %lf x %lf", &info.Width, &info.Height);
  }
  return info;
}

}  // namespace reptest
