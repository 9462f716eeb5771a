#pragma once
// The layouts the program's report templates share: the page style and the common page
// footer, the page header with the title (and the kind of list), one-field lists, the
// record cards (partner, contact person, registry book, journal entry, address) and the
// registration card at its three levels with the items and files of each registration.
//
// A template is a TQuickRep made once at start-up; it reads the data module's table
// components as they are when its preview starts. The templates hold no code of their
// own: each calls one of the builders below on itself.

#include "app/shell/Unit2.h"
#include "platform/report/QuickRep.h"

namespace reports {

// The web address printed under the maker's name in every page footer.
extern const char16_t* const kMakerWebAddress;

// A4 portrait, 10 mm margins, millimetres, one column; header on the first page and
// footer on the last included; printed when the data set is empty; Arial at 13 pixels.
void applyPageStyle(TQuickRep& Report);

// The page header: Title centred, Kind (when not empty) on a second line. Answers the
// band, whose height leaves room for column heads the caller may add below the titles.
TQRBand* addPageHeader(TQuickRep& Report, const String& Title, const String& Kind = {});
// Where the column heads of a page header go (below the titles).
double headerBottom(const String& Kind);

// The page footer: date and time of printing, "Velorin", the page number with ". oldal",
// and the maker's line under the program name.
TQRBand* addPageFooter(TQuickRep& Report);

// A caption label and, beside it, the data-bound text of Field.
TQRLabel* addLabel(TQRCustomBand* Band, const String& Caption, double Left, double Top, double Width,
                   const String& Name = {});
TQRDBText* addField(TQRCustomBand* Band, TDataSet* DataSet, const String& Field, double Left, double Top,
                    double Width, const String& Name = {});
// The formatted text of a memo field, growing the band with its lines.
TQRDBRichText* addRichText(TQRCustomBand* Band, TDataSet* DataSet, const String& Field, double Left, double Top,
                           double Width, const String& Name = {});
// A dashed line across the printable width.
TQRShape* addDashedLine(TQRCustomBand* Band, double Top, const String& Name = {});

// One-field list: the page style, the header with Title, a detail band with Field of
// every record.
void buildOneFieldList(TQuickRep& Report, TDataSet* DataSet, const String& Title, const String& Field);
// Two columns under the heads printed in the page header.
void buildTwoColumnList(TQuickRep& Report, TDataSet* DataSet, const String& Title, const String& Field1,
                        const String& Head1, const String& Field2, const String& Head2);

void buildPartnerCard(TQuickRep& Report, TDataSet* DataSet, const String& Title);

// The contact-person card. The list variant prints the name day on the name line; the
// record variant prints the given name with the name day between two dashed lines under
// the name, with the label the caller fills (answered through NameDayMeaning) below them.
void buildContactCard(TQuickRep& Report, TDataSet* DataSet, const String& Title, bool RecordVariant,
                      TQRLabel** NameDayMeaning = nullptr);

// The registry-book card; ClosingCaption is the caption beside the closing date.
void buildBookCard(TQuickRep& Report, TDataSet* DataSet, const String& Title, const String& ClosingCaption);

// The journal card without a data set: the captions and, beside them, the labels and the
// memo that the caller fills before previewing.
struct TJournalCardItems {
  TQRLabel* Date = nullptr;     // QRLabel5
  TQRLabel* Time = nullptr;     // QRLabel6
  TQRLabel* Done = nullptr;     // QRLabel8
  TQRLabel* Number = nullptr;   // QRLabel10
  TQRLabel* Text = nullptr;     // QRLabel14
  TQRMemo* Description = nullptr;  // QRMemo1
};
TJournalCardItems buildJournalCard(TQuickRep& Report, const String& Title);

// The address card: the record variant one field per line, the list variant with type,
// postcode and town on one line, street with house number, telephone with fax.
void buildAddressCard(TQuickRep& Report, TDataSet* DataSet, const String& Title, bool ListVariant);

enum TRegistrationCardLevel { rlSimple, rlMedium, rlFull };

// The registration card over the data module's tbl_Ikt: simple (the card), medium (with
// the description and the items of tbl_Ikt_Tet), full (with the linked files of
// tbl_Ikt_All and the stored files of tbl_Ikt_Ball as well). The headings of the items
// and files are printed for every registration, also when it has none of them.
void buildRegistrationCard(TQuickRep& Report, TDataModule2& Module, TRegistrationCardLevel Level,
                           const String& Title, const String& Kind = {});

}  // namespace reports

// Offers every report template the program has made to the main window's commands by its
// class name ("TQuickReport91"): running the command previews the template.
void RegisterReportTemplates();
