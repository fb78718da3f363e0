/*
** Evaluations per second of compiled key expressions over one record of a
** small work area whose ReadField decodes the record buffer as a table
** driver does (text for C, the digits for N, YYYYMMDD for D).  Each
** evaluation goes through the work area's EvaluateBlock slot and leaves the
** value in the result record, as index maintenance evaluates a tag's key.
**
** Layout: the work area, the benchmarks.
*/
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/expr.h"

namespace {

/* The work area: NAME C(20), BORN D, AMOUNT N(12,2). */

struct BenchArea {
  WorkArea area{};                         // what the language sees
  RddMethod methods[RDD_METHOD_COUNT]{};   // FieldIndex, ReadField, ReportError, the entries
  FieldInfo fields[3]{};                   // NAME, BORN, AMOUNT
  uint8_t record[1 + 20 + 8 + 12]{};       // the delete flag and the three fields

  static int32_t fieldIndex(WorkArea* lpa, const char* name, uint32_t* field) {
    *field = 0;
    for (uint32_t i = 0; i < lpa->fieldCount; i++) {
      if (std::strcmp(lpa->fields[i].name, name) == 0) *field = i + 1;
    }
    return 0;
  }

  static int32_t readField(WorkArea* lpa, uint32_t field, Item* out) {
    const HostServices* hs = HostServicesGet();
    const FieldInfo& f = lpa->fields[field - 1];
    const char* raw = reinterpret_cast<const char*>(lpa->recordBuffer + f.offset);
    switch (f.dbfType) {
      case 'C': hs->putString(out, raw, f.length); return 0;
      case 'N': {
        char text[32];
        std::memcpy(text, raw, f.length);
        text[f.length] = 0;
        hs->putNumber(out, std::strtod(text, nullptr), static_cast<int32_t>(f.length),
                      static_cast<int32_t>(f.decimals));
        return 0;
      }
      default: {
        int v[8];
        for (int i = 0; i < 8; i++) v[i] = raw[i] - '0';
        hs->putDate(out, hs->julianFromDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3],
                                            v[4] * 10 + v[5], v[6] * 10 + v[7]));
        return 0;
      }
    }
  }

  static int32_t reportError(WorkArea*, ErrorInfo* e, uint32_t) {
    std::fprintf(stderr, "%s\n", e->description ? e->description : "error");
    return -1;
  }

  BenchArea() {
    const struct {
      const char* name;   // field name
      char type;          // C, D or N
      uint32_t length;    // bytes in the record
      uint32_t decimals;  // N only
    } defs[] = {
        {"NAME", 'C', 20, 0}, {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 12, 2}};
    uint32_t offset = 1;
    for (int i = 0; i < 3; i++) {
      std::strcpy(fields[i].name, defs[i].name);
      fields[i].dbfType = defs[i].type;
      fields[i].length = defs[i].length;
      fields[i].decimals = defs[i].decimals;
      fields[i].type = defs[i].type == 'C' ? FIELD_TYPE_CHARACTER
                       : defs[i].type == 'N' ? FIELD_TYPE_NUMERIC : FIELD_TYPE_DATE;
      fields[i].offset = offset;
      offset += defs[i].length;
    }
    std::memcpy(record, " Johnson-Smith       19850704     12345.67", sizeof record);
    methods[SLOT_FieldIndex] = RDD_ENTRY(fieldIndex);
    methods[SLOT_ReadField] = RDD_ENTRY(readField);
    methods[SLOT_ReportError] = RDD_ENTRY(reportError);
    methods[SLOT_CompileText] = RDD_ENTRY(rtCompileText);
    methods[SLOT_EvaluateBlock] = RDD_ENTRY(rtEvaluateBlock);
    area.areaIndex = 1;
    area.methods = methods;
    area.fieldCount = 3;
    area.fields = fields;
    area.recordLength = sizeof record;
    area.recordBuffer = record;
  }

  ~BenchArea() {
    HostServicesGet()->releaseValue(&area.compiled);
    HostServicesGet()->releaseValue(&area.result.value);
  }
};

/* The benchmarks. */

void evaluateKey(benchmark::State& state, const char* text) {
  BenchArea a;
  WorkArea* lpa = &a.area;
  if (SELF_CompileText(lpa, text) != 0) {
    state.SkipWithError("compile failed");
    return;
  }
  Item block = lpa->compiled;
  HostServicesGet()->holdValue(&block);
  for (auto _ : state) {
    int32_t status = SELF_EvaluateBlock(lpa, &block);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(lpa->result.value.v.p);
  }
  state.SetItemsProcessed(state.iterations());
  HostServicesGet()->releaseValue(&block);
}

void BM_UpperNameDtosBorn(benchmark::State& state) { evaluateKey(state, "UPPER(NAME)+DTOS(BORN)"); }
void BM_StrAmount(benchmark::State& state) { evaluateKey(state, "STR(AMOUNT,12,2)"); }
void BM_Condition(benchmark::State& state) {
  evaluateKey(state, "AMOUNT > 1000 .AND. 'SMITH' $ UPPER(NAME)");
}

void BM_Compile(benchmark::State& state) {
  BenchArea a;
  for (auto _ : state) {
    int32_t status = SELF_CompileText(&a.area, "UPPER(NAME)+DTOS(BORN)");
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UpperNameDtosBorn);
BENCHMARK(BM_StrAmount);
BENCHMARK(BM_Condition);
BENCHMARK(BM_Compile);

}  // namespace

BENCHMARK_MAIN();
