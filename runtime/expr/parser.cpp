/*
** The compiler of the expression language.
**
** Layout of this file:
**   1. kinds and operators (what an operator accepts and gives)
**   2. the parser: state, node building, failing
**   3. grammar, from the loosest binding to the tightest:
**        or     := and { .OR. and }
**        and    := not { .AND. not }
**        not    := { .NOT. | ! } relation
**        relation := sum { (= == <> # != < <= > >= $) sum }
**        sum    := product { (+ | -) product }
**        product := power { (* | / | %) power }
**        power  := unary { (^ | **) unary }
**        unary  := { + | - } primary
**        primary := literal | ( or ) | name | name ( args ) | alias->name
**                 | alias.name | {|| or } | (.NOT. | !) not
**      Binary operators group from the left; a sign binds tighter than the
**      power, so -2^2 is 4, as in xBase.
**   4. primaries: literals, names, fields, aliases, calls, code blocks
**   5. the entry point
*/
#include "runtime/expr/parser.h"

#include <charconv>
#include <string>

#include "runtime/expr/datetext.h"
#include "runtime/expr/errors.h"
#include "runtime/expr/functions.h"
#include "runtime/expr/lexer.h"
#include "runtime/expr/names.h"
#include "runtime/workspace.h"

namespace zx::rt::expr {

/* 1. Kinds and operators. */

uint8_t kindOfType(uint32_t type) {
  // The three number representations become one kind, so the operator rules need not tell them
  // apart. A type not listed counts as undefined.
  switch (type) {
    case ITEM_STRING: return K_STRING;
    case ITEM_INTEGER:
    case ITEM_FLOAT:
    case ITEM_LONG: return K_NUMBER;
    case ITEM_DATE: return K_DATE;
    case ITEM_LOGICAL: return K_LOGICAL;
    case ITEM_BLOCK:
    case ITEM_NATIVE: return K_BLOCK;
    default: return K_NIL;
  }
}

// Names a single kind. A mask with several bits set matches no case and gives "mixed"; kindList
// spells such masks out.
const char* kindName(uint8_t kind) {
  switch (kind) {
    case K_STRING: return "character";
    case K_NUMBER: return "numeric";
    case K_DATE: return "date";
    case K_LOGICAL: return "logical";
    case K_BLOCK: return "block";
    case K_NIL: return "undefined";
    default: return "mixed";
  }
}

std::string kindList(uint8_t mask) {
  std::string out;
  int count = 0;
  // The bits are counted first, because the separator depends on whether a kind is the last one:
  // two kinds read "A or B", three read "A, B or C". An empty mask gives an empty text.
  for (int bit = 0; bit < 6; bit++) {
    if (mask & (1 << bit)) count++;
  }
  int seen = 0;
  for (int bit = 0; bit < 6; bit++) {
    uint8_t k = static_cast<uint8_t>(1 << bit);
    if (!(mask & k)) continue;
    seen++;
    if (seen > 1) out += seen == count ? " or " : ", ";
    out += kindName(k);
  }
  return out;
}

namespace {

// The rules for one exact pair of kinds; a and b each hold a single bit, and 0 means the operator
// does not accept them. Date plus number works in either order, but number minus date is refused,
// and comparisons need the same kind on both sides.
uint8_t singleResult(Op op, uint8_t a, uint8_t b) {
  switch (op) {
    case Op::Add:
      if (a == b && (a == K_STRING || a == K_NUMBER)) return a;
      if ((a == K_DATE && b == K_NUMBER) || (a == K_NUMBER && b == K_DATE)) return K_DATE;
      return 0;
    case Op::Sub:
      if (a == b && (a == K_STRING || a == K_NUMBER)) return a;
      if (a == K_DATE && b == K_NUMBER) return K_DATE;
      if (a == K_DATE && b == K_DATE) return K_NUMBER;
      return 0;
    case Op::Mul:
    case Op::Div:
    case Op::Mod:
    case Op::Pow: return a == K_NUMBER && b == K_NUMBER ? K_NUMBER : 0;
    case Op::Eq:
    case Op::ExactEq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
      return a == b && (a & (K_STRING | K_NUMBER | K_DATE | K_LOGICAL)) ? K_LOGICAL : 0;
    case Op::Contains: return a == K_STRING && b == K_STRING ? K_LOGICAL : 0;
    case Op::And:
    case Op::Or: return a == K_LOGICAL && b == K_LOGICAL ? K_LOGICAL : 0;
    case Op::Neg:
    case Op::Plus: return a == K_NUMBER ? K_NUMBER : 0;
    case Op::Not: return a == K_LOGICAL ? K_LOGICAL : 0;
    default: return 0;
  }
}

bool isUnary(Op op) { return op == Op::Neg || op == Op::Plus || op == Op::Not; }

}  // namespace

// Operands are masks of possible kinds, so every pair is tried and the results are joined.
// Numeric-or-date minus date gives numeric, since only date minus date fits; numeric-or-date plus
// numeric stays numeric or date. The result is 0 only when no pair fits, so an operation that may
// still fail on the actual values passes here.
uint8_t operatorResult(Op op, uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 6; i++) {
    uint8_t x = static_cast<uint8_t>(1 << i);
    if (!(a & x)) continue;
    if (isUnary(op)) {
      r |= singleResult(op, x, 0);
      continue;
    }
    for (int j = 0; j < 6; j++) {
      uint8_t y = static_cast<uint8_t>(1 << j);
      if (b & y) r |= singleResult(op, x, y);
    }
  }
  return r;
}

