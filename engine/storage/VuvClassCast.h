#pragma once
// A cast whose answer follows from the object's class alone, made once per class.

#include <cstddef>
#include <iterator>
#include <typeinfo>

namespace storage {

// The object as a T, or null. Where whether an object is a T follows from its class alone
// (syntax-tree nodes, column definitions), the cast is made once for each class met on the
// thread (told apart by its type information, which lives as long as the program) and its
// answer kept for every later object of the class. Most objects asked about are no T, which a
// cast would find only after searching the class tree. Past the first 32 classes met, each is
// cast as usual.
template <class T, class B>
T* castByClass(B* Object) {
  if (Object == nullptr) return nullptr;
  struct KnownClass {
    const std::type_info* Type;
    bool Is;
  };
  thread_local KnownClass known[32];
  thread_local std::size_t knownCount = 0;
  const std::type_info* type = &typeid(*Object);
  for (std::size_t i = 0; i < knownCount; ++i)
    if (known[i].Type == type) return known[i].Is ? static_cast<T*>(Object) : nullptr;
  auto* t = dynamic_cast<T*>(Object);
  if (knownCount < std::size(known)) known[knownCount++] = {type, t != nullptr};
  return t;
}

}  // namespace storage
