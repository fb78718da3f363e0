/*
** Tests of the expression language: values and types of a table of
** expressions, fields of a work area, errors and how they are raised, the
** exact setting, code and native blocks, the limits that keep hostile
** texts from crashing, and the reuse of result strings between
** evaluations.
*/
#include <gtest/gtest.h>

#include <string>

#include "include/zeltix/zeltix.h"
#include "runtime/expr.h"
#include "runtime/expr/expr.h"
#include "runtime/settings.h"
#include "tests/support/expr_fake_area.h"
#include "tests/support/temp_dir.h"

// Under AddressSanitizer every malloc can be watched: its run-time library
// calls a hook for each one.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
// Defined only where the hook is declared. Other builds leave out the malloc counting, and the
// reuse test then relies on comparing string addresses alone.
#define EXPR_TEST_COUNTS_MALLOC 1
#endif

namespace {

using namespace zx::rt::expr;

const HostServices* hs() { return HostServicesGet(); }

// A value as "<kind>:<text>": C:text, I:whole (types 1 and 12), F:number
// with its decimals, D:YYYYMMDD, L:.T., B for a block.
std::string show(const Item& v) {
  char buf[512];
  switch (v.type) {
    case ITEM_STRING: return "C:" + std::string(hs()->stringText(&v));
    case ITEM_INTEGER:
    case ITEM_LONG: return "I:" + std::to_string(v.v.l);
    case ITEM_FLOAT: hs()->numberToText(v.v.d, 0, v.decimals, buf, sizeof buf); return "F:" + std::string(buf);
    // The length is passed explicitly, so the eight digits need no terminating zero in the buffer.
    case ITEM_DATE: hs()->dateDigits(static_cast<int32_t>(v.v.l), buf); return "D:" + std::string(buf, 8);
    case ITEM_LOGICAL: return v.v.l ? "L:.T." : "L:.F.";
    case ITEM_BLOCK: return "B";
    // A type without a letter shows its number, so an unexpected kind fails the comparison with a
    // readable text and is not mistaken for a known one.
    default: return "?" + std::to_string(v.type);
  }
}

// Compiles and evaluates; the shown value, or "ERR <code>: <message>".
std::string eval(WorkArea* lpa, const std::string& text) {
  // The item starts empty, so it can be released whether or not evaluation put a value into it.
  Item v{};
  ExprError err;
  std::string out = evaluateText(lpa, text, &v, &err)
                        ? show(v)
                        : "ERR " + std::to_string(err.code) + ": " + err.message;
  // Released only after show() has copied the text into a string of its own; the other way round,
  // the pointer from stringText could be stale.
  hs()->releaseValue(&v);
  return out;
}

struct Case {
  const char* text;      // the expression
  const char* expected;  // show() of its value
};

void runCases(WorkArea* lpa, const std::vector<Case>& cases) {
  // EXPECT and not ASSERT, so one wrong case does not hide those after it; the expression is
  // printed to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(eval(lpa, c.text), c.expected) << c.text;
}

/* Values and types without a table. */

TEST(ExprValues, TableOfExpressions) {
  // Some rows fix rules that are easy to break. A product adds the decimals of its factors
  // (1.5*1.25 has 1+2 = 3), while a sum keeps the larger number (1.10+2.2 shows 3.30). A sign
  // binds tighter than a power, so -2^2 is 4. The % operator takes the sign of the dividend (-7%3
  // is -1), MOD that of the divisor (MOD(-7,3) is 2). With = the comparison ends with the right
  // string, so 'abc' = 'ab' holds but 'ab' = 'abc' does not. Subtracting strings moves the left
  // one's trailing blanks to the end.
  runCases(nullptr, {
      // the shapes the shell and index files rely on
      {"UPPER('ab')+'C'", "C:ABC"},
      {"SUBSTR('hello',2,3)", "C:ell"},
      {"STR(3.14159,8,2)", "C:    3.14"},
      {"DTOS({2024-02-29}+1)", "C:20240301"},
      {"'b' $ 'abc'", "L:.T."},
      {"IIF(.T.,1,2)", "I:1"},
      {"DTOS(STOD('20240229')+1)", "C:20240301"},
      {"STR(2.5,5,1)", "C:  2.5"},
      {"'ab' == 'ab '", "L:.F."},
      // literals: strings, numbers keep their written decimals, dates, logicals
      {"\"dq\" + 'sq' + [br]", "C:dqsqbr"},
      {"12", "I:12"},
      {"3.140", "F:3.140"},
      {".5", "F:0.5"},
      {"12345678901", "I:12345678901"},
      {"{02/29/24}", "D:20240229"},
      {"{02/29/1996}", "D:19960229"},
      {"{12/31/50}", "D:19501231"},
      {"DTOS({})", "C:        "},
      {".T. .AND. .Y.", "L:.T."},
      {".n. .OR. .f.", "L:.F."},
      // arithmetic and its decimals
      {"1+2*3", "I:7"},
      {"(1+2)*3", "I:9"},
      {"10/4", "F:2.50"},
      {"1.5*1.25", "F:1.875"},
      {"7%3", "I:1"},
      {"-7%3", "I:-1"},
      {"MOD(-7,3)", "I:2"},
      {"2^10", "I:1024"},
      {"2**0.5 > 1.41", "L:.T."},
      {"-2^2", "I:4"},
      {"--3", "I:3"},
      {"1.10+2.2", "F:3.30"},
      {"0.1+0.2 = 0.3", "L:.T."},
      {"2147483647+1", "I:2147483648"},
      // dates
      {"{2024-03-01}-{2024-02-01}", "I:29"},
      {"{2024-03-01}-1", "D:20240229"},
      {"1+{2023-12-31}", "D:20240101"},
      {"DTOS({}+5)", "C:        "},
      // strings
      {"'ab  '-'cd'", "C:abcd  "},
      {"'abc' = 'ab'", "L:.T."},
      {"'ab' = 'abc'", "L:.F."},
      {"'abc' = ''", "L:.T."},
      {"'abc' == 'abc'", "L:.T."},
      {"'abc' < 'abd'", "L:.T."},
      {"'abc' <> 'ab'", "L:.F."},
      {"'a' # 'b' .AND. 'a' != 'b'", "L:.T."},
      {"'' $ 'abc'", "L:.F."},
      {"!.F. .AND. .NOT. 1 = 2", "L:.T."},
      {".T. = !.F.", "L:.T."},  // a negation as the operand of a comparison
      {".F. == .NOT. 1 = 1 .OR. .F.", "L:.T."},
      {"{2024-01-01} < {2024-01-02}", "L:.T."},
      {".F. < .T.", "L:.T."},
  });
}

// Several rows pack two answers into one number: AT finds 'l' at 3 and RAT at 4, so 3*10+4 gives
// 34, and CEILING(2.1)*10 + FLOOR(-2.1) is 30-3 = 27. A wrong digit then tells which function
// failed.
TEST(ExprValues, Functions) {
  // Edge cases to keep: a negative SUBSTR start counts from the end, so -3 in 'hello' is the third
  // letter; a number too wide for STR becomes asterisks; halves round by their decimal digits, so
  // 2.675 gives 2.68 although its binary form lies slightly below. CTOD turns an impossible day
  // into an empty date, whereas a date literal with one is an error. Without a table the record
  // functions answer 0 or false and do not fail.
  runCases(nullptr, {
      {"LOWER('AbC')", "C:abc"},
      {"UPPER('\xe9t\xe9')", "C:\xc9T\xc9"},  // Windows-1252 letters too
      {"LEFT('hello',2) + RIGHT('hello',2)", "C:helo"},
      {"SUBSTR('hello',4)", "C:lo"},
      {"SUBSTR('hello',-3,2)", "C:ll"},
      {"SUBSTR('hello',9)", "C:"},
      {"'[' + TRIM('  a  ') + '|' + LTRIM('  a  ') + '|' + ALLTRIM('  a  ') + ']'", "C:[  a|a  |a]"},
      {"RTRIM('x ')", "C:x"},
      {"LEN('abc') + LEN('')", "I:3"},
      {"'<' + SPACE(3) + '>'", "C:<   >"},
      {"REPLICATE('ab',3)", "C:ababab"},
      {"PADL('ab',5,'*') + PADR('ab',4) + PADC('ab',6,'-')", "C:***abab  --ab--"},
      {"PADL(42,5)", "C:   42"},
      {"PADL(123456789012,14) + PADR(-12345678901.5,15,'*')", "C:  123456789012-12345678901.5*"},
      {"PADR('abcdef',3)", "C:abc"},
      {"AT('l','hello') * 10 + RAT('l','hello')", "I:34"},
      {"AT('z','hello')", "I:0"},
      {"STUFF('abcdef',2,3,'XY')", "C:aXYef"},
      {"ASC('A')", "I:65"},
      {"CHR(65)+CHR(97)", "C:Aa"},
      {"STR(42)", "C:        42"},
      {"STR(-3.14159,8,3)", "C:  -3.142"},
      {"STR(2.675,5,2)", "C: 2.68"},
      {"STR(12345,3)", "C:***"},
      {"STRZERO(-5,4)", "C:-005"},
      {"VAL(' 12.50abc')", "F:12.50"},
      {"VAL('-7')", "I:-7"},
      {"VAL('x')", "I:0"},
      {"VAL('0.' + REPLICATE('0', 400) + '1')", "F:0.000000000000000"},  // below the smallest double
      {"ABS(-2.5)", "F:2.5"},
      {"INT(-2.7)", "I:-2"},
      {"ROUND(2.675,2)", "F:2.68"},
      {"ROUND(1250,-2)", "I:1300"},
      {"MAX(3,7) - MIN(3,7)", "I:4"},
      {"MAX('b','ab')", "C:b"},
      {"DTOS(MIN({2024-01-02},{2023-05-05}))", "C:20230505"},
      {"SQRT(16)", "F:4.00"},
      {"DTOC({2024-02-29})", "C:02/29/24"},
      {"DTOC({})", "C:  /  /  "},
      {"DTOS(CTOD('02/29/2024')) + DTOS(CTOD('1/2/03')) ", "C:2024022920030102"},
      {"EMPTY(CTOD('02/30/2024'))", "L:.T."},
      {"YEAR({2024-02-29})*10000 + MONTH({2024-02-29})*100 + DAY({2024-02-29})", "I:20240229"},
      {"DOW({2024-02-29})", "I:5"},
      {"CDOW({2024-02-29}) + ' ' + CMONTH({2024-02-29})", "C:Thursday February"},
      {"CDOW({})", "C:"},
      {"EMPTY('  ') .AND. EMPTY(0) .AND. EMPTY({}) .AND. EMPTY(.F.) .AND. !EMPTY('a')", "L:.T."},
      {"VALTYPE(1) + VALTYPE('a') + VALTYPE({}) + VALTYPE(.T.) + VALTYPE({|| 1})", "C:NCDLB"},
      {"IIF(1 > 2, 'yes', 'no')", "C:no"},
      {"IF(.F., 1/0, 5)", "I:5"},  // only the chosen branch is evaluated
      {".F. .AND. 1/0 = 1", "L:.F."},
      {"ISALPHA('a1') .AND. ISDIGIT('1a') .AND. ISUPPER('Ab') .AND. ISLOWER('aB')", "L:.T."},
      {"SUBS('hello',2,3) + TRAN(5,'99')", "C:ell 5"},  // four-letter abbreviations
      {"RECNO() + RECCOUNT()", "I:0"},
      {"DELETED() .OR. BOF() .OR. EOF() .OR. FOUND()", "L:.F."},
      {"CEILING(2.1) * 10 + FLOOR(-2.1)", "I:27"},
      {"SIGN(-3.5) + SIGN(0) * 10", "I:-1"},
      {"SOUNDEX('Robert') + SOUNDEX('Pfister') + SOUNDEX('Ashcraft') + SOUNDEX('Tymczak')", "C:R163P236A261T522"},
      {"SOUNDEX('  Lee') + SOUNDEX('9x')", "C:L0000000"},
      {"LIKE('a*c?', 'abbbcd') .AND. !LIKE('a*c', 'abcd') .AND. LIKE('*', '')", "L:.T."},
      {"EVAL({|| 1+2})", "I:3"},
      {"{|| 1}", "B"},
  });
}

TEST(ExprValues, Transform) {
  // Without @R a literal character in the picture takes the place of one from the text: '!X-X'
  // over 'abcd' loses the c. With @R it is inserted, so '999-9999' keeps all seven digits. A
  // number's comma turns blank when no digit stands before it, and a number that does not fit
  // fills the whole width with asterisks, five for '9,999'.
  runCases(nullptr, {
      {"TRANSFORM('abc','@!')", "C:ABC"},
      {"TRANSFORM('abcd','!X-X')", "C:Ab-d"},
      {"TRANSFORM('5551234','@R 999-9999')", "C:555-1234"},
      {"TRANSFORM(1234.5,'9,999.99')", "C:1,234.50"},
      {"TRANSFORM(34.5,'9,999.99')", "C:   34.50"},
      {"TRANSFORM(-34.5,'9,999.99')", "C:  -34.50"},
      {"TRANSFORM(123456,'9,999')", "C:*****"},
      {"TRANSFORM(0,'@Z 999')", "C:   "},
      {"TRANSFORM(42,'@B 9999')", "C:42  "},
      {"TRANSFORM(7,'***9')", "C:***7"},
      {"TRANSFORM(7,'$$$9')", "C:$$$7"},
      {"TRANSFORM(1.5,'')", "C:         1.5"},
      {"TRANSFORM({2024-02-29},'')", "C:02/29/24"},
      {"TRANSFORM(.T.,'Y') + TRANSFORM(.F.,'')", "C:YF"},
  });
}

TEST(ExprValues, BlockResultTypes) {
  struct TypeCase {
    const char* text;  // the expression
    uint32_t type;     // blockResultType() of it
  };
  // The type is known from the compiled form, before any evaluation. Arithmetic is announced as
  // ITEM_FLOAT even where the value itself comes out whole, and an IIF with branches of different
  // types has no single type, so it gives ITEM_NONE.
  const TypeCase cases[] = {{"'a'+'b'", ITEM_STRING}, {"1+2", ITEM_FLOAT},
                            {"{}", ITEM_DATE},        {"1 = 1", ITEM_LOGICAL},
                            {"IIF(.T., 1, 'a')", ITEM_NONE}, {"{|| 1}", ITEM_BLOCK}};
  for (const TypeCase& c : cases) {
    Item block{};
    // A null error pointer is allowed when the caller needs only success or failure.
    ASSERT_TRUE(compile(nullptr, c.text, &block, nullptr)) << c.text;
    EXPECT_EQ(blockResultType(&block), c.type) << c.text;
    EXPECT_EQ(blockText(&block), c.text);
    hs()->releaseValue(&block);
  }
}

// The host service names the first function with effects a block calls,
// wherever it stands; index files may hold no such expression.
TEST(ExprValues, BlocksNameTheFunctionWithEffectsTheyCall) {
  struct EffectCase {
    const char* text;    // the expression
    const char* effect;  // what blockEffect names, "" for none
  };
  // An abbreviated call is reported under its full name, so RLOC() gives RLOCK. The order is that
  // of the text: in the row with two such functions the left one is named.
  const EffectCase cases[] = {
      {"UPPER('a') + DTOS(DATE())", ""},
      {"RECNO() > 0 .AND. .NOT. DELETED()", ""},
      {"RLOCK()", "RLOCK"},
      {"'a' $ 'b' .OR. FLOCK()", "FLOCK"},
      {"IIF(.F., RLOCK(2), .T.)", "RLOCK"},  // a branch never taken still counts
      {"EVAL({|| FLOCK()})", "FLOCK"},       // inside a code block
      {"{|| RLOCK()}", "RLOCK"},
      {"RLOC() .AND. FLOCK()", "RLOCK"},     // abbreviated; the first one named
      {"SEEK('a') .OR. ORDKEYGOTO(1)", "SEEK"},  // both move the record pointer
      {"ORDKEYGOTO(ORDKEYNO() + 1)", "ORDKEYGOTO"},
      {"ORDKEYCOUNT() + ORDKEYNO() + LEN(ORDKEY())", ""},  // questions only
  };
  for (const EffectCase& c : cases) {
    Item block{};
    ASSERT_TRUE(compile(nullptr, c.text, &block, nullptr)) << c.text;
    const char* effect = hs()->blockEffect(&block);
    // A null answer means no effect and is turned into "" first, since a string cannot be built
    // from null. The std::string on one side makes this compare characters and not addresses.
    EXPECT_EQ(effect ? effect : "", std::string(c.effect)) << c.text;
    hs()->releaseValue(&block);
  }
  Item text{};
  // The string spells a call with an effect, yet it is only text: the answer must depend on the
  // item's type and not on its content.
  hs()->putString(&text, "RLOCK()", 7);
  EXPECT_EQ(hs()->blockEffect(&text), nullptr) << "a string is no block";
  hs()->releaseValue(&text);
  EXPECT_EQ(hs()->blockEffect(nullptr), nullptr);
}

/* The exact setting. */

TEST(ExprValues, ExactSettingPadsTheShorterString) {
  // This setting is shared by the whole process, not held by the test, so it has to be switched
  // back at the end. Other rows in these tests expect 'abc' = 'ab' to be true.
  zx::rt::setSettingLogical(HOST_SETTING_EXACT, true);
  // The shorter side is padded with blanks before comparing: 'ab' equals 'ab  ', and it is less
  // than 'ab!' because a blank sorts before '!'. The == operator ignores the setting and still
  // counts trailing blanks.
  runCases(nullptr, {
      {"'abc' = 'ab'", "L:.F."},
      {"'ab' = 'ab  '", "L:.T."},
      {"'ab ' = 'ab'", "L:.T."},
      {"'ab' == 'ab '", "L:.F."},
      {"'ab' < 'ab!'", "L:.T."},
      {"'abc' = ''", "L:.F."},
  });
  // runCases uses only EXPECT, so this line is reached even when a row above has failed.
  zx::rt::setSettingLogical(HOST_SETTING_EXACT, false);
}

/* Fields of a work area. */

class ExprArea : public ::testing::Test {
 protected:
  // The expected values below come from this record. It is number 2, and the fake area counts
  // three records, which is why RECNO() + RECCOUNT() must give 5.
  void SetUp() override { area.record(2, "smith", "19700115", 1234.5, 7, true); }
  exprtest::FakeArea area;
};

TEST_F(ExprArea, FieldsCarryTheirTypesWidthsAndDecimals) {
  area.setMemo("a long note");
  // Numeric fields come out as F even without decimals, so QTY * 2 shows F:14 and not I:14.
  // Character fields keep their trailing blanks up to the field width: NAME is ten characters
  // wide, which puts the date at position 11 of the key. Aliases and field names match in either
  // case, and both -> and . separate them.
  runCases(area.lpa(), {
      {"UPPER(NAME)+DTOS(BORN)", "C:SMITH     19700115"},
      {"STR(AMOUNT,12,2)", "C:     1234.50"},
      {"AMOUNT + 1", "F:1235.50"},
      {"QTY * 2", "F:14"},
      {"MARRIED .AND. QTY > 5", "L:.T."},
      {"TRIM(name) + '!'", "C:smith!"},
      {"PEOPLE->NAME = 'smi'", "L:.T."},
      {"people.qty", "F:7"},
      {"FIELD->QTY", "F:7"},
      {"NOTES", "C:a long note"},
      {"'note' $ NOTES", "L:.T."},
      {"RECNO() + RECCOUNT()", "I:5"},
      {"STR(RECNO(),5)+NAME", "C:    2smith     "},
  });
  // show() leaves the width out, so the field's width of 12 is checked on the item itself.
  Item v{};
  ASSERT_TRUE(evaluateText(area.lpa(), "AMOUNT", &v, nullptr));
  EXPECT_EQ(v.type, uint32_t{ITEM_FLOAT});
  EXPECT_EQ(v.width, 12);
  EXPECT_EQ(v.decimals, 2);
  hs()->releaseValue(&v);
}

TEST_F(ExprArea, NamesAreResolvedOnceAtCompileTime) {
  Item block{};
  ASSERT_TRUE(compile(area.lpa(), "NAME + NAME", &block, nullptr));
  Item v{};
  // The same item takes all three results without a release in between; evaluation replaces the
  // value it finds there, and one release at the end is enough.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(evaluate(area.lpa(), &block, &v, nullptr));
  // Two mentions of NAME times three evaluations make six reads. Fewer would mean that a value was
  // kept from an earlier evaluation and could be stale after the record moves.
  EXPECT_EQ(area.readFieldCalls, 6);  // read at every evaluation, looked up never again
  hs()->releaseValue(&v);
  hs()->releaseValue(&block);
}

TEST_F(ExprArea, PositionFunctionsAskTheMethods) {
  // The flags are set on the fake area after its record was filled in, so the answers can come
  // only from asking the area; BOF and FOUND stay unset and must answer false.
  area.deleted = 1;
  area.eof = 1;
  runCases(area.lpa(), {{"DELETED()", "L:.T."}, {"EOF()", "L:.T."}, {"BOF() .OR. FOUND()", "L:.F."}});
}

/* The slot entries and the result record. */

TEST_F(ExprArea, CompileTextAndEvaluateBlockFillTheWorkArea) {
  WorkArea* lpa = area.lpa();
  ASSERT_EQ(SELF_CompileText(lpa, "UPPER(NAME)+DTOS(BORN)"), 0);
  ASSERT_EQ(lpa->compiled.type, uint32_t{ITEM_BLOCK});
  // Copying the item copies only the pointer. holdValue adds a reference, so the block outlives
  // the next SELF_CompileText, which replaces lpa->compiled. Each hold needs its own releaseValue,
  // as at the end of this test.
  Item block = lpa->compiled;
  hs()->holdValue(&block);
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &block), 0);
  EXPECT_EQ(lpa->result.type, uint32_t{ITEM_STRING});
  // Ten characters of NAME plus eight date digits; the record carries the length next to the
  // string.
  EXPECT_EQ(lpa->result.length, 18u);
  EXPECT_STREQ(hs()->stringText(&lpa->result.value), "SMITH     19700115");

  // The result holds its own string: converting it in place, as the
  // index driver does, leaves the block's next value untouched.
  ASSERT_EQ(SELF_CompileText(lpa, "'abc'"), 0);
  Item constant = lpa->compiled;
  hs()->holdValue(&constant);
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &constant), 0);
  // Writes straight into the result's characters. If evaluation handed out the block's own
  // constant, the next value would read Xbc.
  static_cast<HostString*>(lpa->result.value.v.p)->text[0] = 'X';
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &constant), 0);
  EXPECT_STREQ(hs()->stringText(&lpa->result.value), "abc");

  hs()->releaseValue(&constant);
  hs()->releaseValue(&block);
  EXPECT_TRUE(area.errors.empty());
}

