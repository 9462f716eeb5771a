// castByClass answers as dynamic_cast for objects of the target class, of classes derived from
// it, of other branches of the tree and of classes with two bases, const or not, whether it
// meets a class for the first time or answers from what it kept of it.

#include "platform/rtl/RtlCast.h"

#include <gtest/gtest.h>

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

template <class Target>
void expectAsDynamicCast(const std::vector<Shape*>& Objects) {
  // Twice over the objects: the first meeting of each class casts, the second answers from
  // the class's kept answer.
  for (int pass = 0; pass < 2; ++pass) {
    for (Shape* s : Objects) {
      EXPECT_EQ(rtl::castByClass<Target>(s), dynamic_cast<Target*>(s)) << typeid(*s).name();
      const Shape* c = s;
      EXPECT_EQ(rtl::castByClass<const Target>(c), dynamic_cast<const Target*>(c)) << typeid(*s).name();
    }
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
  expectAsDynamicCast<Round>(objects);
  expectAsDynamicCast<Circle>(objects);
  expectAsDynamicCast<Ring>(objects);
  expectAsDynamicCast<Square>(objects);
  expectAsDynamicCast<MarkedRound>(objects);
}

TEST(RtlCast, FindsTheTargetPartOfAnObjectWithTwoBases) {
  // An object whose Round part is its second base: the answer points at that part, through
  // which its members are read, also when the class's answer was kept.
  MarkedRound marked;
  marked.Radius = 42;
  Shape* s = static_cast<Round*>(&marked);
  for (int pass = 0; pass < 2; ++pass) {
    Round* r = rtl::castByClass<Round>(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Radius, 42);
    EXPECT_EQ(static_cast<void*>(r), static_cast<void*>(static_cast<Round*>(&marked)));
    MarkedRound* m = rtl::castByClass<MarkedRound>(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Mark, 7);
    EXPECT_EQ(m, &marked);
  }
  Shape* none = nullptr;
  EXPECT_EQ(rtl::castByClass<Round>(none), nullptr);
}
