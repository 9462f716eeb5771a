#pragma once
// Helpers of the report tests: the tools that read a PDF back (poppler's pdftotext,
// pdfinfo, pdffonts, pdftoppm) and the scratch folder. The datasets are the in-memory
// test dataset of the dataset framework, linked master/detail on a key field.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/RtlString.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/support/TestWorkDir.h"

namespace reptest {

inline std::string workDir() {
  return testsupport::workDir().string();
}

// The standard output of a command.
inline std::string run(const std::string& Command) {
  std::string out;
  FILE* p = popen(Command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string pdfText(const std::string& Pdf) { return run("pdftotext -layout -enc UTF-8 '" + Pdf + "' - 2>&1"); }
inline std::string pdfInfo(const std::string& Pdf) { return run("pdfinfo '" + Pdf + "' 2>&1"); }
inline std::string pdfFonts(const std::string& Pdf) { return run("pdffonts '" + Pdf + "' 2>&1"); }

// Pages and page size (points) that pdfinfo reports.
struct PdfInfo {
  int Pages = 0;
  double Width = 0;
  double Height = 0;
};
PdfInfo readPdfInfo(const std::string& Pdf);

inline std::string u8(const String& s) { return rtl::toUtf8(s); }

}  // namespace reptest
