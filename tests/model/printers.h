// Readable test output for model values: failure messages and the names
// ctest lists for table cases.
#pragma once

#include <ostream>

#include "model/duration.h"
#include "model/text_forms.h"

namespace qv::model {

inline void PrintTo(const Duration& d, std::ostream* os) {
  *os << d.seconds() << "s+" << d.subsec_nanos() << "ns";
}

inline void PrintTo(const TextFormFailure& f, std::ostream* os) {
  *os << user_text(f);
}

}  // namespace qv::model
