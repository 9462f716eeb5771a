// The small classes the dataset hands to the dataset framework: the stream over a blob value
// of the active record (on the dataset's blob cache, never calling the engine itself), the
// list of links of a relation column, and the field classes that read link columns as record
// ids, take any variant into a large integer and show a wide memo as UTF-16 text.

#include <algorithm>
#include <cstring>

#include "engine/client/VuvDataSet.h"
#include "engine/storage/ZazMemory.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlCast.h"

namespace client {

// ---- Links of a relation column ----------------------------------------------------------------------

void TRelations::Clear() {
  for (auto& item : FRelationList) item.reset();
}

void TRelations::SetLink(int AIndex, std::int32_t ARecordId, const String& AIndication) {
  if (AIndex < 0) return;
  if (AIndex >= Count()) FRelationList.resize(static_cast<std::size_t>(AIndex) + 1);
  std::unique_ptr<TRelation>& item = FRelationList[static_cast<std::size_t>(AIndex)];
  if (item == nullptr) {
    item = std::make_unique<TRelation>();
    item->OldRecordId = -1;
  }
  item->NewRecordId = ARecordId;
  item->Indication = AIndication;
}

void TRelations::RemoveAllLinks() {
  for (auto& item : FRelationList)
    if (item != nullptr) item->NewRecordId = 0;
}

String TRelations::Text() const {
  String text;
  for (const auto& item : FRelationList) {
    if (item == nullptr || item->NewRecordId <= 0 || item->Indication.empty()) continue;
    if (!text.empty()) text += u'/';
    text += item->Indication;
  }
  return text;
}

// ---- Blob stream ------------------------------------------------------------------------------------------

TVuvBlobStream::TVuvBlobStream(TBlobField* Field, TBlobStreamMode Mode) : FField(Field) {
  FDataSet = dynamic_cast<TVuvDataSet*>(Field->DataSet());
  if (FDataSet == nullptr) DatabaseErrorFmt(u"Field '%s' has no dataset", {Field->DisplayName()});
  FIsBlobColumn = FDataSet->ColumnKind(Field) == dtBlob;
  FBuffer = FDataSet->GetActiveRecBuf();
  if (FBuffer == nullptr) return;
  if (Mode != bmRead) {
    // The checks come before the value is cleared: a refused stream leaves the value alone.
    if (Field->ReadOnly()) DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field->DisplayName()});
    const TDataSetState s = FDataSet->State();
    if (s != dsEdit && s != dsInsert) DatabaseError(u"Dataset not in edit or insert mode", FDataSet);
    FDataSet->SetBlobBytes(Field, FBuffer, {});
    FEmbedded = true;
    FFormat = tbfUnknown;
    FModified = true;
    FReadOnly = false;
  } else {
    const std::vector<std::uint8_t>& bytes = FDataSet->GetBlobBytes(Field, FBuffer);
    FStartPos = 0;
    FEmbedded = true;
    if (FIsBlobColumn && !bytes.empty()) {
      const auto size = static_cast<std::int64_t>(bytes.size());
      const std::int16_t h = size >= 2 ? ZazMemory::ReadInt16(bytes.data(), 0) : 0;
      FFormat = static_cast<TVuvBlobFormat>(std::clamp((h + 1) / 2, 0, static_cast<int>(tbfPNG)));
      FEmbedded = (h + 1) % 2 != 0;
      if (size < 2) {
        FStartPos = size;
      } else if (FEmbedded) {
        FStartPos = 2;
      } else {
        // A name longer than the stored bytes leaves no data to read.
        const std::int64_t nameLength = size >= 4 ? static_cast<std::uint16_t>(ZazMemory::ReadInt16(bytes.data(), 2)) : size;
        FStartPos = std::min(size, 4 + nameLength);
      }
    }
    FReadOnly = true;
  }
  FPosition = FStartPos;
  FOpened = true;
}

TVuvBlobStream::~TVuvBlobStream() {
  if (!FOpened || !FModified) return;
  FField->SetModified(true);
  // A destructor cannot pass an exception on: a failing change handler is not reported here.
  try {
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
  } catch (...) {
  }
  FDataSet->SetBlobModified(FField, FBuffer);
}

std::vector<std::uint8_t>* TVuvBlobStream::stored() {
  return FOpened ? &FDataSet->GetBlobBytes(FField, FBuffer) : nullptr;
}

std::int64_t TVuvBlobStream::storedSize() {
  const std::vector<std::uint8_t>* bytes = stored();
  return bytes != nullptr ? static_cast<std::int64_t>(bytes->size()) : 0;
}

