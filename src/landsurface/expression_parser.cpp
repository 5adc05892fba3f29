// The expression evaluator: tokens, the precedence levels, functions and the error texts.
#include "landsurface/expression_parser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Evaluates one expression by recursive descent, computing values directly while it reads, without
// building a tree. Evaluate copies the text into expression_ and GetToken loads one token at a
// time into token_ and tokenType_, which all levels share. Each level is entered with its first
// token already loaded and returns with the token behind its part loaded. The chain runs from
// ParseAssignment, the loosest, down to ParseValue, the tightest, and parentheses lead back up to
// ParseBitwise. Failures are thrown as Error from any depth and end in Evaluate, which turns them
// into text.
constexpr double kParserEuler = 2.718281828459045;
constexpr double kParserPi = 3.141592653589793;

// ASCII only: bytes above 127 are neither letters nor digits (and never reach <cctype>).
bool ParserIsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ParserIsDigit(char c) { return c >= '0' && c <= '9'; }
bool ParserIsOperatorChar(char c) {
  switch (c) {
    case '&': case '|': case '<': case '>': case '=': case '+': case '/': case '*': case '%': case '^': case '!':
      return true;
    default:
      return false;
  }
}
char ParserUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The terminator is compared like any other character, so "LOG" and "LOG10" differ at the fourth
// character and neither name is read past its end.
bool ParserSameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (ParserUpper(*a) != ParserUpper(*b)) return false;
    if (*a == '\0') return true;
  }
}

// A stored name (at most limit characters) against a name cut to limit characters.
bool ParserSameCutName(const char* stored, const char* name, int32_t limit) {
  for (int32_t k = 0; k < limit; ++k) {
    if (ParserUpper(stored[k]) != ParserUpper(name[k])) return false;
    if (stored[k] == '\0') return true;
  }
  // Reached when the first limit characters agree: the stored name must end here, while whatever
  // name holds beyond the cut is ignored.
  return stored[limit] == '\0';
}

// Truncation toward zero; NaN gives 0, values beyond the range the nearest bound.
int32_t ParserToInt32(double value) {
  // NaN must go first: it fails both range tests and would reach the cast, which is undefined for
  // it as for values out of range. Examples: -3.7 gives -3, 3e9 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

// The product of n and every integer from n - 1 down to 2 (0 gives 1); stops once the product is
// infinite, so that huge arguments end at once.
double ParserFactorial(double n) {
  // For 4 the loop gives 4 * 3 * 2 = 24; from 171 on the product overflows to infinity. The
  // callers have checked that n is a whole number.
  double product = n;
  for (double k = n - 1; k >= 2 && !std::isinf(product); k -= 1) product *= k;
  return product == 0 ? 1 : product;
}

// Texts that end in a blank are completed by the detail passed to Error; the others stand alone.
const char* ParserMessageOf(int32_t code) {
  switch (code) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    default: return "Unknown error";
  }
}

}  // namespace

bool ParserVariableList::Set(const char* name, double value) {
  for (auto& variable : variables_) {
    if (ParserSameCutName(variable.name, name, kNameLength)) {
      variable.value = value;
      return true;
    }
  }
  // Zeroing the entry is what terminates the name, since strncpy adds no terminator to a name of
  // kNameLength or more characters.
  Variable added{};
  std::strncpy(added.name, name, kNameLength);
  added.value = value;
  variables_.push_back(added);
  return true;
}

bool ParserVariableList::GetValue(const char* name, double& value) const {
  for (const auto& variable : variables_) {
    if (ParserSameName(variable.name, name)) {
      value = variable.value;
      return true;
    }
  }
  return false;
}

Error::Error(int32_t errorColumn, int32_t errorCode, const char* detail) : column(errorColumn), code(errorCode) {
  std::snprintf(message, sizeof(message), "%s%s", ParserMessageOf(errorCode), detail ? detail : "");
}

// Without a list variables_ points into this very object, so a memberwise copy would keep using
// the list of its source. A list passed in is not owned and must outlive the parser.
ExpressionParser::ExpressionParser(ParserVariableList* variables)
    : variables_(variables ? variables : &ownVariables_) {}

const char* ExpressionParser::Parse(const char* text) {
  // The text shows the six significant digits of %g, while Answer() keeps the full double. After a
  // failure result_ already holds the error text.
  if (Evaluate(text)) std::snprintf(result_, sizeof(result_), "Ans = %g", answer_);
  return result_;
}