TEST_F(ExprArea, ABlockMayBeEvaluatedIntoTheItemThatHoldsIt) {
  WorkArea* lpa = area.lpa();
  ASSERT_EQ(SELF_CompileText(lpa, "{|| QTY * 2}"), 0);
  Item outer = lpa->compiled;
  hs()->holdValue(&outer);
  // A block within a block: evaluating the outer one does not run it but leaves the inner code
  // block as the result.
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &outer), 0);  // the code block itself
  hs()->releaseValue(&outer);
  ASSERT_EQ(lpa->result.type, uint32_t{ITEM_BLOCK});
  ASSERT_EQ(SELF_CompileText(lpa, "1"), 0);  // the result now holds the only reference
  // Input and output are the same item here. Storing the number drops the last reference to the
  // block being run, so the evaluator must keep the block alive until it has finished with it.
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &lpa->result.value), 0);
  EXPECT_EQ(show(lpa->result.value), "F:14");
}

TEST_F(ExprArea, NativeBlocksAreCalled) {
  struct Calls {
    int count = 0;  // calls of the native block
  } calls;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // through the user pointer.
  NativeBlock nb{[](WorkArea*, void* user, Item* out) -> int32_t {
                   static_cast<Calls*>(user)->count++;
                   HostServicesGet()->putLogical(out, 1);
                   return 0;
                 },
                 &calls};
  // The item only points at nb on the stack. Nothing here holds or releases it, and nb must live
  // as long as the block is used.
  Item block{};
  block.type = ITEM_NATIVE;
  block.v.p = &nb;
  ASSERT_EQ(rtEvaluateBlock(area.lpa(), &block), 0);
  EXPECT_EQ(area.lpa()->result.type, uint32_t{ITEM_LOGICAL});
  EXPECT_EQ(calls.count, 1);

  // A non-zero status from the native function must come back unchanged and not be turned into an
  // expression error.
  nb.call = [](WorkArea*, void*, Item*) -> int32_t { return 42; };
  EXPECT_EQ(rtEvaluateBlock(area.lpa(), &block), 42);
}