const char* operatorText(Op op) {
  switch (op) {
    case Op::Neg: return "-";
    case Op::Plus: return "+";
    case Op::Not: return ".NOT.";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "^";
    case Op::Eq: return "=";
    case Op::ExactEq: return "==";
    case Op::Ne: return "<>";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Contains: return "$";
    case Op::And: return ".AND.";
    case Op::Or: return ".OR.";
    default: return "?";
  }
}

/* 2. The parser. */

namespace {

// Folds ASCII letters only and leaves other bytes as they are, whatever the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// Folds both sides, since an alias held by the work area may be in any case. The final length test
// keeps a longer a from matching when b is only its beginning.
bool equalNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; b[i]; i++) {
    if (i >= a.size()) return false;
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return i == a.size();
}

// Field numbers count from 1. Where the field or its type is not known the answer is K_ANY, which
// lets the compile-time checks pass instead of refusing the expression.
uint8_t fieldKind(const WorkArea* area, uint32_t field) {
  if (!area->fields || field == 0 || field > area->fieldCount) return K_ANY;
  switch (area->fields[field - 1].type) {
    case FIELD_TYPE_CHARACTER:
    case FIELD_TYPE_MEMO: return K_STRING;
    case FIELD_TYPE_NUMERIC: return K_NUMBER;
    case FIELD_TYPE_DATE: return K_DATE;
    case FIELD_TYPE_LOGICAL: return K_LOGICAL;
    default: return K_ANY;
  }
}

// A recursive descent over the tokens. Each parse and node function returns the index of the node
// it put in prog_->nodes, or -1 once a failure is recorded, and callers pass -1 upwards without
// adding anything. Kids are added before their parent, so the root comes last.
class Parser {
 public:
  Parser(WorkArea* lpa, std::string_view text, ExprError* err)
      : lpa_(lpa), text_(text), lex_(text), err_(err), hs_(HostServicesGet()) {}

  std::unique_ptr<Program> run();

 private:
  // Counting down in the destructor keeps the counter right on the many early returns.
  struct DepthGuard {  // bounds the recursion of the descent
    explicit DepthGuard(size_t* d) : depth(d) { ++*depth; }
    ~DepthGuard() { --*depth; }
    size_t* depth;  // the parser's counter
  };

  int32_t fail(uint32_t code, uint32_t column, const std::string& detail);
  int32_t add(Node n);
  int32_t binary(Op op, const Token& opTok, int32_t a, int32_t b);
  int32_t unary(Op op, const Token& opTok, int32_t a);
  bool expect(Tok kind, const char* what);
  // The reference is good only until the next add(), which may move the vector; this is why nodes
  // refer to each other by index.
  Node& at(int32_t i) { return prog_->nodes[static_cast<size_t>(i)]; }

  int32_t parseOr();
  int32_t parseAnd();
  int32_t parseNot();
  int32_t parseRelation();
  int32_t parseSum();
  int32_t parseProduct();
  int32_t parsePower();
  int32_t parseUnary();
  int32_t parsePrimary();

  int32_t numberNode(const Token& t);
  int32_t constNode(const Token& t, uint8_t kind);
  int32_t nameNode(const Token& t);
  int32_t fieldNode(const Token& t, const std::string& name);
  int32_t variableNode(const Token& t, const std::string& name);
  int32_t userCallNode(const Token& t, const std::string& name);
  uint32_t nameIndex(const std::string& name);
  int32_t aliasNode(const Token& aliasTok, const std::string& alias);
  int32_t callNode(const Token& t, const std::string& name);
  int32_t blockNode(const Token& t);
  int32_t argument(Node& n, int& count, bool& more);

  WorkArea* lpa_;            // area whose fields names are looked up in; may be null
  std::string_view text_;    // the whole text
  Lexer lex_;                // tokens of text_
  ExprError* err_;           // receives the first failure
  const HostServices* hs_;   // the host services
  Program* prog_ = nullptr;  // program nodes go to (a code block's own inside one)
  // Taken once when the parser is made, so a setNames() during compilation does not change which
  // names this text sees.
  std::shared_ptr<const Names> names_ = expr::names();  // the program's variables and functions
  size_t depth_ = 0;         // current recursion of parseOr
  bool failed_ = false;      // a failure has been recorded
};