bool ExpressionParser::Evaluate(const char* text) {
  try {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // The length check has no position of its own: column 0.
    if (length > size_t(kMaxExpression)) throw Error(0, 200);
    // A null text counts as empty and must not reach memcpy; it ends as "Empty expression" like a
    // blank one.
    if (length > 0) std::memcpy(expression_, text, length);
    // The scanning loops of GetToken do not test length_; they stop at this terminator because it
    // belongs to no character class.
    expression_[length] = '\0';
    length_ = int32_t(length);
    position_ = 0;
    tokenStart_ = 0;
    GetToken();
    if (tokenType_ == kDelimiter && token_[0] == '\0') throw Error(TokenColumn(), 4);
    const double value = ParseAssignment();
    // A complete value may be followed only by the end mark, an empty delimiter. "2 3" stops here
    // with "Unexpected part: 3", and "2 )" at the next test with "Unknown operator )".
    if (tokenType_ != kDelimiter) throw Error(TokenColumn(), 5, token_);
    if (token_[0] != '\0') throw Error(TokenColumn(), 101, token_);
    // Set only once the whole text is accepted, so a failed call leaves the previous answer and
    // "Ans" in place.
    answer_ = value;
    variables_->Set("Ans", value);
    return true;
  } catch (const Error& error) {
    // Composed whole, then cut to the result's 255 characters.
    char text[sizeof(error.message) + 32];
    // The fixed words, the sign and digits of the column and the terminator need at most 26 bytes,
    // so the 32 added to the message size suffice.
    std::snprintf(text, sizeof(text), "Error: %s (col %i)", error.message, int(error.column));
    std::snprintf(result_, sizeof(result_), "%.255s", text);
    return false;
  }
}

bool ExpressionParser::TokenIs(const char* text) const { return std::strcmp(token_, text) == 0; }

// Loads the token at position_ and moves behind it. At the end of the text it leaves an empty
// delimiter, and further calls repeat that result.
void ExpressionParser::GetToken() {
  tokenType_ = kNone;
  token_[0] = '\0';
  while (position_ < length_ && (expression_[position_] == ' ' || expression_[position_] == '\t')) ++position_;
  tokenStart_ = position_;
  auto takeToken = [&](int32_t end, TokenType type) {
    // Tokens are held whole: one that does not fit is refused, never cut.
    if (end - tokenStart_ > kMaxToken) throw Error(TokenColumn(), 1, expression_ + tokenStart_);
    std::memcpy(token_, expression_ + tokenStart_, size_t(end - tokenStart_));
    token_[end - tokenStart_] = '\0';
    tokenType_ = type;
    position_ = end;
  };
  if (position_ >= length_) {
    tokenType_ = kDelimiter;
    return;
  }
  const char c = expression_[position_];
  int32_t end = position_;
  // These are single-character tokens, so "2*-3" splits into "*" and "-" and nested parentheses
  // come one by one. Other operator characters are taken as a whole run, which keeps "<=" and "<<"
  // together.
  if (c == '(' || c == ')' || c == '-') {
    takeToken(end + 1, kDelimiter);
  } else if (ParserIsOperatorChar(c)) {
    while (ParserIsOperatorChar(expression_[end])) ++end;
    takeToken(end, kDelimiter);
  } else if (ParserIsDigit(c) || c == '.') {
    while (ParserIsDigit(expression_[end]) || expression_[end] == '.') ++end;
    // The sign of an exponent has to be taken here; otherwise "1e-3" would break at the minus into
    // a subtraction.
    if (expression_[end] == 'e' || expression_[end] == 'E') {
      ++end;
      if (expression_[end] == '+' || expression_[end] == '-') ++end;
      while (ParserIsDigit(expression_[end])) ++end;
    }
    takeToken(end, kNumber);
  } else if (ParserIsLetter(c) || c == '_') {
    while (ParserIsLetter(expression_[end]) || ParserIsDigit(expression_[end]) || expression_[end] == '_') ++end;
    // Looks past blanks without moving position_: a name is a function exactly when "(" comes
    // next, so "sin (1)" is a call and "sin" alone a variable.
    int32_t next = end;
    while (expression_[next] == ' ' || expression_[next] == '\t') ++next;
    takeToken(end, expression_[next] == '(' ? kFunction : kVariable);
  } else {
    // The token would be the whole rest of the text: the message carries it instead.
    tokenType_ = kUnknown;
    position_ = length_;
    throw Error(TokenColumn(), 1, expression_ + tokenStart_);
  }
}

