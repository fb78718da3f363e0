/*
** The compiled form of an expression: a tree of nodes kept in one vector,
** each node with the Item its value is built in.  Keeping every node's
** value in the block is what lets a key expression be evaluated over and
** over without allocating: a string is rewritten in place when its node
** holds the only reference, numbers and dates need no memory at all.
**
** Layout of this file:
**   1. value kinds (the static types the compiler infers)
**   2. node operations
**   3. functions as the compiler and evaluator see them
**   4. nodes, references to other work areas, the program
**   5. the block payload (type 6 Items)
*/
#ifndef ZX_RUNTIME_EXPR_PROGRAM_H
#define ZX_RUNTIME_EXPR_PROGRAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/block.h"
#include "runtime/charset.h"

namespace zx::rt::expr {

/* 1. Kinds of values, as bits so that a function can accept several. */
enum Kind : uint8_t {
  K_STRING = 1,   // type 7
  K_NUMBER = 2,   // types 1, 3 and 12
  K_DATE = 4,     // type 2
  K_LOGICAL = 8,  // type 8
  K_BLOCK = 16,   // types 6 and 9
  K_NIL = 32,     // type 0
  K_ANY = 63      // not known before evaluation
};

// The kind of a value of the given type code, K_NIL for none or unknown.
uint8_t kindOfType(uint32_t type);
// "character", "numeric", "date", "logical", "block", "undefined"
const char* kindName(uint8_t kind);
// The kinds of a mask: "character", "character or numeric", "numeric, date or logical"
std::string kindList(uint8_t mask);

/* 2. Node operations. */
enum class Op : uint8_t {
  Const,       // the value is in val from compile time on
  Field,       // field `field` of the work area evaluated in
  AliasField,  // a field of another work area: aliasRef names it
  Call,        // function fn applied to the kids
  Iif,         // kid 0 chooses kid 1 or kid 2; only the chosen one is evaluated
  Variable,    // the program's memory variable Program::names[field]
  UserCall,    // the program's function Program::names[field] applied to the kids
  Neg, Plus, Not,
  Add, Sub, Mul, Div, Mod, Pow,
  Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains,
  And, Or
};

struct Ctx;
struct Node;

/* 3. A function of the library. */
using FnImpl = const Item* (*)(Ctx& c, Node& n, const Item* const* args);

constexpr int kMaxArgs = 4;  // no function takes more

struct Function {
  const char* name;          // upper case, as written in expressions
  uint8_t minArgs;           // fewest arguments
  uint8_t maxArgs;           // most arguments, at most kMaxArgs
  uint8_t args[kMaxArgs];    // Kind bits each argument accepts
  uint8_t result;            // Kind of the value; 0 = that of the first argument
  uint8_t effects;           // 1: calling it locks, unlocks or changes something
  FnImpl impl;               // computes the value
};

/* 4. Nodes and the program. */
struct Node {
  Op op = Op::Const;            // what the node computes
  uint8_t kind = K_ANY;         // static kind of its value
  uint8_t kidCount = 0;         // used entries of kid
  int32_t kid[kMaxArgs] = {-1, -1, -1, -1};  // operand nodes, indices into Program::nodes
  uint32_t column = 0;          // 1-based column of the operator or name, for messages
  uint32_t start = 0;           // 1-based column where the node's text starts
  uint32_t depth = 1;           // height of the subtree, bounded by kMaxDepth
  uint32_t field = 0;           // Field: 1-based field number; Variable, UserCall: index into Program::names
  int32_t aliasRef = -1;        // AliasField: index into Program::aliases
  const Function* fn = nullptr; // Call: the function
  Item val{};                   // the node's value; owned (released with the program)
};

// A field of another work area, found again by its alias at evaluation,
// since areas open and close between evaluations.
struct AliasRef {
  std::string alias;              // as written, upper case
  std::string field;              // as written, upper case
  const WorkArea* area = nullptr; // area the cached field number belongs to
  const FieldInfo* fields = nullptr; // that area's field array then (a reopen changes it)
  uint32_t fieldNo = 0;           // field number in area; 0 = not resolved
};

struct Program {
  std::string text;               // the whole text compiled, for messages
  std::string source;             // what this block is: text, or the block literal inside it
  std::vector<Node> nodes;        // the tree; kids come before their parents
  std::vector<AliasRef> aliases;  // AliasField references
  int32_t root = -1;              // node giving the block's value
  const Function* effect = nullptr; // first function called that has effects, blocks inside included
  std::vector<std::string> names; // names of the program's variables and functions used (names.h)
  std::string userEffect;         // first function of the program called, blocks inside included; "" = none
  std::string scratch;            // room to build a string before it is stored
  std::string side;               // a second room, for functions that need two texts
  bool busy = false;              // being evaluated: a block cannot run within itself
  const CaseMaps* cases = nullptr; // case of letters in the code page of the texts it works on

  ~Program();                     // releases every node's value
};

/* 5. The payload of a type 6 Item: the head the values service counts
** references through, and the program.  It must stay a standard-layout
** struct so that the HostBlock the values service sees is the block itself;
** hence a plain pointer to the program, which destroy (the last release)
** deletes with the block. */
struct CompiledBlock {
  HostBlock head;    // first, so that the payload starts with it
  Program* program;  // the compiled expression, owned
};

// A new block with one reference, owning program.
CompiledBlock* newBlock(std::unique_ptr<Program> program);
// The program of a type 6 Item made here, or nullptr.
Program* programOf(const Item* block);

}  // namespace zx::rt::expr

#endif
