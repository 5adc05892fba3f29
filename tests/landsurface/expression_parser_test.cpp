// The expression evaluator: one table of texts with their answers or error texts (precedence,
// associativity, integer operators, functions, constants, columns, the limits of tokens and texts),
// assignments and the variable list, and the replay of the fuzz target's corpus.
#include "landsurface/expression_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/expression_parser_target.h"

namespace {

TEST(ExpressionParser, TextsGiveTheirAnswersOrErrors) {
  struct Case {
    std::string text;
    std::string expected;  // the returned text
  };
  const std::string name31(31, 'a');
  const std::string name32(32, 'a');
  const Case cases[] = {
      // precedence and associativity
      {"1 + 2 & 3", "Ans = 3"},
      {"-3!", "Ans = -3"},
      {"2^3^2", "Ans = 64"},
      {"-2^2", "Ans = 4"},
      {"2 + 3 * 4 ^ 2", "Ans = 50"},
      {"10 - 4 - 3", "Ans = 3"},
      {"2 * 3!", "Ans = 12"},
      {"(3!)!", "Ans = 720"},
      {"3!!", "Error: Unknown operator !! (col 2)"},  // one token of operator characters
      {"0!", "Ans = 1"},
      {"1<2<3", "Ans = 1"},
      {"3 > 2 > 1", "Ans = 0"},
      {"2 <= 2", "Ans = 1"},
      {"1 = 1", "Ans = 1"},
      {"1 <> 1", "Ans = 0"},
      {"1 < -2", "Ans = 0"},
      // integer operators (operands truncated toward zero, shift count modulo 32)
      {"7 % 3", "Ans = 1"},
      {"-7.9 % 3", "Ans = -1"},
      {"5 || 3", "Ans = 6"},
      {"1 << 33", "Ans = 2"},
      {"-8 >> 1", "Ans = -4"},
      {"6 | 9.9", "Ans = 15"},
      {"5 % 0", "Ans = nan"},
      {"-2147483648 % -1", "Ans = 0"},
      {"1e300 & 3", "Ans = 3"},
      // floating point outside a function's domain is no error
      {"1 / 0", "Ans = inf"},
      {"sqrt(-1) <> sqrt(-1)", "Ans = 1"},
      // numbers, functions and constants
      {"1.2.3 + 1", "Ans = 2.2"},
      {"1.5e+2 + .5E-1", "Ans = 150.05"},
      {"SIGN(-2) + sign(0) + Sign(3)", "Ans = 0"},
      {"abs(-2) + exp(0) + sqrt(9) + log(1) + log10(1000)", "Ans = 9"},
      {"sin(0) + cos(0) + tan(0) + asin(1) * 2 - acos(-1) + atan(0)", "Ans = 1"},
      {"factorial(5)", "Ans = 120"},
      {"-sqrt (4)", "Ans = -2"},
      {"pi", "Ans = 3.14159"},
      {"EULER", "Ans = 2.71828"},
      {"170!", "Ans = 7.25742e+306"},
      {"1e15!", "Ans = inf"},
      {"-5!", "Ans = -5"},
      // errors with their columns
      {"", "Error: Empty expression (col 1)"},
      {"   ", "Error: Empty expression (col 4)"},
      {"1 == 2", "Error: Unknown operator == (col 3)"},
      {"2*(3+4", "Error: Parentesis ) missing (col 7)"},
      {"x", "Error: Unknown variable x (col 1)"},
      {"1 + Xy", "Error: Unknown variable Xy (col 5)"},
      {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
      {"factorial(2.5)", "Error: Integer value expected in function factorial (col 15)"},
      {"foo(1)", "Error: Unknown function foo (col 1)"},
      {"2 3", "Error: Unexpected part: 3 (col 3)"},
      {"(1))", "Error: Unknown operator ) (col 4)"},
      {"1 +", "Error: Unexpected end of expression (col 4)"},
      {"1 + *", "Error: Value expected (col 5)"},
      {"1 $ 2", "Error: Syntax error in part: $ 2 (col 3)"},
      {"3 + \xe9", "Error: Syntax error in part: \xe9 (col 5)"},
      {name31 + " + 1", "Error: Unknown variable " + name31 + " (col 1)"},
      {name32 + " + 1", "Error: Syntax error in part: " + name32 + " + 1 (col 1)"},
      {"1" + std::string(40, '0'), "Error: Syntax error in part: 1" + std::string(40, '0') + " (col 1)"},
      {std::string(255, ' ') , "Error: Empty expression (col 256)"},
      {std::string(256, ' '), "Error: Too long expression, maximum number of characters exceeded (col 0)"},
  };
  for (const Case& c : cases) {
    ExpressionParser parser;
    EXPECT_EQ(std::string(parser.Parse(c.text.c_str())), c.expected) << '"' << c.text << '"';
  }
}

TEST(ExpressionParser, AssignmentsFillTheListAndConstantsStayFixed) {
  ParserVariableList variables;
  variables.Set("A", 1.5);
  ExpressionParser parser(&variables);
  EXPECT_STREQ(parser.Parse("V = A*2"), "Ans = 3");
  double value = 0;
  ASSERT_TRUE(variables.GetValue("v", value));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(variables.GetValue("ANS", value));
  EXPECT_EQ(value, 3);
  // Names are compared without regard to case: a is A.
  EXPECT_STREQ(parser.Parse("a = a + 1"), "Ans = 2.5");
  ASSERT_TRUE(variables.GetValue("A", value));
  EXPECT_EQ(value, 2.5);
  // A variable followed by another operator is no assignment; "==" is no assignment either.
  EXPECT_STREQ(parser.Parse("A <= 3"), "Ans = 1");
  EXPECT_STREQ(parser.Parse("pi = 3"), "Ans = 3");
  EXPECT_STREQ(parser.Parse("pi"), "Ans = 3.14159");
  // A failed text leaves the answer; an assignment made before the error stays.
  EXPECT_STREQ(parser.Parse("W = 7"), "Ans = 7");
  EXPECT_STREQ(parser.Parse("Z = 4 + y"), "Error: Unknown variable y (col 9)");
  EXPECT_EQ(parser.Answer(), 7);
  EXPECT_FALSE(variables.GetValue("Z", value));
  // Evaluate: the same without the text of a success.
  EXPECT_TRUE(parser.Evaluate("W = W * 2"));
  EXPECT_EQ(parser.Answer(), 14);
  EXPECT_FALSE(parser.Evaluate("W * "));
  EXPECT_STREQ(parser.ResultText(), "Error: Unexpected end of expression (col 5)");
  EXPECT_EQ(parser.Answer(), 14);
  // Names are cut to 30 characters in the list.
  const std::string name31(31, 'q');
  variables.Set(name31.c_str(), 9);
  ASSERT_TRUE(variables.GetValue(std::string(30, 'q').c_str(), value));
  EXPECT_EQ(value, 9);
  // A longer name that is the same once cut, case aside, sets that variable; a shorter one is new.
  variables.Set(std::string(32, 'Q').c_str(), 4);
  variables.Set(std::string(29, 'q').c_str(), 5);
  ASSERT_TRUE(variables.GetValue(std::string(30, 'q').c_str(), value));
  EXPECT_EQ(value, 4);
  ASSERT_TRUE(variables.GetValue(std::string(29, 'q').c_str(), value));
  EXPECT_EQ(value, 5);
  variables.Clear();
  EXPECT_FALSE(variables.GetValue("A", value));
}

TEST(ExpressionParser, FuzzCorpusReplays) {
  int replayed = 0;
  const auto corpus = std::filesystem::path(KALVO_FIXTURES_DIR) / "expression_fuzz_corpus";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream input(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(EvaluateExpressionBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 10);
}

}  // namespace
