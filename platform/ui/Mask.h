#pragma once
// The masked edit. An edit mask "mask;save;blank" of the original platform: mask
// characters 0 (digit), 9 (digit or blank), # (digit, sign or blank), L/l (letter),
// A/a (letter or digit), C/c (any character; upper case required, lower case may stay
// blank), > and < (case conversion), \ (the next character is literal), : and / (time
// and date separators, here ":" and "."), _ (a blank literal); any other character is
// a literal. "save" 1 keeps the literals in Text, 0 leaves them out; "blank" is the
// character shown in unfilled places. An untouched "9999.99.99;1; " reads "    .  .  ".

#include <vector>

#include <QString>

#include "platform/ui/StdCtrls.h"

namespace ui {

struct EditMask {
  QString QtMask;               // the same mask in Qt's notation, blank included
  bool SaveLiterals = true;
  char16_t Blank = u'_';
  std::vector<bool> Literal;    // per place of the text: a literal, not an input place
  int Length() const { return static_cast<int>(Literal.size()); }
};

// Parses a mask; an empty text gives an empty mask (a plain edit).
EditMask parseEditMask(const String& Mask);

}  // namespace ui

class TMaskEdit : public TEdit {
 public:
  TMaskEdit(TComponent* AOwner = nullptr, String AName = {});
  const String& EditMask() const { return FMask; }
  void SetEditMask(const String& Value);
  // The text with blanks in unfilled places, and the literals when the mask saves them.
  String Caption() const override;
  void SetCaption(const String& Value) override;
  // The text as shown: every place, literals and blanks included.
  String EditText() const;
  void SetMaxLength(int Value) override;

 private:
  String FMask;
  ui::EditMask FParsed;
};
