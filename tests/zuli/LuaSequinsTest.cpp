/*
 * Checks the Lua sequins library, objects that give their next value when called, by evaluating
 * expressions and comparing what they print. Most cases use the helper take, which calls a sequins
 * n times and joins the values, so one short text shows the order of stepping, including the words
 * skip and dead. Cases that need several statements wrap them in a function that is called on the
 * spot, because a case has room for one expression.
 */
#include "LuaExpressionCase.h"

#include <gtest/gtest.h>

namespace zuli
{
namespace
{
using testing::ExpressionCase;
using LuaSequinsTest = testing::LuaLibraryFixture;

// The next n values of a sequins, joined by blanks.
const char* kTake = "function take(s, n) local t = {} for i = 1, n do t[i] = tostring((s())) end "
                    "return table.concat(t, ' ') end";

// An outer sequins takes one value from a nested one per visit. A step may itself be a sequins:
// over {1, 2, 3, 4} the steps 1, 2, 1, 2 lead from 1 to 2, to 4, around to 1 and on to 3.
TEST_F(LuaSequinsTest, StepsThroughElementsAndNestedSequins)
{
    const ExpressionCase cases[] = {
        {"take(S{1, 2, 3}, 4)", "1 2 3 1"},
        {"take(S.new{1, 2, 3}:step(2), 4)", "1 3 2 1"},
        {"take(S{1, 2, 3}:step(-1), 4)", "1 3 2 1"},
        {"take(S{1, 2, 3, 4}:step(S{1, 2}), 5)", "1 2 4 1 3"},
        {"take(S{1, S{10, 20}, 3}, 6)", "1 10 3 1 20 3"},
        {"take(S('abc'), 4)", "a b c a"},
        {"take(S{1, S{10, S{100, 200}}}, 8)", "1 10 1 100 1 10 1 200"},
    };
    expectPrinted(cases, kTake);
}

// Called directly, a sequins held back by every or used up by times answers skip or dead. Nested,
// it is passed over and the outer one moves straight on to its next element; when all elements are
// dead, the outer one answers dead itself.
TEST_F(LuaSequinsTest, FlowModifiers)
{
    // A counted sequins returns "again" as a second value while it has more to give, and a nested
    // one keeps its place for that long. With {10, 20, 30}:count(2) the first visit gives 10 20
    // and the second 30 10. In take, the doubled parentheses cut the call down to its first value.
    const ExpressionCase cases[] = {
        {"take(S{1, 2, 3}:every(2), 4)", "skip 1 skip 2"},
        {"take(S{1, 2}:times(2), 4)", "1 2 dead dead"},
        {"take(S{1, 2, 3}:count(2), 3)", "1 2 3"},
        {"select('#', S{1, 2}:count(2)()), select(2, S{1, 2}:count(2)())", "2\tagain"},
        {"take(S{1, S{10, 20, 30}:count(2), 3}, 8)", "1 10 20 3 1 30 10 3"},
        {"take(S{1, S{10, 20}:all(), 3}, 8)", "1 10 20 3 1 10 20 3"},
        {"take(S{1, S{10, 20}:every(2), 3}, 10)", "1 3 1 10 3 1 3 1 20 3"},
        {"take(S{1, S{10}:times(1), 3}, 7)", "1 10 3 1 3 1 3"},
        {"take(S{1, S{10, 20}:count(2):every(2), 3}, 8)", "1 3 1 10 20 3 1 3"},
        {"take(S{S{1}:times(1), S{2}:times(1)}, 4)", "1 2 dead dead"},
    };
    expectPrinted(cases, kTake);
}

// reset reaches nested sequins and their modifiers: after it the inner every(2) holds back its
// first turn again. peek repeats the value last given and does not step.
TEST_F(LuaSequinsTest, SelectResetPeekAndIndexing)
{
    const ExpressionCase cases[] = {
        {"(function() local s = S{1, 2, 3} s() s:select(3) return take(s, 2) end)()", "3 1"},
        {"(function() local s = S{1, 2, 3} s() s() s:reset() return take(s, 1) end)()", "1"},
        {"(function() local s = S{1, S{10, 20}:every(2)} take(s, 5) s:reset() return take(s, 4) end)()", "1 1 10 1"},
        {"(function() local s = S{1, 2, 3} s() s() return s:peek() end)()", "2"},
        {"(function() local s = S{1, 2, 3} s[2] = 9 return #s, s[2], s[1], s[4] end)()", "3\t9\t1\tnil"},
    };
    expectPrinted(cases, kTake);
}

// An argument that is a sequins advances once with each value, so {0, 100} added to three ones
// gives 1, 101, 1. Arithmetic operators work as transformers too, and / yields 3.0 because Lua
// divides in floating point.
TEST_F(LuaSequinsTest, Transformers)
{
    const ExpressionCase cases[] = {
        {"take(S{1, 2, 3}:map(function(v, a) return v * a end, 10), 3)", "10 20 30"},
        {"take(S{1, 1, 1}:map(function(v, a) return v + a end, S{0, 100}), 3)", "1 101 1"},
        {"take(S{1, 2} + 10, 2)", "11 12"},
        {"take(S{4, 6} * S{1, 2}, 2)", "4 12"},
        {"take(S{9} - 1, 1), take(S{9} / 3, 1), take(S{5} % 3, 1)", "8\t3.0\t2"},
        {"take(S{1, 2}:count(2) + 1, 2)", "2 3"},
    };
    expectPrinted(cases, kTake);
}

// bake fixes the values that calls would give, here 1 3 2 for a step of 2. A copy is deep: drawing
// from the copy leaves the original's inner sequins at 10. settable starts over from the first
// element, and a plain table in the place of a nested sequins refills that same object.
TEST_F(LuaSequinsTest, BakeCopyAndSettable)
{
    const ExpressionCase cases[] = {
        {"(function() local b = S{1, 2, 3}:step(2):bake() return #b, take(b, 3) end)()", "3\t1 3 2"},
        {"#S{1, 2}:bake(5)", "5"},
        {"(function() local s = S{1, S{10, 20}} local c = s:copy() take(c, 2)\n"
         "return take(s, 2), getmetatable(c) == getmetatable(s), c[2] ~= s[2] end)()",
         "1 10\ttrue\ttrue"},
        {"(function() local s = S{1, 2, 3} s() s() s:settable({7, 8}) return #s, take(s, 2) end)()", "2\t7 8"},
        {"(function() local s = S{1, S{10, 20}} local inner = s[2] s:settable({1, {30, 40, 50}})\n"
         "return s[2] == inner, #inner end)()",
         "true\t3"},
    };
    expectPrinted(cases, kTake);
    // Kept out of the list because settable prints a line of its own here, which would precede the
    // result. The new sequins hands over its transformer and its modifier as well as its data: the
    // values come out negated and every.n is 1.
    EXPECT_EQ(printed(std::string(kTake) +
                      "\nlocal s = S{1, 2} s:settable(S{5, 6}:every(1):map(function(v) return -v end))\n"
                      "print(take(s, 2), s.flw.every.n)"),
              "new transformer\n-5 -6\t1");
}

// The brackets show a running position and the parentheses the argument. After two calls every(2)
// reads e[2](2), while the untouched times(3) reads t[0](3). Functions are shown as fn.
TEST_F(LuaSequinsTest, TextForm)
{
    const ExpressionCase cases[] = {
        {"tostring(S{1, 2, 3})", "s[1]{1,2,3}"},
        {"(function() local s = S{1, 2, 3}:every(2) s() s() return tostring(s) end)()", "s[1]{1,2,3}:e[2](2)"},
        {"tostring(S{1, S{2}})", "s[1]{1,s[1]{2}}"},
        {"tostring(S{1}:map(function(v) return v end, 5, 'x'))", "s[1]{1}:map(fn,5,x)"},
        {"tostring(S{1}:times(3):count(2))", "s[1]{1}:t[0](3):c[0](2)"},
    };
    expectPrinted(cases, kTake);
}
} // namespace
} // namespace zuli
