/*
 * Checks that parsing a one-element array returns code 0.
 */
#include <gtest/gtest.h>
#include "lib/brisa/ast/parser.h"
TEST(AstSmoke, Parses) { brisa::ast::Parser p("[1]"); EXPECT_EQ(p.Parse().second, 0u); }