/* Errors. */

struct ErrorCase {
  const char* text;     // the expression
  uint32_t code;        // EXPR_ERR_*
  const char* message;  // the whole message, or "" to check only the code
};

TEST_F(ExprArea, ErrorsNameTheKindQuoteTheTextAndShowTheColumn) {
  // Columns count from 1 and point at the part that is wrong. UPPER(NAME has ten characters, so
  // the missing parenthesis is reported at column 11, just past the end. A bad argument is marked
  // where it begins (column 7 for QTY), and a bad operand pair at its operator (column 6 in NAME +
  // 1). Most kinds are found while compiling; division by zero and the last row need the values.
  const ErrorCase cases[] = {
      {"UPPER(NAME", EXPR_ERR_SYNTAX, "syntax error in \"UPPER(NAME\" at column 11: ')' expected"},
      {"", EXPR_ERR_SYNTAX, "syntax error at column 1: the expression is empty"},
      {"1 +", EXPR_ERR_SYNTAX, "syntax error in \"1 +\" at column 4: operand expected"},
      {"1 2", EXPR_ERR_SYNTAX, "syntax error in \"1 2\" at column 3: operator expected, not number 2"},
      {"(1", EXPR_ERR_SYNTAX, ""},
      {"1)", EXPR_ERR_SYNTAX, "syntax error in \"1)\" at column 2: ')' without '('"},
      {"'abc", EXPR_ERR_SYNTAX, "syntax error in \"'abc\" at column 1: unterminated string: ' expected"},
      {"&x", EXPR_ERR_SYNTAX, ""},
      {"{|x| x}", EXPR_ERR_SYNTAX, ""},
      {"{2024-01-01", EXPR_ERR_SYNTAX, ""},
      {"12abc", EXPR_ERR_SYNTAX, ""},
      {"NAM", EXPR_ERR_FIELD, "unknown field in \"NAM\" at column 1: NAM is not a field of PEOPLE"},
      {"NAMEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", EXPR_ERR_FIELD, ""},
      {"OTHER->NAME", EXPR_ERR_ALIAS, ""},
      {"M->X", EXPR_ERR_VARIABLE, ""},
      {"FOO(1)", EXPR_ERR_FUNCTION, "unknown function in \"FOO(1)\" at column 1: there is no function FOO()"},
      {"UPPERCASE('a')", EXPR_ERR_FUNCTION, ""},
      {"UPPER()", EXPR_ERR_ARGCOUNT, "wrong argument count in \"UPPER()\" at column 1: UPPER() takes 1 argument, not 0"},
      {"SUBSTR('a',1,2,3)", EXPR_ERR_ARGCOUNT, ""},
      {"UPPER(QTY)", EXPR_ERR_TYPE, "wrong argument type in \"UPPER(QTY)\" at column 7: argument 1 of UPPER() must be character, not numeric"},
      {"NAME + 1", EXPR_ERR_TYPE, "wrong argument type in \"NAME + 1\" at column 6: '+' cannot be applied to character and numeric values"},
      {"-NAME", EXPR_ERR_TYPE, ""},
      {".NOT. 1", EXPR_ERR_TYPE, ""},
      {"IIF(1, 2, 3)", EXPR_ERR_TYPE, ""},
      {"{2023-02-29}", EXPR_ERR_DATE, "invalid date in \"{2023-02-29}\" at column 1: there is no day 2023-02-29"},
      {"{31/12/2024}", EXPR_ERR_DATE, ""},
      {"{today}", EXPR_ERR_DATE, ""},
      {"1/0", EXPR_ERR_ZERO_DIVIDE, "division by zero in \"1/0\" at column 2: the divisor is 0"},
      {"MOD(5,0)", EXPR_ERR_ZERO_DIVIDE, ""},
      {"CHR(300)", EXPR_ERR_RANGE, ""},
      {"STR(1,0)", EXPR_ERR_RANGE, ""},
      {"STR(1,300)", EXPR_ERR_RANGE, ""},
      {"(-8)^0.5", EXPR_ERR_RANGE, ""},
      {"SQRT(-1)", EXPR_ERR_RANGE, ""},
      {"10^400", EXPR_ERR_OVERFLOW, ""},
      {"{9999-12-31}+1", EXPR_ERR_OVERFLOW, ""},
      {"REPLICATE('ab', 1000000)", EXPR_ERR_TOO_LONG, ""},
      {"SPACE(2000000)", EXPR_ERR_TOO_LONG, ""},
      {"PADL('a', 1000000000)", EXPR_ERR_TOO_LONG, ""},
      {"MAX(1, 'a')", EXPR_ERR_TYPE, ""},
      {"IIF(.T., 1, 'a') + 'b'", EXPR_ERR_TYPE, ""},  // found only when evaluated
  };
  for (const ErrorCase& c : cases) {
    // A fresh item and error for each row, so a code left from the previous row cannot pass for
    // this one.
    Item v{};
    ExprError err;
    EXPECT_FALSE(evaluateText(area.lpa(), c.text, &v, &err)) << c.text;
    EXPECT_EQ(err.code, c.code) << c.text << ": " << err.message;
    if (*c.message) {
      EXPECT_EQ(err.message, c.message);
    }
    // Released although evaluation failed; a failed evaluation must leave an item that can still
    // be released.
    hs()->releaseValue(&v);
  }
  EXPECT_TRUE(area.errors.empty());  // the C++ API reports nothing itself
}

