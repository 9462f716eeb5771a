/*
 * Keeps byte buffers in a singly linked chain of malloc blocks, newest first, with the header and
 * its bytes in one block so that one free releases both. Push copies the data in and links the
 * block; popEntry unlinks the top block and hands it to the caller, who must free it. Texts travel
 * as one entry holding count and characters, and PopString checks the count against the entry's
 * size before dropping the entry.
 */
#include "engine/storage/VuvStack.h"

#include <cstdlib>
#include <cstring>

TVuvStack::~TVuvStack() {
  while (UsStack) std::free(popEntry());
}

void TVuvStack::Push(const void* V, int32_t Size) {
  if (Size < 0) throw EListError(u"Invalid stack entry size");
  // One block holds the entry and its bytes.
  auto* e = static_cast<TStackEntry*>(std::malloc(sizeof(TStackEntry) + static_cast<size_t>(Size)));
  if (!e) throw EOutOfMemory(u"Out of memory");
  e->VarMem = e + 1;
  e->NBytes = Size;
  e->Next = UsStack;
  if (Size > 0) std::memcpy(e->VarMem, V, static_cast<size_t>(Size));
  // Linked last, so an error raised above leaves the stack as it was.
  UsStack = e;
}

void TVuvStack::PushAnsiStr(const AnsiString& S) {
  if (S.size() > static_cast<size_t>(INT32_MAX - 4)) throw EListError(u"Text too long for the stack");
  int32_t n = static_cast<int32_t>(S.size());
  std::string bytes(4 + S.size(), '\0');
  std::memcpy(bytes.data(), &n, 4);
  std::memcpy(bytes.data() + 4, S.data(), S.size());
  Push(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TVuvStack::PushStringW(const String& S) {
  if (S.size() > static_cast<size_t>((INT32_MAX - 4) / 2)) throw EListError(u"Text too long for the stack");
  int32_t n = static_cast<int32_t>(S.size());
  std::string bytes(4 + 2 * S.size(), '\0');
  std::memcpy(bytes.data(), &n, 4);
  std::memcpy(bytes.data() + 4, S.data(), 2 * S.size());
  Push(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TStackEntry* TVuvStack::popEntry() {
  if (!UsStack) throw EListError(u"Stack is empty");
  TStackEntry* e = UsStack;
  UsStack = e->Next;
  return e;
}

void TVuvStack::Pop() { std::free(popEntry()); }

void TVuvStack::Pop(void* V, int32_t Size) {
  TStackEntry* e = popEntry();
  int32_t n = Size < e->NBytes ? Size : e->NBytes;
  if (n > 0) std::memcpy(V, e->VarMem, static_cast<size_t>(n));
  if (Size > n) std::memset(static_cast<uint8_t*>(V) + n, 0, static_cast<size_t>(Size - n));
  std::free(e);
}

void TVuvStack::PopString(AnsiString& S) {
  if (!UsStack) throw EListError(u"Stack is empty");
  int32_t n = -1;
  // An entry shorter than 4 bytes leaves n at -1 and is refused; a refused entry stays on the
  // stack.
  if (UsStack->NBytes >= 4) std::memcpy(&n, UsStack->VarMem, 4);
  if (n < 0 || UsStack->NBytes != 4 + n) throw EListError(u"The stack's top entry is not a text");
  S.assign(static_cast<const char*>(UsStack->VarMem) + 4, static_cast<size_t>(n));
  Pop();
}

void TVuvStack::PopString(String& S) {
  if (!UsStack) throw EListError(u"Stack is empty");
  int32_t n = -1;
  if (UsStack->NBytes >= 4) std::memcpy(&n, UsStack->VarMem, 4);
  // Compared in 64 bits, since doubling a large n would overflow. A text of 3 characters must take
  // exactly 4 + 2 * 3 = 10 bytes.
  if (n < 0 || static_cast<int64_t>(UsStack->NBytes) != 4 + 2 * static_cast<int64_t>(n))
    throw EListError(u"The stack's top entry is not a text");
  S.resize(static_cast<size_t>(n));
  if (n > 0) std::memcpy(S.data(), static_cast<const uint8_t*>(UsStack->VarMem) + 4, 2 * static_cast<size_t>(n));
  Pop();
}

int32_t TVuvStack::StackGetTopSize() const { return UsStack ? UsStack->NBytes : 0; }

// A null Position, the mark taken from an empty stack, drops the entries down to the last one.
void TVuvStack::UnwindStack(const void* Position) {
  while (UsStack && UsStack != Position) std::free(popEntry());
}
