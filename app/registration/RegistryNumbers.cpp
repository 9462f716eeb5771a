/*
 * Writes registry numbers with zero-padded parts and words the refusals shown when a part outgrows
 * its seven digits.
 */
#include "app/registration/RegistryNumbers.h"

#include "platform/rtl/SysUtils.h"

namespace {

// 42 has two digits, so five zeros go in front: 0000042. Longer values pass uncut, so the limit
// must be checked beforehand.
String sevenDigits(std::int64_t Value) {
  String digits = IntToStr(Value);
  if (digits.size() < 7) digits.insert(0, 7 - digits.size(), u'0');
  return digits;
}

}  // namespace

String RegistryNumberText(const String& Prefix, std::int64_t MainNumber, std::int64_t SubNumber, const String& Suffix) {
  return Prefix + u"-" + sevenDigits(MainNumber) + u"-" + sevenDigits(SubNumber) + u"-" + Suffix;
}

String MainNumberTooLargeMessage(std::int64_t MainNumber) {
  return u"Az iktató könyv főszámai elfogytak (a következő főszám " + IntToStr(MainNumber) +
         u" volna, a legnagyobb 9999999) !!!";
}

String SubNumberTooLargeMessage(std::int64_t SubNumber) {
  return u"Az előirat alszámai elfogytak (a következő alszám " + IntToStr(SubNumber) +
         u" volna, a legnagyobb 9999999) !!!";
}