TEST(ExprErrors, WithoutAWorkAreaFieldsAreUnknown) {
  ExprError err;
  Item v{};
  EXPECT_FALSE(evaluateText(nullptr, "UPPER(NAME)", &v, &err));
  EXPECT_EQ(err.code, EXPR_ERR_FIELD);
  // UPPER( takes six columns, so the name begins at the seventh. The column is also available as a
  // number, without parsing the message.
  EXPECT_EQ(err.column, 7u);
  EXPECT_EQ(err.message, "unknown field in \"UPPER(NAME)\" at column 7: NAME is not a field: no table is open");
}

TEST_F(ExprArea, SlotEntriesRaiseThroughReportError) {
  WorkArea* lpa = area.lpa();
  // The handler's answer decides what the caller gets back, so the fake uses a distinctive value
  // that no expression code would give.
  EXPECT_EQ(SELF_CompileText(lpa, "UPPER(NAME"), -7);  // what ReportError returned
  ASSERT_EQ(area.errors.size(), 1u);
  const exprtest::ReportedError& e = area.errors[0];
  EXPECT_EQ(e.subsystem, "EXPR");
  EXPECT_EQ(e.driverCode, EXPR_ERR_SYNTAX);
  EXPECT_EQ(e.severity, 2u);
  EXPECT_EQ(e.fileText, "/data/PEOPLE.dbf");
  EXPECT_EQ(e.description, "syntax error in \"UPPER(NAME\" at column 11: ')' expected");

  // An evaluation error is raised the same way.
  ASSERT_EQ(SELF_CompileText(lpa, "QTY / (QTY - 7)"), 0);
  Item block = lpa->compiled;
  hs()->holdValue(&block);
  EXPECT_EQ(SELF_EvaluateBlock(lpa, &block), -7);
  ASSERT_EQ(area.errors.size(), 2u);
  EXPECT_EQ(area.errors[1].driverCode, EXPR_ERR_ZERO_DIVIDE);

  // A handler that answers 0 finds neither the previous block nor the
  // previous value standing in for the failed ones.
  area.reportResult = 0;
  area.set("QTY", "8");
  // A good value is stored first, 8 / (8 - 7) = 8. Without it the emptiness checked after the next
  // failure would prove nothing.
  ASSERT_EQ(SELF_EvaluateBlock(lpa, &block), 0);
  ASSERT_EQ(lpa->result.type, uint32_t{ITEM_FLOAT});
  area.set("QTY", "7");
  EXPECT_EQ(SELF_EvaluateBlock(lpa, &block), 0);
  EXPECT_EQ(lpa->result.type, uint32_t{ITEM_NONE});
  EXPECT_EQ(lpa->result.value.type, uint32_t{ITEM_NONE});
  EXPECT_EQ(SELF_CompileText(lpa, "1 +"), 0);
  EXPECT_EQ(lpa->compiled.type, uint32_t{ITEM_NONE});
  // The fake goes back to its former answer and an empty list, so the last part can show that its
  // own status is passed on and nothing was reported.
  area.reportResult = -7;
  area.errors.clear();

  // A failing ReadField has reported already: its status comes back, no
  // second report is made.
  area.failReadField = 99;
  EXPECT_EQ(SELF_EvaluateBlock(lpa, &block), 99);
  EXPECT_TRUE(area.errors.empty());
  hs()->releaseValue(&block);
}

