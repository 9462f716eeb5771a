#pragma once
// The scanning form: settings of the scanner, scanning from the flatbed or the document feeder,
// paging through the scanned pages, rotating, cutting the border, despeckling and deleting a
// page, and saving the pages as PDF, JPEG, BMP or TIFF files.

#include <memory>

#include "platform/scan/Twain.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Mask.h"
#include "platform/ui/StdCtrls.h"

class TForm31 : public TForm {
 public:
  // The scanning control; its page buffer outlives the form's showings.
  scan::TTwain* Twain1;

  TComboBox* ComboBox1;  // sources
  TComboBox* ComboBox2;  // colour format
  TComboBox* ComboBox3;  // transfer mode
  TCheckBox* CheckBox2;  // indicator
  TCheckBox* CheckBox5;  // the source's own dialog
  TCheckBox* CheckBox3;  // document feeder
  TCheckBox* CheckBox4;  // duplex
  TEdit* Edit1;          // resolution
  TComboBox* ComboBox4;  // page size
  TComboBox* ComboBox5;  // unit
  TMaskEdit* MaskEdit1;  // scan area: left, top, right, bottom
  TMaskEdit* MaskEdit2;
  TMaskEdit* MaskEdit3;
  TMaskEdit* MaskEdit4;
  TEdit* Edit2;          // rotation angle
  TSpeedButton* SpeedButton1;
  TSpeedButton* SpeedButton4;
  TSpeedButton* SpeedButton3;
  TSpeedButton* SpeedButton2;
  TButton* Button1;  // start scanning
  TButton* Button2;  // previous page
  TButton* Button3;  // next page
  TButton* Button4;  // rotate
  TButton* Button5;  // border
  TButton* Button6;  // noise
  TButton* Button8;  // scanner information
  TBitBtn* BitBtn1;  // save
  TBitBtn* BitBtn2;  // reset
  TBitBtn* BitBtn3;  // delete
  TLabel* Label7;    // number of pages
  TImage* Image1;    // the page shown
  TImage* Image2;    // scratch picture for saving single pages
  TSaveDialog* SaveDialog1;

  // The page shown.
  int v_imageNum = 0;

  explicit TForm31(TComponent* AOwner = nullptr);
  ~TForm31() override;

  void FormShow(TObject* Sender);
  void Button1Click(TObject* Sender);
  void Twain1PostScan(scan::TTwain* ASender, int flag);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void SpeedButton4Click(TObject* Sender);
  void SpeedButton3Click(TObject* Sender);
  void SpeedButton2Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void Button6Click(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void Button8Click(TObject* Sender);

 private:
  void ShowPage(const scan::Image& Page);
  void ShowCount();
  void SaveImages(int FilterIndex, const String& FileName);
  std::unique_ptr<scan::TTwain> FTwain;
};

// The page-size list: the standard code of an entry of "Page size" (its text upper-cased and
// trimmed), or -1 for a text that is no entry.
int PageSizeCode(const String& Entry);
// The name of page n (from 1) when several pages are saved under one chosen name:
// "scan.jpg" gives "scan_1.jpg", "scan" gives "scan_1".
String NumberedFileName(const String& FileName, int PageNumber);

extern TForm31* Form31;
