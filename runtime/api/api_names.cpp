/*
** The program's names in expressions (setExpressionNames): the public
** ExpressionNames turned into the expression language's hooks
** (runtime/expr/names.h), with texts turned between the program's UTF-8
** and the bytes of the work area the expression is evaluated in.
*/
#include <exception>

#include "runtime/api/api_internal.h"
#include "runtime/expr/names.h"

namespace zx {

namespace api {
thread_local int scratchPage = 1252;
}

namespace {

// A work area with a table holds its texts as areaText says; with none,
// the expression was compiled in the code page evaluate() chose.
std::string toUtf8In(const WorkArea* lpa, std::string_view bytes) {
  if (lpa && lpa->tableName) return api::fromArea(lpa, bytes);
  return rt::toUtf8(api::scratchPage, bytes);
}

bool toItemIn(WorkArea* lpa, const Value& value, Item* item, const std::string& what, std::string* error) {
  if (!value.isString()) {
    api::toItem(value, item);
    return true;
  }
  api::AreaText t = api::areaText(lpa);
  int page = lpa && lpa->tableName ? t.page : api::scratchPage;
  std::string bytes;
  rt::TextFault fault;
  if (!rt::fromUtf8(page, value.string(), &bytes, &fault)) {
    *error = what + ": " + api::textFault(page, value.string(), fault);
    return false;
  }
  if (lpa && lpa->tableName && t.converted)
    api::hs()->textFromTable(bytes.data(), bytes.data(), bytes.size(), t.language);
  api::toItem(Value(bytes), item);
  return true;
}

}  // namespace

void setExpressionNames(const ExpressionNames& given) {
  const api::Guard guard;
  if (!given.variable && !given.hasFunction && !given.call) {
    rt::expr::setNames(nullptr);
    return;
  }
  auto names = std::make_shared<rt::expr::Names>();
  if (given.variable) {
    auto variable = given.variable;
    names->isVariable = [variable](const std::string& name) { return variable(name).has_value(); };
    names->variable = [variable](WorkArea* lpa, const std::string& name, Item* value, std::string* error) {
      std::optional<Value> v = variable(name);
      if (!v) {
        *error = "there is no memory variable " + name + " any more";
        return false;
      }
      return toItemIn(lpa, *v, value, "memory variable " + name, error);
    };
  }
  if (given.hasFunction && given.call) {
    names->isFunction = given.hasFunction;
    auto call = given.call;
    names->call = [call](WorkArea* lpa, const std::string& name, const Item* const* args, int count, Item* result,
                         std::string* error) {
      std::vector<Value> values;
      for (int i = 0; i < count; i++) {
        Value v = api::fromItem(*args[i]);
        values.push_back(v.isString() ? Value(toUtf8In(lpa, v.string())) : v);
      }
      Value got;
      try {
        got = call(name, values);
      } catch (const std::exception& e) {
        *error = e.what();
        return false;
      } catch (...) {
        *error = name + "() failed";
        return false;
      }
      return toItemIn(lpa, got, result, "the value of " + name + "()", error);
    };
  }
  rt::expr::setNames(std::move(names));
}

}  // namespace zx
