// A small interpreter of arithmetic expressions over named double variables: the user formulas of
// the silting-up model. One call evaluates one expression or assignment and returns a text; errors
// never leave the call. Independent of the rest of the system.
#pragma once

#include <cstdint>
#include <vector>

// An ordered list of named variables; names are compared without regard to case and hold at most
// 30 characters (longer names are cut).
class ParserVariableList {
 public:
  static constexpr int32_t kNameLength = 30;

  void Clear() { variables_.clear(); }
  // Overwrites the value of the variable of that name or appends a new one; always true.
  bool Set(const char* name, double value);
  // The value of the variable of that name; false when there is none.
  bool GetValue(const char* name, double& value) const;

 private:
  struct Variable {
    char name[kNameLength + 2];
    double value;
  };
  std::vector<Variable> variables_;
};

// The exception used inside the evaluator; ExpressionParser::Parse catches every one.
struct Error {
  Error(int32_t column, int32_t code, const char* detail = nullptr);
  int32_t column;
  int32_t code;
  char message[256];
};

class ExpressionParser {
 public:
  static constexpr int32_t kMaxExpression = 255;
  static constexpr int32_t kMaxToken = 31;

  // Without a list the parser keeps one of its own.
  explicit ExpressionParser(ParserVariableList* variables = nullptr);
  ExpressionParser(const ExpressionParser&) = delete;
  ExpressionParser& operator=(const ExpressionParser&) = delete;

  // "Ans = %g" with the value (also stored as "Ans"), or "Error: %s (col %i)". The text belongs to
  // the parser and lives until the next call.
  const char* Parse(const char* text);
  // Parse without the text of a success, for callers that evaluate many expressions: true on
  // success (the answer and "Ans" set), false with the error text in ResultText().
  bool Evaluate(const char* text);
  const char* ResultText() const { return result_; }
  double Answer() const { return answer_; }

 private:
  enum TokenType : int32_t { kNone = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kUnknown = 4 };

  void GetToken();
  int32_t TokenColumn() const { return tokenStart_ + 1; }
  bool TokenIs(const char* text) const;
  double ParseAssignment();
  double ParseBitwise();
  double ParseComparison();
  double ParseSum();
  double ParseProduct();
  double ParsePower();
  double ParseFactorial();
  double ParseNegation();
  double ParseFunction();
  double ParseParentheses();
  double ParseValue();

  char expression_[kMaxExpression + 1] = {};
  int32_t length_ = 0;
  int32_t position_ = 0;
  int32_t tokenStart_ = 0;
  char token_[kMaxToken + 1] = {};
  TokenType tokenType_ = kNone;
  double answer_ = 0;
  char result_[kMaxExpression + 1] = {};
  ParserVariableList ownVariables_;
  ParserVariableList* variables_;
};