/* Real tables through the public API: the DBF driver's fields, other
** work areas by alias, and errors that name the table. */

class ExprTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Date and logical fields are given width 0 here, while character and numeric fields state
    // their own.
    zx::createTable(dir.file("people.dbf"),
                    {{"NAME", 'C', 10, 0}, {"BORN", 'D', 0, 0}, {"AMOUNT", 'N', 12, 2},
                     {"CITY", 'N', 4, 0}, {"OK", 'L', 0, 0}});
    zx::createTable(dir.file("cities.dbf"), {{"CNAME", 'C', 12, 0}});
    // This handle is local, yet tests read CITIES->CNAME after SetUp has returned. The work area
    // therefore stays open past the handle, until closeAll.
    zx::Table cities = zx::openTable(dir.file("cities.dbf"));
    cities.append();
    cities.put("CNAME", "Springfield");
    cities.commit();
    // Both tables are left standing on their only record, so the expressions below need no
    // positioning first.
    people = zx::openTable(dir.file("people.dbf"));
    people.append();
    people.put("NAME", "smith");
    people.put("BORN", zx::Date::fromYmd(1970, 1, 15));
    people.put("AMOUNT", 1234.5);
    people.put("CITY", 1);
    people.put("OK", true);
    people.commit();
  }
  // Tables are closed before the fixture's members are destroyed, so no file is still open when
  // the temporary directory goes.
  void TearDown() override { zx::closeAll(); }
  zx::test::TempDir dir;
  zx::Table people;
};

