#pragma once

#include "RuntimeFixture.h"

#include <string>

namespace zuli::testing
{
// One Lua expression list and what print makes of it.
struct ExpressionCase
{
    const char* expression;
    const char* printed;
};

class LuaLibraryFixture : public RuntimeFixture
{
protected:
    template <std::size_t N> void expectPrinted(const ExpressionCase (&cases)[N], const std::string& setup = "")
    {
        for (const auto& c : cases)
            EXPECT_EQ(printed(setup + "\nprint(" + c.expression + ")"), c.printed) << c.expression;
    }
};
} // namespace zuli::testing
