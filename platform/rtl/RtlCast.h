#pragma once
// A cast down a class tree that first tries the classes an object most likely has.
//
// likelyCast<Target, Likely...>(P) answers what dynamic_cast<Target*>(P) answers. When the
// object's own class is one of Likely (each Target or derived from it), its type information
// object is that class's one, and the pointer is converted without the search through the
// class tree that dynamic_cast makes (a walk over the bases with a comparison of type names
// at each step). Any other object, or type information of one class met twice in a program
// (which only makes the comparison fail), goes to dynamic_cast. Walks over many objects of a
// few classes (columns, data types, definition collections) ask this once per object.

#include <type_traits>
#include <typeinfo>

namespace rtl {

namespace detail {

template <class Target, class Source>
Target* likelyCastTry(Source* P, const std::type_info&) {
  return dynamic_cast<Target*>(P);
}

template <class Target, class Source, class Likely, class... Others>
Target* likelyCastTry(Source* P, const std::type_info& Own) {
  static_assert(std::is_base_of_v<std::remove_cv_t<Target>, Likely>, "a likely class derives from the target");
  using Exact = std::conditional_t<std::is_const_v<Source>, const Likely, Likely>;
  if (&Own == &typeid(Likely)) return static_cast<Exact*>(P);
  return likelyCastTry<Target, Source, Others...>(P, Own);
}

}  // namespace detail

template <class Target, class... Likely, class Source>
Target* likelyCast(Source* P) {
  static_assert(std::is_polymorphic_v<Source>, "the object's class has type information of its own");
  if (P == nullptr) return nullptr;
  return detail::likelyCastTry<Target, Source, Likely...>(P, typeid(*P));
}

}  // namespace rtl
