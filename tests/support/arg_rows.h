#pragma once

// Rows of page-command arguments for the readers' parameterised tests: the arguments as a page sends them and
// whether the reader takes them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace varnel::testing_rows {

struct ArgRow {
  const char* name;
  const char* args;  // the argument object as the page sends it
  bool accepted;
};

inline void PrintTo(const ArgRow& row, std::ostream* os) { *os << row.name; }

inline std::string row_name(const testing::TestParamInfo<ArgRow>& row) { return row.param.name; }

}  // namespace varnel::testing_rows
