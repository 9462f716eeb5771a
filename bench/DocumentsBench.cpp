// The scanning form's own figures on SANE's test device at 300 dpi: a page scanned and shown
// by the form (acquisition, the page kept in the buffer, the picture of the shown page), and
// an eight-page PDF document made by the PDF creation form on A4 (the goal: under 2 s). The
// test device's glass is 200 x 200 mm, the largest area it scans (two thirds of an A4 page's
// pixels); the PDF's pages are stretched over A4. No peer program does this work: the
// figures stand alone, as the median of five runs.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/documents/Unit153.h"
#include "app/documents/Unit154.h"
#include "app/documents/Unit31.h"
#include "app/documents/Unit32.h"
#include "platform/ui/Dialogs.h"

namespace {

// The test device's configuration of the project, found from the source tree or from the
// executable's place in build/<config>/bench; the forms run offscreen.
void prepareEnvironment() {
  static const bool done = [] {
    std::string src;
    if (const char* s = std::getenv("VELORIN_SOURCE_DIR")) {
      src = s;
    } else {
      char exe[4096] = {};
      const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      src = std::string(exe, n > 0 ? n : 0);
      for (int i = 0; i < 4 && !src.empty(); ++i) src = src.substr(0, src.rfind('/'));
    }
    setenv("SANE_CONFIG_DIR", (src + "/tests/app/documents/sane").c_str(), 0);
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa == nullptr || *qpa == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    return true;
  }();
  (void)done;
}

struct Forms {
  ui::ScriptedDialogs dialogs;
  TForm31 form31;
  TForm32 form32;
  TForm153 form153;
  TForm154 form154;
  explicit Forms(const char16_t* Color) {
    form31.FormShow(&form31);
    form31.ComboBox1->SetItemIndex(0);
    form31.ComboBox2->SetText(Color);
    form31.ComboBox3->SetText(u"Native");
    form31.Edit1->SetText(u"300");
    // The whole glass: 200 x 200 mm.
    form31.ComboBox4->SetText(u"A6 ");
    form31.ComboBox5->SetText(u"centimeters");
    form31.MaskEdit1->SetText(u"000,0");
    form31.MaskEdit2->SetText(u"000,0");
    form31.MaskEdit3->SetText(u"020,0");
    form31.MaskEdit4->SetText(u"020,0");
  }
  bool scan() {
    const int before = form31.Twain1->numImages();
    form31.Button1Click(&form31);
    return form31.Twain1->numImages() == before + 1 && !form31.Image1->Empty();
  }
};

// range(0): 1 grey, 2 colour.
void BM_ScanFormPage300dpiToTheShownPage(benchmark::State& state) {
  prepareEnvironment();
  const bool colour = state.range(0) == 2;
  Forms forms(colour ? u"RGB" : u"Gray");
  scan::TTwain& t = *forms.form31.Twain1;
  for (auto _ : state) {
    if (!forms.scan()) {
      state.SkipWithError("the page did not come");
      break;
    }
    state.PauseTiming();
    t.DeleteImage(0);
    state.ResumeTiming();
  }
  const QImage& shown = forms.form31.Image1->Picture();
  state.SetLabel(std::to_string(shown.width()) + "x" + std::to_string(shown.height()) + (colour ? " colour" : " grey"));
}
BENCHMARK(BM_ScanFormPage300dpiToTheShownPage)
    ->Arg(1)->Arg(2)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PdfFormEightPages300dpiOnA4(benchmark::State& state) {
  prepareEnvironment();
  const bool colour = state.range(0) == 2;
  Forms forms(colour ? u"RGB" : u"Gray");
  for (int i = 0; i < 8; ++i)
    if (!forms.scan()) {
      state.SkipWithError("the pages did not come");
      return;
    }
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("velorin_bench_" + std::to_string(getpid()) + ".pdf");
  forms.form31.SaveDialog1->FileName = String(file.u16string());
  forms.form31.SaveDialog1->FilterIndex = 1;
  for (auto _ : state) {
    state.PauseTiming();
    forms.form153.FormShow(&forms.form153);
    state.ResumeTiming();
    forms.form153.BitBtn2Click(&forms.form153);
    if (!forms.form153.Created()) {
      state.SkipWithError("no document");
      break;
    }
  }
  state.counters["pdf_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  state.SetLabel(colour ? "colour" : "grey");
  std::filesystem::remove(file);
}
BENCHMARK(BM_PdfFormEightPages300dpiOnA4)
    ->Arg(1)->Arg(2)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
