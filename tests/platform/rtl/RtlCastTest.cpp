// likelyCast answers as dynamic_cast for objects of the likely classes, of classes derived from
// them, of other branches of the tree and of classes with two bases, const or not.

#include "platform/rtl/RtlCast.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Shape {
  virtual ~Shape() = default;
  int Tag = 0;
};
struct Round : Shape {
  int Radius = 1;
};
struct Circle : Round {};
struct Ring : Circle {};
struct Square : Shape {};
struct Marked {
  virtual ~Marked() = default;
  int Mark = 7;
};
// Round is its second base: the pointer to its Round part lies past the Marked part.
struct MarkedRound : Marked, Round {};

template <class Target, class... Likely>
void expectAsDynamicCast(const std::vector<Shape*>& Objects) {
  for (Shape* s : Objects) {
    EXPECT_EQ((rtl::likelyCast<Target, Likely...>(s)), dynamic_cast<Target*>(s)) << typeid(*s).name();
    const Shape* c = s;
    EXPECT_EQ((rtl::likelyCast<const Target, Likely...>(c)), dynamic_cast<const Target*>(c)) << typeid(*s).name();
  }
}

}  // namespace

TEST(RtlCast, AnswersAsDynamicCast) {
  Shape shape;
  Round round;
  Circle circle;
  Ring ring;
  Square square;
  MarkedRound marked;
  const std::vector<Shape*> objects = {&shape, &round, &circle, &ring, &square, static_cast<Round*>(&marked)};
  expectAsDynamicCast<Round, Round>(objects);
  expectAsDynamicCast<Round, Circle, Round>(objects);
  expectAsDynamicCast<Round, Ring>(objects);
  expectAsDynamicCast<Round, MarkedRound>(objects);
  expectAsDynamicCast<Circle, Circle>(objects);
  expectAsDynamicCast<Circle, Ring, Circle>(objects);
  expectAsDynamicCast<Square, Square>(objects);
  expectAsDynamicCast<Shape, Square, Round>(objects);
  expectAsDynamicCast<Round>(objects);
}

TEST(RtlCast, FindsTheTargetPartOfTheLikelyClass) {
  // An object of a likely class with the target as its second base: the answer points at
  // that part, through which its members are read.
  MarkedRound marked;
  marked.Radius = 42;
  Shape* s = static_cast<Round*>(&marked);
  Round* r = rtl::likelyCast<Round, MarkedRound>(s);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Radius, 42);
  EXPECT_EQ(static_cast<void*>(r), static_cast<void*>(static_cast<Round*>(&marked)));
  Marked* m = rtl::likelyCast<Marked, MarkedRound>(s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Mark, 7);
  EXPECT_EQ(m, dynamic_cast<Marked*>(s));
  Shape* none = nullptr;
  EXPECT_EQ((rtl::likelyCast<Round, Round>(none)), nullptr);
}