TEST_F(ExprTables, FieldsOfThisAndOtherWorkAreas) {
  EXPECT_EQ(people.evaluate("UPPER(NAME)+DTOS(BORN)").string(), "SMITH     19700115");
  EXPECT_EQ(people.evaluate("STR(AMOUNT,12,2)").string(), "     1234.50");
  // Width 12 and 2 decimals come from the field's definition and must pass through the public
  // value type as well.
  zx::Value amount = people.evaluate("AMOUNT");
  EXPECT_EQ(amount.width(), 12);
  EXPECT_EQ(amount.decimals(), 2);
  // The field of the other table is read at that table's own position, while PEOPLE names the
  // current table by its alias.
  EXPECT_EQ(people.evaluate("TRIM(CITIES->CNAME) + ', ' + PEOPLE->NAME").string(),
            "Springfield, smith     ");
  EXPECT_EQ(people.evaluate("cities.cname = 'Spring'").logical(), true);
  EXPECT_EQ(people.evaluate("RECNO() + RECCOUNT()").number(), 2);
}

TEST_F(ExprTables, ErrorsNameTheTableAndQuoteTheText) {
  try {
    people.evaluate("UPPER(NAM)");
    // Reached only if no exception was thrown; without it a call that wrongly succeeds would pass
    // the test unnoticed.
    FAIL() << "no error";
  } catch (const zx::Error& e) {
    EXPECT_EQ(e.subsystem(), "EXPR");
    EXPECT_EQ(e.driverCode(), EXPR_ERR_FIELD);
    // The path also holds the temporary directory, which differs from run to run, so only the file
    // name is looked for.
    EXPECT_NE(e.file().find("people.dbf"), std::string::npos) << e.file();
    EXPECT_EQ(e.description(), "unknown field in \"UPPER(NAM)\" at column 7: NAM is not a field of PEOPLE");
  }
  try {
    people.evaluate("NOWHERE->NAME");
    FAIL() << "no error";
  } catch (const zx::Error& e) {
    EXPECT_EQ(e.driverCode(), EXPR_ERR_ALIAS);
  }
}

