#include "tests/platform/report/ReportFixture.h"

#include <sstream>

namespace reptest {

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
