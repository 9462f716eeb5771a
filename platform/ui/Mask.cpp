/*
 * Translates edit masks into Qt's notation and moves text in and out of a QLineEdit that has one.
 * parseEditMask yields the Qt mask and a flag per text place, and SetEditMask keeps that result
 * for the other methods. Caption and SetCaption use the flags to drop or reinsert literals when
 * the mask doesn't save them. A mask without places leaves a plain edit, handled by TEdit.
 */
#include "platform/ui/Mask.h"

#include <QLineEdit>

#include "platform/ui/QtEdge.h"

namespace ui {

namespace {

// As literals these need a backslash in front, or Qt would read them as input places or switches.
bool qtMeta(char16_t c) {
  static const std::u16string meta = u"AaNnXx90Dd#HhBb><!;[]{}\\";
  return meta.find(c) != std::u16string::npos;
}

}  // namespace

EditMask parseEditMask(const String& Mask) {
  EditMask m;
  if (Mask.empty()) return m;
  // The last two unescaped ";" separate the save flag and the blank character.
  std::vector<size_t> semis;
  for (size_t i = 0; i < Mask.size(); ++i) {
    // An escaped ";" is skipped here and so stays in the body.
    if (Mask[i] == u'\\') {
      ++i;
      continue;
    }
    if (Mask[i] == u';') semis.push_back(i);
  }
  String body = Mask;
  // In "00/00;0;_" the semicolons are at 5 and 7: the body is "00/00", the save flag "0" and the
  // blank "_".
  if (semis.size() >= 2) {
    const size_t a = semis[semis.size() - 2], b = semis.back();
    body = Mask.substr(0, a);
    const String save = Mask.substr(a + 1, b - a - 1);
    m.SaveLiterals = save != u"0";
    if (b + 1 < Mask.size()) m.Blank = Mask[b + 1];
  } else if (semis.size() == 1) {
    body = Mask.substr(0, semis[0]);
    m.SaveLiterals = Mask.substr(semis[0] + 1) != u"0";
  }
  QString q;
  auto literal = [&](char16_t c) {
    if (qtMeta(c)) q += QLatin1Char('\\');
    q += QChar(c);
    m.Literal.push_back(true);
  };
  auto input = [&](char qt) {
    q += QLatin1Char(qt);
    m.Literal.push_back(false);
  };
  // Literal gets one entry per place of the text; case switches add none, as they take up no
  // place.
  for (size_t i = 0; i < body.size(); ++i) {
    const char16_t c = body[i];
    switch (c) {
      case u'\\':
        if (i + 1 < body.size()) literal(body[++i]);
        break;
      case u'!':
        break;  // trimming of leading blanks: the text keeps them here
      case u'>':
        // An adjacent pair of case marks, in either order, ends the conversion, which Qt writes as
        // "!".
        if (i + 1 < body.size() && body[i + 1] == u'<') {
          ++i;
          q += QLatin1Char('!');
        } else {
          q += QLatin1Char('>');
        }
        break;
      case u'<':
        if (i + 1 < body.size() && body[i + 1] == u'>') {
          ++i;
          q += QLatin1Char('!');
        } else {
          q += QLatin1Char('<');
        }
        break;
      // The two digits swap: Qt's 9 demands a digit, its 0 lets the place stay blank.
      case u'0':
        input('9');
        break;
      case u'9':
        input('0');
        break;
      case u'#':
        input('#');
        break;
      case u'L':
        input('A');
        break;
      case u'l':
        input('a');
        break;
      case u'A':
        input('N');
        break;
      case u'a':
        input('n');
        break;
      case u'C':
        input('X');
        break;
      case u'c':
        input('x');
        break;
      case u':':
        literal(u':');
        break;
      case u'/':
        literal(u'.');
        break;
      case u'_':
        literal(u' ');
        break;
      default:
        literal(c);
        break;
    }
  }
  q += QLatin1Char(';');
  q += QChar(m.Blank);
  m.QtMask = q;
  return m;
}

}  // namespace ui

TMaskEdit::TMaskEdit(TComponent* AOwner, String AName) : TEdit(AOwner, std::move(AName)) {}

void TMaskEdit::SetEditMask(const String& Value) {
  FMask = Value;
  FParsed = ui::parseEditMask(Value);
  if (FParsed.Length() == 0) {
    LineEdit()->setInputMask(QString());
    return;
  }
  LineEdit()->setInputMask(FParsed.QtMask);
  LineEdit()->setMaxLength(FParsed.Length());
  FitWidth(FParsed.Length());
}

// With a mask the length follows from its places, so Value is ignored.
void TMaskEdit::SetMaxLength(int Value) {
  if (FParsed.Length() == 0) TEdit::SetMaxLength(Value);
}

String TMaskEdit::EditText() const { return ui::fromQ(LineEdit()->displayText()); }

String TMaskEdit::Caption() const {
  if (FParsed.Length() == 0) return TEdit::Caption();
  const String shown = EditText();
  if (FParsed.SaveLiterals) return shown;
  String out;
  // With "00/00;0;_" a shown "12.34" gives "1234".
  for (size_t i = 0; i < shown.size() && i < FParsed.Literal.size(); ++i)
    if (!FParsed.Literal[i]) out += shown[i];
  return out;
}

void TMaskEdit::SetCaption(const String& Value) {
  if (FParsed.Length() == 0) {
    TEdit::SetCaption(Value);
    return;
  }
  if (!FParsed.SaveLiterals) {
    // The text holds the input places only: spread it over them.
    String full;
    // k counts the characters of Value used so far. With "00/00;0;_", "123" becomes "12.3_": the
    // dot comes from the shown text, and the last place gets the blank because Value has run out.
    size_t k = 0;
    const String shown = EditText();
    for (size_t i = 0; i < FParsed.Literal.size(); ++i) {
      if (FParsed.Literal[i])
        full += i < shown.size() ? shown[i] : u' ';
      else
        full += k < Value.size() ? Value[k++] : FParsed.Blank;
    }
    LineEdit()->setText(ui::toQ(full));
    return;
  }
  LineEdit()->setText(ui::toQ(Value));
}
