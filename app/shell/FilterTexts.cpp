/*
 * Quotes text for filter conditions; empty text comes out as two quotes.
 */
#include "app/shell/FilterTexts.h"

String FilterLiteral(const String& Text) {
  String quoted;
  quoted.reserve(Text.size() + 2);
  quoted += u'\'';
  for (char16_t c : Text) {
    quoted += c;
    if (c == u'\'') quoted += u'\'';
  }
  quoted += u'\'';
  return quoted;
}
