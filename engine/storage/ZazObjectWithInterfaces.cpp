/*
 * Answers interface queries by walking the object's own table in order, where the first matching
 * id wins.
 */
#include "engine/storage/ZazObjectWithInterfaces.h"

int32_t ZazObjectWithInterfaces::QueryInterface(const TGUID& IID, void** Obj) {
  for (const auto& entry : GetInterfaceTable()) {
    if (entry.IID == IID) {
      if (Obj) *Obj = entry.Get(this);
      return S_OK;
    }
  }
  if (Obj) *Obj = nullptr;
  return E_NOINTERFACE;
}