// Only the first failure is kept, since it is the nearest to the cause; later ones met while
// unwinding leave it alone. The -1 lets callers fail and return in one statement.
int32_t Parser::fail(uint32_t code, uint32_t column, const std::string& detail) {
  if (!failed_) {
    failed_ = true;
    setError(err_, code, text_, column, detail);
  }
  return -1;
}

// Stores the node and works out its depth: 1 for a leaf, otherwise one more than its deepest kid.
// In 1+2+3 the inner sum has depth 2 and the outer 3. Kids must belong to the current prog_. When
// the depth is refused the node is not stored, so a caller whose n.val owns something must release
// it.
int32_t Parser::add(Node n) {
  uint32_t depth = 0;
  for (int k = 0; k < n.kidCount; k++) {
    uint32_t d = at(n.kid[k]).depth;
    if (d > depth) depth = d;
  }
  n.depth = depth + 1;
  // A long flat chain such as 1+1+1+... never recurses in the parser, yet builds a tree one level
  // deeper per operator. The counter in parseOr cannot see that, so the limit is applied here as
  // well.
  if (n.depth > kMaxDepth) {
    return fail(EXPR_ERR_COMPLEX, n.column,
                "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  prog_->nodes.push_back(n);
  return static_cast<int32_t>(prog_->nodes.size() - 1);
}

// The operands come straight from the parse functions, so either may be -1; the failure is then
// already recorded and is just passed on.
int32_t Parser::binary(Op op, const Token& opTok, int32_t a, int32_t b) {
  if (a < 0 || b < 0) return -1;
  uint8_t ka = at(a).kind, kb = at(b).kind;
  uint8_t r = operatorResult(op, ka, kb);
  if (r == 0) {
    return fail(EXPR_ERR_TYPE, opTok.pos + 1,
                std::string("'") + std::string(opTok.text) + "' cannot be applied to " +
                    kindList(ka) + " and " + kindList(kb) + " values");
  }
  Node n;
  n.op = op;
  n.kind = r;
  n.kidCount = 2;
  n.kid[0] = a;
  n.kid[1] = b;
  // column is the operator, where an error in the operation belongs; start is the first character
  // of the left operand, where callNode points when the whole argument has the wrong kind.
  n.column = opTok.pos + 1;
  n.start = at(a).start;
  return add(n);
}

int32_t Parser::unary(Op op, const Token& opTok, int32_t a) {
  if (a < 0) return -1;
  uint8_t ka = at(a).kind;
  uint8_t r = operatorResult(op, ka, 0);
  if (r == 0) {
    return fail(EXPR_ERR_TYPE, opTok.pos + 1,
                std::string("'") + std::string(opTok.text) + "' cannot be applied to a " +
                    kindList(ka) + " value");
  }
  Node n;
  n.op = op;
  n.kind = r;
  n.kidCount = 1;
  n.kid[0] = a;
  n.column = opTok.pos + 1;
  n.start = opTok.pos + 1;
  return add(n);
}

// Consumes the token only when it is the one wanted. For a malformed token the lexer's own message
// is used, as it says more than "expected" would.
bool Parser::expect(Tok kind, const char* what) {
  const Token& t = lex_.peek();
  if (t.kind == kind) {
    lex_.next();
    return true;
  }
  if (t.kind == Tok::Error) {
    fail(EXPR_ERR_SYNTAX, t.pos + 1, t.message);
  } else {
    fail(EXPR_ERR_SYNTAX, t.pos + 1, std::string(what) + " expected");
  }
  return false;
}

/* 3. Grammar. */

int32_t Parser::parseOr() {
  // Parentheses, arguments and code blocks all come back through here, so counting at this point
  // bounds the native stack for them; a .NOT. in operand position counts itself in parsePrimary.
  DepthGuard guard(&depth_);
  if (depth_ > kMaxDepth) {
    return fail(EXPR_ERR_COMPLEX, lex_.peek().pos + 1,
                "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  // The loop folds each new operand into the tree built so far, which makes the operator group
  // from the left: A .OR. B .OR. C becomes (A .OR. B) .OR. C. The other binary levels work the
  // same way.
  int32_t a = parseAnd();
  while (a >= 0 && lex_.peek().kind == Tok::Or) {
    Token op = lex_.next();
    a = binary(Op::Or, op, a, parseAnd());
  }
  return a;
}

int32_t Parser::parseAnd() {
  int32_t a = parseNot();
  while (a >= 0 && lex_.peek().kind == Tok::And) {
    Token op = lex_.next();
    a = binary(Op::And, op, a, parseNot());
  }
  return a;
}

int32_t Parser::parseNot() {
  std::vector<Token> ops;  // prefixes applied innermost last, without recursion
  while (lex_.peek().kind == Tok::Not) ops.push_back(lex_.next());
  // The prefixes apply to the whole relation, so .NOT. A = B negates the comparison and not A.
  int32_t a = parseRelation();
  // Runs backwards so that the prefix nearest the operand is applied first; the i-- > 0 form is
  // needed because i is unsigned and would wrap below zero.
  for (size_t i = ops.size(); i-- > 0 && a >= 0;) a = unary(Op::Not, ops[i], a);
  return a;
}

int32_t Parser::parseRelation() {
  int32_t a = parseSum();
  // Relations may be chained: A = B = .T. compares the logical result of A = B with .T., while A =
  // B = 1 is refused for mixing logical and numeric.
  while (a >= 0) {
    Op op;
    switch (lex_.peek().kind) {
      case Tok::Eq: op = Op::Eq; break;
      case Tok::ExactEq: op = Op::ExactEq; break;
      case Tok::Ne: op = Op::Ne; break;
      case Tok::Lt: op = Op::Lt; break;
      case Tok::Le: op = Op::Le; break;
      case Tok::Gt: op = Op::Gt; break;
      case Tok::Ge: op = Op::Ge; break;
      case Tok::Dollar: op = Op::Contains; break;
      // The token was only peeked at, so it is still there for the looser level that called.
      default: return a;
    }
    Token t = lex_.next();
    a = binary(op, t, a, parseSum());
  }
  return a;
}

int32_t Parser::parseSum() {
  int32_t a = parseProduct();
  while (a >= 0) {
    Tok k = lex_.peek().kind;
    // Any other token ends the sum. With left grouping 10-3-2 gives 5, not 9.
    if (k != Tok::Plus && k != Tok::Minus) return a;
    Token t = lex_.next();
    a = binary(k == Tok::Plus ? Op::Add : Op::Sub, t, a, parseProduct());
  }
  return a;
}

int32_t Parser::parseProduct() {
  int32_t a = parsePower();
  while (a >= 0) {
    Op op;
    switch (lex_.peek().kind) {
      case Tok::Star: op = Op::Mul; break;
      case Tok::Slash: op = Op::Div; break;
      case Tok::Percent: op = Op::Mod; break;
      default: return a;
    }
    Token t = lex_.next();
    a = binary(op, t, a, parsePower());
  }
  return a;
}

int32_t Parser::parsePower() {
  int32_t a = parseUnary();
  while (a >= 0 && lex_.peek().kind == Tok::Power) {
    Token t = lex_.next();
    // The right operand may carry its own sign, so 2^-1 needs no parentheses. The power also
    // groups from the left: 2^3^2 is 8^2, 64.
    a = binary(Op::Pow, t, a, parseUnary());
  }
  return a;
}

int32_t Parser::parseUnary() {
  // Signs are collected in a loop, so a long run of them uses no stack here; add() still limits
  // the depth of the nodes they make.
  std::vector<Token> ops;
  while (lex_.peek().kind == Tok::Plus || lex_.peek().kind == Tok::Minus) {
    ops.push_back(lex_.next());
  }
  int32_t a = parsePrimary();
  for (size_t i = ops.size(); i-- > 0 && a >= 0;) {
    a = unary(ops[i].kind == Tok::Minus ? Op::Neg : Op::Plus, ops[i], a);
  }
  return a;
}

int32_t Parser::parsePrimary() {
  // The token is consumed before it is examined, so each case below starts just after it.
  Token t = lex_.next();
  switch (t.kind) {
    case Tok::Number: return numberNode(t);
    case Tok::String: return constNode(t, K_STRING);
    case Tok::Date: return constNode(t, K_DATE);
    case Tok::True:
    case Tok::False: return constNode(t, K_LOGICAL);
    case Tok::Ident: return nameNode(t);
    case Tok::BlockOpen: return blockNode(t);
    case Tok::Not: {
      // A negation where an operand stands (".T. = !X") negates the
      // relation that follows it, as it would at the start of the text.
      DepthGuard guard(&depth_);
      if (depth_ > kMaxDepth) {
        return fail(EXPR_ERR_COMPLEX, t.pos + 1,
                    "nested more than " + std::to_string(kMaxDepth) + " levels deep");
      }
      return unary(Op::Not, t, parseNot());
    }
    // Parentheses leave no node of their own; the grouping survives only in the shape of the tree.
    case Tok::LParen: {
      int32_t e = parseOr();
      if (e < 0 || !expect(Tok::RParen, "')'")) return -1;
      return e;
    }
    case Tok::Error: return fail(EXPR_ERR_SYNTAX, t.pos + 1, t.message);
    case Tok::End:
      return fail(EXPR_ERR_SYNTAX, t.pos + 1,
                  t.pos == 0 ? "the expression is empty" : "operand expected");
    default:
      return fail(EXPR_ERR_SYNTAX, t.pos + 1, "operand expected, not " + describeToken(t));
  }
}

/* 4. Primaries. */

int32_t Parser::numberNode(const Token& t) {
  std::string digits(t.text);
  size_t point = digits.find('.');
  Node n;
  n.op = Op::Const;
  n.kind = K_NUMBER;
  n.column = n.start = t.pos + 1;
  // A number without digits after the point is an integer. Up to 18 digits the value stays below
  // 10^18, which an int64_t holds, so the loop cannot overflow and the value is exact. Other
  // numbers go through double.
  if (point == std::string::npos || point + 1 == digits.size()) {
    if (point != std::string::npos) digits.pop_back();
    if (digits.size() <= 18) {
      int64_t v = 0;
      for (char ch : digits) v = v * 10 + (ch - '0');
      hs_->putInteger(&n.val, v);
      return add(n);
    }
  }
  int32_t decimals = point == std::string::npos ? 0
                                                : static_cast<int32_t>(digits.size() - point - 1);
  // The decimals are counted from the text as written: "3.14" has 4 - 1 - 1 = 2, ".5" has 2 - 0 -
  // 1 = 1.
  if (decimals > 20) {
    return fail(EXPR_ERR_RANGE, t.pos + 1, "a number may have at most 20 digits after the point");
  }
  // Done after the decimals are counted, since the added zero lengthens the text and would make
  // ".5" count two.
  if (digits[0] == '.') digits.insert(digits.begin(), '0');
  double v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars reads a dot as the decimal point in every locale. Values of 1e300 and above are
  // refused although a double could hold them.
  if (res.ec != std::errc() || !(v < 1e300)) {
    return fail(EXPR_ERR_OVERFLOW, t.pos + 1, "the number " + std::string(t.text) + " is too large");
  }
  hs_->putNumber(&n.val, v, 0, decimals);
  return add(n);
}

int32_t Parser::constNode(const Token& t, uint8_t kind) {
  Node n;
  n.op = Op::Const;
  n.kind = kind;
  n.column = n.start = t.pos + 1;
  if (kind == K_STRING) {
    hs_->putString(&n.val, t.text.data(), t.text.size());
  } else if (kind == K_LOGICAL) {
    hs_->putLogical(&n.val, t.kind == Tok::True);
  } else {
    int32_t julian = 0;
    std::string why;
    // A bad date returns before n.val is filled, so there is nothing to release on this path.
    if (!parseDateLiteral(t.text, &julian, &why)) return fail(EXPR_ERR_DATE, t.pos + 1, why);
    hs_->putDate(&n.val, julian);
  }
  int32_t i = add(n);
  // A node that add() refused is in no program, so its value has to be released here.
  if (i < 0) hs_->releaseValue(&n.val);
  return i;
}

int32_t Parser::nameNode(const Token& t) {
  // Names are folded once here, so the lookups below compare upper-case text. The next token then
  // decides what the name is; blanks are skipped, so LEN (X) is a call too.
  std::string name = upper(t.text);
  switch (lex_.peek().kind) {
    case Tok::LParen: return callNode(t, name);
    case Tok::Arrow:
    case Tok::Dot: return aliasNode(t, name);
    default: return fieldNode(t, name);
  }
}

int32_t Parser::fieldNode(const Token& t, const std::string& name) {
  // a field of the table wins over a variable of that name (M->name reads the variable)
  bool variable = names_ && names_->isVariable && names_->isVariable(name);
  // The message mentions memory variables only when the program provides them at all.
  const char* nor = names_ && names_->isVariable ? " nor a memory variable" : "";
  if (!lpa_ || (!lpa_->tableName && lpa_->fieldCount == 0)) {
    if (variable) return variableNode(t, name);
    return fail(EXPR_ERR_FIELD, t.pos + 1, name + " is not a field" + nor + ": no table is open");
  }
  uint32_t field = 0;
  // A field name has at most 10 characters; a longer one is not asked for.
  if (name.size() < sizeof(FieldInfo::name) && lpa_->methods && lpa_->methods[SLOT_FieldIndex]) {
    int32_t status = SELF_FieldIndex(lpa_, name.c_str(), &field);
    // A failed lookup counts as an unknown field, so the search goes on to the variables before it
    // is reported.
    if (status != 0) field = 0;
  }
  if (field == 0) {
    if (variable) return variableNode(t, name);
    std::string alias = lpa_->alias ? hs_->symbolText(lpa_->alias) : "";
    return fail(EXPR_ERR_FIELD, t.pos + 1,
                name + " is not a field of " + (alias.empty() ? "the table" : alias) + nor);
  }
  Node n;
  n.op = Op::Field;
  n.kind = fieldKind(lpa_, field);
  // The node keeps the field's number, not its name, so it fits only the structure the table had
  // at compile time.
  n.field = field;
  n.column = n.start = t.pos + 1;
  return add(n);
}

int32_t Parser::aliasNode(const Token& aliasTok, const std::string& alias) {
  Token sep = lex_.next();
  const Token& f = lex_.peek();
  if (f.kind != Tok::Ident) {
    // f refers to the lexer's lookahead token, so it is used only before the next() below.
    return fail(EXPR_ERR_SYNTAX, f.pos + 1,
                "a field name is expected after '" + std::string(aliasTok.text) +
                    std::string(sep.text) + "'");
  }
  Token fieldTok = lex_.next();
  std::string field = upper(fieldTok.text);
  // Tested before the work areas are searched, so a table opened under the alias M or MEMVAR
  // cannot be reached through that alias here.
  if (alias == "M" || alias == "MEMVAR") {
    if (names_ && names_->isVariable && names_->isVariable(field)) return variableNode(fieldTok, field);
    return fail(EXPR_ERR_VARIABLE, fieldTok.pos + 1,
                names_ && names_->isVariable ? "there is no memory variable " + field
                                             : "memory variables are not supported here");
  }
  if (alias == "FIELD" || alias == "_FIELD") return fieldNode(fieldTok, field);
  // The table's own alias is tried before the workspace, so PEOPLE->NAME compiled for PEOPLE
  // becomes the same plain Field node as NAME, with no AliasRef.
  if (lpa_ && lpa_->alias && equalNoCase(alias, hs_->symbolText(lpa_->alias))) {
    return fieldNode(fieldTok, field);
  }
  WorkArea* area = workspaceFindAlias(alias.c_str());
  if (!area) {
    return fail(EXPR_ERR_ALIAS, aliasTok.pos + 1, "no work area has the alias " + alias);
  }
  if (area == lpa_) return fieldNode(fieldTok, field);
  uint32_t no = 0;
  if (field.size() < sizeof(FieldInfo::name) && area->methods && area->methods[SLOT_FieldIndex]) {
    if (SELF_FieldIndex(area, field.c_str(), &no) != 0) no = 0;
  }
  // A field of another area has no fallback to memory variables, unlike a plain name.
  if (no == 0) {
    return fail(EXPR_ERR_FIELD, fieldTok.pos + 1, field + " is not a field of " + alias);
  }
  // The names are stored together with the area, field array and number they were resolved to; the
  // node itself holds only the index of this entry in prog_->aliases.
  AliasRef ref;
  ref.alias = alias;
  ref.field = field;
  ref.area = area;
  ref.fields = area->fields;
  ref.fieldNo = no;
  prog_->aliases.push_back(ref);
  Node n;
  n.op = Op::AliasField;
  n.kind = fieldKind(area, no);
  n.aliasRef = static_cast<int32_t>(prog_->aliases.size() - 1);
  n.column = fieldTok.pos + 1;
  n.start = aliasTok.pos + 1;
  return add(n);
}

int32_t Parser::callNode(const Token& t, const std::string& name) {
  // IIF is no table function but a node of its own, and it is settled before any lookup, so a user
  // function named IF or IIF is not considered.
  bool iif = name == "IIF" || name == "IF";
  const Function* fn = nullptr;
  if (!iif) {
    bool ambiguous = false;
    // The order is: a library function by its exact name, then a user function, then a library
    // abbreviation. A user function SUBS therefore wins over the short form of SUBSTR, but one
    // named SUBSTR does not replace the library's.
    fn = findFunction(name, &ambiguous);
    // the program's function of that very name wins over an abbreviation
    bool user = names_ && names_->isFunction && (!fn || name != fn->name) && names_->isFunction(name);
    if (user) return userCallNode(t, name);
    if (!fn) {
      return fail(EXPR_ERR_FUNCTION, t.pos + 1,
                  ambiguous ? name + " is the beginning of more than one function name"
                            : "there is no function " + name + "()");
    }
  }
  // Messages show the full name from the table even when the text used an abbreviation.
  const char* shown = iif ? "IIF" : fn->name;
  int minArgs = iif ? 3 : fn->minArgs;
  int maxArgs = iif ? 3 : fn->maxArgs;
  // Called only when a count is wrong. Limits of 1 and 1 read "takes 1 argument", 1 and 3 read
  // "takes 1 to 3 arguments".
  auto countText = [&]() {
    std::string s = std::string(shown) + "() takes ";
    if (minArgs == maxArgs) {
      s += std::to_string(minArgs) + (minArgs == 1 ? " argument" : " arguments");
    } else {
      s += std::to_string(minArgs) + " to " + std::to_string(maxArgs) + " arguments";
    }
    return s;
  };

  lex_.next();  // (
  Node n;
  n.op = iif ? Op::Iif : Op::Call;
  n.fn = fn;
  n.column = n.start = t.pos + 1;
  // Only the first function with effects is kept, enough to name one in a refusal. It is set
  // before the arguments are parsed, so an outer call is named rather than one inside it.
  if (fn && fn->effects && !prog_->effect) prog_->effect = fn;
  int count = 0;
  if (lex_.peek().kind == Tok::RParen) {
    lex_.next();
  } else {
    for (;;) {
      uint32_t argColumn = lex_.peek().pos + 1;
      // Tested before the argument is parsed, so no more than maxArgs entries of n.kid are ever
      // written.
      if (count == maxArgs) {
        return fail(EXPR_ERR_ARGCOUNT, argColumn, countText() + ", not more");
      }
      bool more = false;
      if (argument(n, count, more) < 0) return -1;
      // argument() has already taken the ')' at this point. After a comma another argument must
      // follow, so F(A,) fails with "operand expected" when F allows a second one.
      if (!more) break;
    }
  }
  n.kidCount = static_cast<uint8_t>(count);
  if (count < minArgs) {
    return fail(EXPR_ERR_ARGCOUNT, t.pos + 1, countText() + ", not " + std::to_string(count));
  }
  for (int i = 0; i < count; i++) {
    uint8_t accepts = iif ? uint8_t(i == 0 ? K_LOGICAL : K_ANY) : fn->args[i];
    uint8_t k = at(n.kid[i]).kind;
    // One shared bit is enough: an argument whose kind is known only at run time passes here, and
    // the evaluator checks the actual value. Only an argument that can never fit is refused.
    if (!(k & accepts)) {
      return fail(EXPR_ERR_TYPE, at(n.kid[i]).start,
                  "argument " + std::to_string(i + 1) + " of " + shown + "() must be " +
                      kindList(accepts) + ", not " + kindList(k));
    }
  }
  if (iif) {
    // Either branch may be taken, so both kinds are possible: IIF(X, 1, "A") is numeric or
    // character.
    n.kind = static_cast<uint8_t>(at(n.kid[1]).kind | at(n.kid[2]).kind);
  } else {
    // A result of 0 in the table means the function gives the kind of its first argument; without
    // arguments nothing is known.
    n.kind = fn->result ? fn->result : (count > 0 ? at(n.kid[0]).kind : uint8_t{K_ANY});
  }
  return add(n);
}

uint32_t Parser::nameIndex(const std::string& name) {
  // Each name is stored once per program, and variables and user functions share the list. Inside
  // a code block prog_ is the block's program, so an index means something only together with the
  // program it was made for.
  for (size_t i = 0; i < prog_->names.size(); i++)
    if (prog_->names[i] == name) return static_cast<uint32_t>(i);
  prog_->names.push_back(name);
  return static_cast<uint32_t>(prog_->names.size() - 1);
}

// One argument of a call and the comma or ')' after it, which it takes:
// more says whether another argument follows.  Returns -1 after a failure.
int32_t Parser::argument(Node& n, int& count, bool& more) {
  int32_t a = parseOr();
  if (a < 0) return -1;
  // n is the caller's local and not yet in the node vector, so nodes added while parsing the
  // argument cannot move it.
  n.kid[count++] = a;
  const Token& sep = lex_.peek();
  if (sep.kind == Tok::Comma || sep.kind == Tok::RParen) {
    // Read before next(), which gives the lookahead token away.
    more = sep.kind == Tok::Comma;
    lex_.next();
    return 0;
  }
  if (sep.kind == Tok::Error) return fail(EXPR_ERR_SYNTAX, sep.pos + 1, sep.message);
  return fail(EXPR_ERR_SYNTAX, sep.pos + 1, sep.kind == Tok::End ? "')' expected" : "',' or ')' expected");
}

// Its kind is known only when it is read: a STORE may give it another.
int32_t Parser::variableNode(const Token& t, const std::string& name) {
  Node n;
  n.op = Op::Variable;
  n.kind = K_ANY;
  // For Variable and UserCall nodes field is an index into prog_->names, not a field number.
  n.field = nameIndex(name);
  n.column = n.start = t.pos + 1;
  return add(n);
}

// The arguments may be of any kind, and so may the value.
int32_t Parser::userCallNode(const Token& t, const std::string& name) {
  lex_.next();  // (
  Node n;
  n.op = Op::UserCall;
  n.kind = K_ANY;
  n.column = n.start = t.pos + 1;
  // As with effect, the first name is kept and it is set before the arguments, so F(G()) reports
  // F.
  if (prog_->userEffect.empty()) prog_->userEffect = name;
  int count = 0;
  if (lex_.peek().kind == Tok::RParen) {
    lex_.next();
  } else {
    for (;;) {
      // The program's function declares no argument count here, so the only limit is the room in
      // n.kid.
      if (count == kMaxArgs) {
        return fail(EXPR_ERR_ARGCOUNT, lex_.peek().pos + 1,
                    name + "() is given more than " + std::to_string(kMaxArgs) +
                        " arguments; a function called in an expression takes at most " +
                        std::to_string(kMaxArgs) + " (DO name WITH takes more)");
      }
      bool more = false;
      if (argument(n, count, more) < 0) return -1;
      if (!more) break;
    }
  }
  n.kidCount = static_cast<uint8_t>(count);
  n.field = nameIndex(name);
  return add(n);
}

int32_t Parser::blockNode(const Token& t) {
  // The two bars are separate tokens, so blanks between them are allowed; a name there would be a
  // parameter.
  if (!expect(Tok::Pipe, "'|'")) return -1;
  if (lex_.peek().kind == Tok::Ident) {
    return fail(EXPR_ERR_SYNTAX, lex_.peek().pos + 1, "block parameters are not supported");
  }
  if (!expect(Tok::Pipe, "'|'")) return -1;

  auto inner = std::make_unique<Program>();
  // The block gets the whole text, because the columns of its nodes count from the start of the
  // outer expression.
  inner->text = std::string(text_);
  Program* outer = prog_;
  // From here nodes, names and aliases go to the block's own program. depth_ is not reset, so
  // blocks nested in blocks still count towards the same limit.
  prog_ = inner.get();
  if (lex_.peek().kind == Tok::RBrace) {  // {|| } gives no value
    Node nil;
    nil.op = Op::Const;
    nil.kind = K_NIL;
    nil.column = nil.start = lex_.peek().pos + 1;
    inner->root = add(nil);
  } else {
    inner->root = parseOr();
  }
  // Put back before the failure test, so no return leaves prog_ pointing at a program about to be
  // destroyed.
  prog_ = outer;
  if (inner->root < 0) return -1;
  // A block literal's calls are the text's too: EVAL runs them.
  if (inner->effect && !outer->effect) outer->effect = inner->effect;
  if (!inner->userEffect.empty() && outer->userEffect.empty()) outer->userEffect = inner->userEffect;
  // Read while inner is still held here; newBlock takes it over below.
  uint32_t innerDepth = inner->nodes[static_cast<size_t>(inner->root)].depth;
  if (!expect(Tok::RBrace, "'}' to close the block")) return -1;
  // Must come before anything peeks again, as scanning ahead moves position(). In EVAL({|| A+1})
  // the brace is at 5 and position() is 13, so the source is the 8 characters {|| A+1}.
  inner->source = std::string(text_.substr(t.pos, lex_.position() - t.pos));

  Node n;
  n.op = Op::Const;
  n.kind = K_BLOCK;
  n.column = n.start = t.pos + 1;
  // The block is a constant without kids, so add() would see depth 1 whatever it contains; its
  // real depth is checked here. No block has been made yet, so there is nothing to release.
  if (innerDepth + 1 > kMaxDepth) {
    return fail(EXPR_ERR_COMPLEX, t.pos + 1,
                "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  CompiledBlock* block = newBlock(std::move(inner));
  n.val.type = ITEM_BLOCK;
  n.val.v.p = &block->head;
  int32_t i = add(n);
  // The node was refused, so the value, and the block it holds, is released here.
  if (i < 0) hs_->releaseValue(&n.val);
  return i;
}

std::unique_ptr<Program> Parser::run() {
  auto prog = std::make_unique<Program>();
  prog->text = std::string(text_);
  prog->source = prog->text;
  prog_ = prog.get();
  // Checked before the first token is read, which bounds the work and keeps offsets within the 32
  // bits a Token has for them. Column 0 is passed because no single place is at fault; other
  // failures count columns from 1.
  if (text_.size() > kMaxTextLength) {
    fail(EXPR_ERR_COMPLEX, 0,
         "the text is " + std::to_string(text_.size()) + " bytes long; at most " +
             std::to_string(kMaxTextLength) + " are allowed");
    return nullptr;
  }
  int32_t root = parseOr();
  if (root < 0) return nullptr;
  const Token& end = lex_.peek();
  // parseOr stops at the first token it cannot use, so anything left over is an error: "A B" gives
  // "operator expected, not name B".
  if (end.kind != Tok::End) {
    if (end.kind == Tok::Error) fail(EXPR_ERR_SYNTAX, end.pos + 1, end.message);
    else if (end.kind == Tok::RParen) fail(EXPR_ERR_SYNTAX, end.pos + 1, "')' without '('");
    else fail(EXPR_ERR_SYNTAX, end.pos + 1, "operator expected, not " + describeToken(end));
    return nullptr;
  }
  prog->root = root;
  return prog;
}

}  // namespace

/* 5. The entry point. */

std::unique_ptr<Program> compileProgram(WorkArea* lpa, std::string_view text, ExprError* error) {
  // A parser serves one text. lpa may be null, in which case plain names can only be variables. On
  // failure the result is nullptr and the first error has been passed to setError.
  Parser parser(lpa, text, error);
  return parser.run();
}

}  // namespace zx::rt::expr
