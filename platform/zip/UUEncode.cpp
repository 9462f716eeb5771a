/*
 * Converts between raw bytes and one UU-encoded line. Both directions work in groups of three
 * bytes and four characters, with the leading length character telling how many bytes of the last
 * group are real. Faulty input raises EConvertError, so no partial result is returned.
 */
#include "platform/zip/UUEncode.h"

#include "platform/rtl/SysUtils.h"

namespace vzip {

namespace {

char encodeSix(unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + (v & 0x3F)); }

unsigned decodeSix(char c) {
  auto b = static_cast<unsigned char>(c);
  // The upper bound 96 is the grave accent: 96 - 32 = 64, which the mask turns into 0, the same as
  // a blank.
  if (b < 32 || b > 96) throw EConvertError(u"Invalid character in a UU-encoded line");
  return (b - 32) & 0x3F;
}

}  // namespace

std::string uuEncodeLine(std::string_view bytes) {
  if (bytes.size() > kUULineBytes) throw EConvertError(u"Text too long for one UU-encoded line");
  std::string out;
  out.reserve(1 + (bytes.size() + 2) / 3 * 4);
  out.push_back(encodeSix(static_cast<unsigned>(bytes.size())));
  // "Cat" (67, 97, 116) splits into 16, 54, 5, 52 and gives "#0V%T", where "#" is length 3.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned b0 = static_cast<unsigned char>(bytes[i]);
    unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out.push_back(encodeSix(b0 >> 2));
    out.push_back(encodeSix(((b0 & 0x03) << 4) | (b1 >> 4)));
    out.push_back(encodeSix(((b1 & 0x0F) << 2) | (b2 >> 6)));
    out.push_back(encodeSix(b2 & 0x3F));
  }
  return out;
}

std::string uuDecodeLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) throw EConvertError(u"Empty UU-encoded line");
  std::size_t length = decodeSix(line[0]);
  std::size_t groups = (length + 2) / 3;
  // Guards the indexing below; characters beyond the last group are ignored.
  if (line.size() < 1 + groups * 4) throw EConvertError(u"UU-encoded line shorter than its length");
  std::string out;
  out.reserve(groups * 3);
  for (std::size_t g = 0; g < groups; ++g) {
    unsigned c0 = decodeSix(line[1 + g * 4]);
    unsigned c1 = decodeSix(line[2 + g * 4]);
    unsigned c2 = decodeSix(line[3 + g * 4]);
    unsigned c3 = decodeSix(line[4 + g * 4]);
    out.push_back(static_cast<char>((c0 << 2) | (c1 >> 4)));
    out.push_back(static_cast<char>(((c1 & 0x0F) << 4) | (c2 >> 2)));
    out.push_back(static_cast<char>(((c2 & 0x03) << 6) | c3));
  }
  // Drops the fill bytes: length 4 takes two groups, so six bytes are cut to four.
  out.resize(length);
  return out;
}

}  // namespace vzip