// Only a name at the very start, followed by "=", is assigned to; every later "=" compares. "a = b
// = 2" therefore stores 1 or 0 in a.
double ExpressionParser::ParseAssignment() {
  if (tokenType_ == kVariable) {
    char name[kMaxToken + 1];
    std::memcpy(name, token_, sizeof(name));
    const int32_t savedPosition = position_;
    const int32_t savedStart = tokenStart_;
    GetToken();
    if (TokenIs("=")) {
      GetToken();
      const double value = ParseBitwise();
      if (!variables_->Set(name, value)) throw Error(TokenColumn(), 300);
      return value;
    }
    // No assignment: the look-ahead is undone by making the name the current token again, with
    // position_ just behind it, so that the next GetToken rereads what followed.
    position_ = savedPosition;
    tokenStart_ = savedStart;
    std::memcpy(token_, name, sizeof(name));
    tokenType_ = kVariable;
  }
  return ParseBitwise();
}

// The four operators share one level and run from left to right: "1 | 2 << 1" is (1 | 2) << 1 = 6.
// Comparisons bind tighter, so "4 & 2 = 2" is 4 & 1 = 0.
double ExpressionParser::ParseBitwise() {
  double value = ParseComparison();
  for (;;) {
    int32_t op = TokenIs("&") ? 1 : TokenIs("|") ? 2 : TokenIs("<<") ? 3 : TokenIs(">>") ? 4 : 0;
    if (op == 0 || tokenType_ != kDelimiter) return value;
    GetToken();
    const int32_t a = ParserToInt32(value);
    const int32_t b = ParserToInt32(ParseComparison());
    // The mask keeps shift counts within 0..31, outside which a 32-bit shift is undefined: 1 << 33
    // shifts by 1 and gives 2.
    switch (op) {
      case 1: value = a & b; break;
      case 2: value = a | b; break;
      // C++20: both shifts are defined for negative values (two's complement, arithmetic right).
      case 3: value = int32_t(uint32_t(a) << (b & 31)); break;
      default: value = a >> (b & 31); break;
    }
  }
}

// Each result is 1 or 0 and becomes the left side of the next comparison: "3 > 2 > 1" is 1 > 1 =
// 0. Equality is exact, so "0.1 + 0.2 = 0.3" gives 0; with NaN only "<>" holds.
double ExpressionParser::ParseComparison() {
  double value = ParseSum();
  for (;;) {
    int32_t op = TokenIs("=") ? 1 : TokenIs("<>") ? 2 : TokenIs("<") ? 3 : TokenIs(">") ? 4 : TokenIs("<=") ? 5
               : TokenIs(">=") ? 6 : 0;
    if (op == 0 || tokenType_ != kDelimiter) return value;
    GetToken();
    const double b = ParseSum();
    bool holds = false;
    switch (op) {
      case 1: holds = value == b; break;
      case 2: holds = value != b; break;
      case 3: holds = value < b; break;
      case 4: holds = value > b; break;
      case 5: holds = value <= b; break;
      default: holds = value >= b; break;
    }
    value = holds ? 1 : 0;
  }
}

double ExpressionParser::ParseSum() {
  double value = ParseProduct();
  while (tokenType_ == kDelimiter && (TokenIs("+") || TokenIs("-"))) {
    // The sign must be kept before GetToken overwrites token_. Working from left to right makes
    // "10 - 4 - 3" equal 3.
    const bool plus = TokenIs("+");
    GetToken();
    const double b = ParseProduct();
    value = plus ? value + b : value - b;
  }
  return value;
}

double ExpressionParser::ParseProduct() {
  double value = ParsePower();
  for (;;) {
    int32_t op = TokenIs("*") ? 1 : TokenIs("/") ? 2 : TokenIs("%") ? 3 : TokenIs("||") ? 4 : 0;
    if (op == 0 || tokenType_ != kDelimiter) return value;
    GetToken();
    const double b = ParsePower();
    if (op == 1) {
      value *= b;
    } else if (op == 2) {
      value /= b;
    } else {
      // "%" and "||" work on operands cut to int32, and "||" is the exclusive or: 6 || 3 = 5, 7.9
      // % 3 = 1. The remainder takes the sign of the left side, -7 % 3 = -1.
      const int32_t x = ParserToInt32(value);
      const int32_t y = ParserToInt32(b);
      if (op == 4) {
        value = x ^ y;
      } else if (y == 0) {
        value = std::numeric_limits<double>::quiet_NaN();
      } else {
        // The one quotient that does not fit: INT32_MIN % -1 is 0.
        value = (y == -1) ? 0 : x % y;
      }
    }
  }
}

