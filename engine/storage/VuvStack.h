#pragma once
// The session's last-in-first-out stack of byte buffers, shared by the session's sorter and
// by code that saves and restores state across nested operations. Texts are pushed as a
// 32-bit character count followed by the characters (bytes of an 8-bit text, UTF-16 code
// units of a wide text).

#include <cstdint>

#include "platform/rtl/SysUtils.h"

struct TStackEntry {
  void* VarMem;  // the pushed bytes (stored right after the entry)
  int32_t NBytes;
  TStackEntry* Next;  // the entry below
};

class TVuvStack : public TObject {
 public:
  TVuvStack() = default;
  // Frees the entries that are still on the stack.
  ~TVuvStack() override;
  TVuvStack(const TVuvStack&) = delete;
  TVuvStack& operator=(const TVuvStack&) = delete;

  // Pushes a copy of Size bytes at V.
  void Push(const void* V, int32_t Size);
  void PushAnsiStr(const AnsiString& S);
  void PushStringW(const String& S);
  // Drops the top entry; raises EListError "Stack is empty" when there is none.
  void Pop();
  // Copies the top entry into V and drops it. Size bytes are copied; when the entry is
  // shorter, the rest of V is zero-filled.
  void Pop(void* V, int32_t Size);
  // Rebuild the text pushed last (raising EListError when the top entry holds no text).
  void PopString(AnsiString& S);
  void PopString(String& S);
  // NBytes of the top entry; 0 when the stack is empty.
  int32_t StackGetTopSize() const;
  // The top entry as an opaque mark for UnwindStack.
  const void* GetStackPosition() const { return UsStack; }
  // Drops entries until the marked entry is on top (or the stack is empty).
  void UnwindStack(const void* Position);
  bool Empty() const { return UsStack == nullptr; }

 private:
  TStackEntry* popEntry();

  TStackEntry* UsStack = nullptr;
};
