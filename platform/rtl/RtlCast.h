#pragma once
// A cast down a class tree whose answer follows from the object's class alone, made once per
// class.

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace rtl {

// The object as a T (a class derived from B), or null: what dynamic_cast<T*>(Object) answers.
// Whether an object is a T follows from its class alone, so the cast is made once for each
// class met on the thread (told apart by its type information, which lives as long as the
// program) and its answer kept for every later object of the class: walks over many objects
// of a few classes (syntax-tree nodes, columns, data types, definition collections) skip the
// search through the class tree that dynamic_cast makes. The answers are kept in a small
// table placed by the type information's address (a walk meets a dozen classes in turn, each
// found at its place instead of after the others); past the first 32 classes met, each is
// cast as usual.
template <class T, class B>
T* castByClass(B* Object) {
  if (Object == nullptr) return nullptr;
  struct KnownClass {
    const std::type_info* Type;
    bool Is;
  };
  // Twice as many places as classes kept: a search always ends at the class or at an empty
  // place.
  constexpr std::size_t kPlaces = 64;
  constexpr std::size_t kMostKnown = kPlaces / 2;
  thread_local KnownClass known[kPlaces];
  thread_local std::size_t knownCount = 0;
  const std::type_info* type = &typeid(*Object);
  std::size_t place = (reinterpret_cast<std::uintptr_t>(type) >> 3) & (kPlaces - 1);
  for (; known[place].Type != nullptr; place = (place + 1) & (kPlaces - 1))
    if (known[place].Type == type) return known[place].Is ? static_cast<T*>(Object) : nullptr;
  auto* t = dynamic_cast<T*>(Object);
  if (knownCount < kMostKnown) {
    known[place] = {type, t != nullptr};
    ++knownCount;
  }
  return t;
}

}  // namespace rtl