// Groups from the left, so 2^3^2 is 8^2 = 64. The exponent may carry its own minus: 2^-1 = 0.5.
double ExpressionParser::ParsePower() {
  double value = ParseFactorial();
  while (tokenType_ == kDelimiter && TokenIs("^")) {
    GetToken();
    value = std::pow(value, ParseFactorial());
  }
  return value;
}

double ExpressionParser::ParseFactorial() {
  double value = ParseNegation();
  while (tokenType_ == kDelimiter && TokenIs("!")) {
    // NaN is refused here too, being unequal to itself; infinity passes and ParserFactorial
    // returns it unchanged.
    if (value != std::floor(value)) throw Error(-1, 400, "factorial");
    GetToken();
    value = ParserFactorial(value);
  }
  return value;
}

// The minus binds tighter than "^", so -2^2 is (-2)^2 = 4. Just one is taken: "--2" ends in "Value
// expected", whereas "-(-2)" gives 2.
double ExpressionParser::ParseNegation() {
  if (tokenType_ == kDelimiter && TokenIs("-")) {
    GetToken();
    return -ParseFunction();
  }
  return ParseFunction();
}

double ExpressionParser::ParseFunction() {
  if (tokenType_ != kFunction) return ParseParentheses();
  char name[kMaxToken + 1];
  // Name and column are saved because reading the argument replaces the current token. An unknown
  // name is reported only after its argument has been read, so an error inside the argument comes
  // first.
  std::memcpy(name, token_, sizeof(name));
  const int32_t nameColumn = TokenColumn();
  GetToken();
  const double x = ParseParentheses();
  // Arguments outside a function's domain raise no Error: SQRT(-1) gives NaN, which travels on
  // through the expression. Angles are in radians and LOG is the natural logarithm.
  if (ParserSameName(name, "ABS")) return std::fabs(x);
  if (ParserSameName(name, "EXP")) return std::exp(x);
  if (ParserSameName(name, "SIGN")) return x > 0 ? 1 : (x < 0 ? -1 : 0);
  if (ParserSameName(name, "SQRT")) return std::sqrt(x);
  if (ParserSameName(name, "LOG")) return std::log(x);
  if (ParserSameName(name, "LOG10")) return std::log10(x);
  if (ParserSameName(name, "SIN")) return std::sin(x);
  if (ParserSameName(name, "COS")) return std::cos(x);
  if (ParserSameName(name, "TAN")) return std::tan(x);
  if (ParserSameName(name, "ASIN")) return std::asin(x);
  if (ParserSameName(name, "ACOS")) return std::acos(x);
  if (ParserSameName(name, "ATAN")) return std::atan(x);
  if (ParserSameName(name, "FACTORIAL")) {
    if (x != std::floor(x)) throw Error(TokenColumn(), 400, "factorial");
    return ParserFactorial(x);
  }
  throw Error(nameColumn, 102, name);
}

double ExpressionParser::ParseParentheses() {
  if (tokenType_ == kDelimiter && TokenIs("(")) {
    GetToken();
    // Starts at ParseBitwise, not ParseAssignment, so "(a = 2)" compares and leaves a unchanged.
    const double value = ParseBitwise();
    if (!(tokenType_ == kDelimiter && TokenIs(")"))) throw Error(TokenColumn(), 3);
    GetToken();
    return value;
  }
  return ParseValue();
}

double ExpressionParser::ParseValue() {
  double value = 0;
  if (tokenType_ == kNumber) {
    value = std::strtod(token_, nullptr);
  } else if (tokenType_ == kVariable) {
    // The constants are tested before the list, so a variable stored as "pi" or "euler" is never
    // read back here.
    if (ParserSameName(token_, "EULER")) {
      value = kParserEuler;
    } else if (ParserSameName(token_, "PI")) {
      value = kParserPi;
    } else if (!variables_->GetValue(token_, value)) {
      throw Error(TokenColumn(), 103, token_);
    }
  } else if (token_[0] == '\0') {
    throw Error(TokenColumn(), 6);
  } else {
    // Some other token stands where an operand belongs, as the "*" in "2 + * 3".
    throw Error(TokenColumn(), 7);
  }
  // Advances only after the value is taken, since the errors above still need the text and column
  // of the current token.
  GetToken();
  return value;
}