std::int64_t TVuvBlobStream::Read(void* Buffer, std::int64_t Count) {
  if (!FOpened) return 0;
  const std::vector<std::uint8_t>& bytes = *stored();
  const std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(bytes.size()) - FPosition, 0, Count);
  if (n <= 0) return 0;
  std::memcpy(Buffer, bytes.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TVuvBlobStream::Write(const void* Buffer, std::int64_t Count) {
  if (!FOpened || FReadOnly || Count < 0) return 0;
  if (FIsBlobColumn && FPosition == 0) {
    std::uint8_t header[2];
    ZazMemory::WriteInt16(header, 0, static_cast<std::int16_t>(2 * FFormat - 1 + (FEmbedded ? 1 : 0)));
    FDataSet->StoreBlobPart(FField, FBuffer, 2, header, 0, 0);
    FPosition = 2;
  }
  FDataSet->StoreBlobPart(FField, FBuffer, Count, Buffer, 0, FPosition);
  FPosition += Count;
  FModified = true;
  FField->SetModified(true);
  FDataSet->SetBlobModified(FField, FBuffer);
  return Count;
}

std::int32_t TVuvBlobStream::Seek(std::int32_t Offset, std::uint16_t Origin) {
  switch (Origin) {
    case 0: FPosition = FStartPos + Offset; break;
    case 1: FPosition += Offset; break;
    case 2: FPosition = storedSize() + Offset; break;
    default: break;
  }
  FPosition = std::max(FPosition, FStartPos);
  return static_cast<std::int32_t>(FPosition - FStartPos);
}

std::int64_t TVuvBlobStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  // Values are addressed with 32-bit sizes: a larger offset is cut to the largest one.
  const auto offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(Offset, INT32_MIN, INT32_MAX));
  return Seek(offset, static_cast<std::uint16_t>(Origin));
}

std::int64_t TVuvBlobStream::GetSize() { return std::max<std::int64_t>(0, storedSize() - FStartPos); }

void TVuvBlobStream::SetSize(std::int64_t) {}

void TVuvBlobStream::SetSize(std::int32_t) {}

std::int32_t TVuvBlobStream::ReadWideString(String& Buffer, std::int32_t Count) {
  const std::vector<std::uint8_t>* bytes = stored();
  const std::int64_t n = bytes == nullptr ? 0 : std::clamp<std::int64_t>(Count, 0, static_cast<std::int64_t>(bytes->size()));
  Buffer.assign(static_cast<std::size_t>((n + 1) / 2), u'\0');
  if (n > 0) std::memcpy(Buffer.data(), bytes->data(), static_cast<std::size_t>(n));
  return static_cast<std::int32_t>(Buffer.size());
}

// ---- Field classes ------------------------------------------------------------------------------------------

namespace {

TVuvDataSet* vuvDataSetOf(const TField* Field) { return dynamic_cast<TVuvDataSet*>(Field->DataSet()); }

bool isLinkField(const TField* Field) {
  const TVuvDataSet* ds = vuvDataSetOf(Field);
  return ds != nullptr && ds->ColumnKind(Field) == dtLink;
}

}  // namespace

String TVuvStringField::GetAsString() const {
  // The text of an 8-bit column is read from the record buffer in place, without the field's
  // copy into a buffer of its size. While OnValidate runs, the field answers the value being
  // validated: that, and any other dataset, goes the general way.
  if (!OnValidate) {
    if (TVuvDataSet* ds = rtl::castByClass<TVuvDataSet>(DataSet())) {
      std::string_view text;
      switch (ds->StringFieldText(*this, text)) {
        case 1: return rtl::ansiToString(text);
        case 0: return String();
        default: break;
      }
    }
  }
  return TStringField::GetAsString();
}

std::int32_t TVuvStringField::GetAsInteger() const {
  if (isLinkField(this)) return vuvDataSetOf(this)->GetLinkData(const_cast<TVuvStringField*>(this));
  return TStringField::GetAsInteger();
}

void TVuvStringField::SetAsInteger(std::int32_t Value) {
  if (isLinkField(this))
    vuvDataSetOf(this)->SetLinkData(this, Value);
  else
    TStringField::SetAsInteger(Value);
}

std::int32_t TVuvWideStringField::GetAsInteger() const {
  if (isLinkField(this)) return vuvDataSetOf(this)->GetLinkData(const_cast<TVuvWideStringField*>(this));
  return TWideStringField::GetAsInteger();
}

void TVuvWideStringField::SetAsInteger(std::int32_t Value) {
  if (isLinkField(this))
    vuvDataSetOf(this)->SetLinkData(this, Value);
  else
    TWideStringField::SetAsInteger(Value);
}

void TVuvLargeIntField::SetVarValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

bool TVuvBlobField::isWideMemo() const {
  const TVuvDataSet* ds = vuvDataSetOf(this);
  return ds != nullptr && ds->ColumnKind(this) == dtWideMemo;
}

String TVuvBlobField::GetAsString() const {
  if (isWideMemo()) return GetAsWideString();
  return TBlobField::GetAsString();
}

void TVuvBlobField::SetAsString(const String& Value) {
  if (isWideMemo())
    SetAsWideString(Value);
  else
    TBlobField::SetAsString(Value);
}

String TVuvBlobField::GetAsWideString() const {
  auto* self = const_cast<TVuvBlobField*>(this);
  TVuvBlobStream stream(self, bmRead);
  String text;
  stream.ReadWideString(text, static_cast<std::int32_t>(stream.Size()));
  return text;
}

void TVuvBlobField::SetAsWideString(const String& Value) {
  TVuvBlobStream stream(this, bmWrite);
  if (!Value.empty()) stream.WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size() * sizeof(char16_t)));
}

Variant TVuvBlobField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  if (isWideMemo()) return Variant(GetAsWideString());
  return Variant(GetAsString());
}

// A text goes into a wide memo as UTF-16; into any other blob as the platform writes texts.
void TVuvBlobField::SetVarValue(const Variant& Value) {
  if (Value.IsStr() && isWideMemo())
    SetAsWideString(Value.AsString());
  else
    TBlobField::SetVarValue(Value);
}

}  // namespace client