TEST_F(ExprTables, WithNoTableSelectedOnlyFieldsAreUnknown) {
  // TearDown calls closeAll again, so closing with nothing open has to be harmless. Expressions
  // without fields must go on working after it.
  zx::closeAll();
  EXPECT_EQ(zx::evaluate("1+2").number(), 3);
  EXPECT_EQ(zx::evaluate("DTOS(STOD('20240229')+1)").string(), "20240301");
  try {
    zx::evaluate("NAME");
    FAIL() << "no error";
  } catch (const zx::Error& e) {
    EXPECT_EQ(e.description(), "unknown field in \"NAME\" at column 1: NAME is not a field: no table is open");
  }
}

/* Limits: hostile texts give errors, not crashes. */

TEST(ExprLimits, DeepAndLongTextsAreRefused) {
  // Each text grows in its own way: parentheses, signs, negations, calls and code blocks nest,
  // while the sums and comparisons are flat chains. All of them must be stopped by a count, since
  // recursing thousands of levels could exhaust the stack and end the process.
  const std::string deepParens = std::string(5000, '(') + "1" + std::string(5000, ')');
  std::string longSum = "1";
  // No parentheses here, so a limit on them alone would let this chain of 5000 additions through.
  for (int i = 0; i < 5000; i++) longSum += "+1";
  const std::string signs = std::string(5000, '-') + "1";
  const std::string nots = std::string(5000, '!') + ".T.";
  std::string negatedOperands = ".T.";
  for (int i = 0; i < 5000; i++) negatedOperands += " = !.T.";
  std::string calls;
  for (int i = 0; i < 3000; i++) calls += "UPPER(";
  calls += "'a'" + std::string(3000, ')');
  const std::string blocks = [] {
    std::string s;
    // Three hundred nested code blocks are already refused, far fewer than the 5000 levels used
    // for the plain signs and parentheses.
    for (int i = 0; i < 300; i++) s += "EVAL({|| ";
    s += "1";
    for (int i = 0; i < 300; i++) s += "})";
    return s;
  }();
  const std::string* texts[] = {&deepParens, &longSum, &signs, &nots, &negatedOperands, &calls, &blocks};
  for (const std::string* t : texts) {
    ExprError err;
    Item v{};
    EXPECT_FALSE(evaluateText(nullptr, *t, &v, &err));
    // One code covers every shape, so a caller can tell a text that is too complex from one that
    // is wrongly written.
    EXPECT_EQ(err.code, EXPR_ERR_COMPLEX) << err.message;
  }
  ExprError err;
  Item v{};
  // One character over the length limit. The text is a single number without any nesting, so only
  // its length can be the reason for refusing it.
  EXPECT_FALSE(evaluateText(nullptr, std::string(kMaxTextLength + 1, '1'), &v, &err));
  EXPECT_EQ(err.code, EXPR_ERR_COMPLEX);

  // Within the bounds deep texts still work.
  EXPECT_EQ(eval(nullptr, std::string(100, '(') + "1" + std::string(100, ')')), "I:1");
}

