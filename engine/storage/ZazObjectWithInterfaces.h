#pragma once
// A base for objects that implement interfaces without reference counting: _AddRef and
// _Release do nothing and answer -1, so whoever creates such an object destroys it.
// QueryInterface answers from the class's interface table.

#include <cstdint>
#include <span>

#include "platform/rtl/Guid.h"
#include "platform/rtl/SysUtils.h"

constexpr int32_t S_OK = 0;
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

// The platform's basic interface.
class IInterface {
 public:
  virtual int32_t QueryInterface(const TGUID& IID, void** Obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  ~IInterface() = default;
};

class ZazObjectWithInterfaces : public TObject, public IInterface {
 public:
  // One interface of a class: its id and how to reach it from the object.
  struct InterfaceEntry {
    TGUID IID;
    void* (*Get)(ZazObjectWithInterfaces* Self);
  };

  // S_OK and the interface in Obj when the class's table names IID; otherwise
  // E_NOINTERFACE and nil.
  int32_t QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

 protected:
  // The interfaces that a class implements; none here.
  virtual std::span<const InterfaceEntry> GetInterfaceTable() const { return {}; }
};