TEST(ExprLimits, StringResultsAreBounded) {
  // Each step stays under the bound; the doubling passes it.
  EXPECT_EQ(eval(nullptr, "LEN(SPACE(1048576))"), "I:1048576");
  // The left part alone has exactly the permitted 1048576 characters; one more makes 1048577 and
  // must be refused, so the bound holds for joined strings as well as for SPACE.
  std::string r = eval(nullptr, "SPACE(1048576) + 'x'");
  // rfind from position 0 answers 0 only when the text begins with this prefix, which leaves the
  // wording of the message open.
  EXPECT_EQ(r.rfind("ERR 4008", 0), 0u) << r;
}

/* No allocation for fixed-width results. */

#ifdef EXPR_TEST_COUNTS_MALLOC
int gMallocs = 0;        // mallocs seen while counting
bool gCounting = false;  // the hook counts (hooks cannot be taken out again)
// Runs inside every malloc of the process once installed, so it must not allocate; the flag limits
// the count to the stretch being measured.
void countMalloc(const volatile void*, size_t) {
  if (gCounting) gMallocs++;
}
// The hooks are installed as a pair, and frees do not matter to this test.
void ignoreFree(const volatile void*) {}
#endif

TEST_F(ExprArea, KeyExpressionsReuseTheirStrings) {
  WorkArea* lpa = area.lpa();
  // Every expression here gives a result of constant length whatever the record holds: fields are
  // padded, and both branches of the IIF are three characters long. That is what allows a string
  // to be filled again instead of being made anew.
  for (const char* text : {"UPPER(NAME)+DTOS(BORN)", "STR(AMOUNT,12,2)",
                           "IIF(MARRIED, LEFT(NAME,3), 'no ') + STR(QTY,5)",
                           "STR(AMOUNT,40,2) + PADR(NAME,40) + PADL(QTY,30)",
                           "TRANSFORM(AMOUNT,'@B 999,999,999,999,999.99') + TRANSFORM(NAME,'@! XXXXXXXXXXXXXXXXXXXXXXXXXXXX')"}) {
    ASSERT_EQ(SELF_CompileText(lpa, text), 0) << text;
    Item block = lpa->compiled;
    // Keeps the block through the loop although the work area holds a reference too; the matching
    // release stands at the end of each pass.
    hs()->holdValue(&block);
    area.record(1, "smith", "19700115", 1234.5, 7, true);
    ASSERT_EQ(SELF_EvaluateBlock(lpa, &block), 0);  // the first evaluation makes the strings
    // Remembers where the result's string lives. Only the address is compared later, the
    // characters are expected to change.
    void* payload = lpa->result.value.v.p;
#ifdef EXPR_TEST_COUNTS_MALLOC
    // A static local is initialised once, so the hook goes in on the first pass only. It is
    // installed before counting begins, so anything it allocates itself is not counted.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, ignoreFree);
    (void)installed;
    // Reset for each expression, so a count belongs to the text printed with it.
    gMallocs = 0;
    gCounting = true;
#endif
    for (uint32_t n = 1; n <= 100; n++) {
      // Name, date, amount and logical value change from record to record, and n % 3 takes the IIF
      // through both branches. The largest amount is 100 * 10.25 = 1025.00, which fits its field,
      // so the lengths stay the same.
      area.record(n, n % 2 ? "jones" : "Baker", n % 2 ? "19991231" : "20240229", n * 10.25,
                  static_cast<int>(n), n % 3 == 0);
      // The result is not released between evaluations; that would give up the very string which
      // is to be reused.
      ASSERT_EQ(SELF_EvaluateBlock(lpa, &block), 0);
    }
#ifdef EXPR_TEST_COUNTS_MALLOC
    // Counting ends before the checks, because building a failure message may allocate.
    gCounting = false;
    EXPECT_EQ(gMallocs, 0) << text;
#endif
    // The same address after a hundred evaluations shows that the string was refilled in place.
    // This check also works in builds without the malloc hook.
    EXPECT_EQ(lpa->result.value.v.p, payload) << text;
    hs()->releaseValue(&block);
  }
}

}  // namespace
