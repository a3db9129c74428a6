// Fixed-decimal text of a 64-bit float: the exact binary value rounded to
// the nearest step, an exact half to the even digit (as printf and Python's
// format do), so 0.05 gives "0.1" (its binary value lies above 0.05) and
// 1.25 gives "1.2".
//
//   fixed_decimal(1023.99, 1)  // "1024.0"
#pragma once

#include <string>

namespace qv::ui::widgets {

// `decimals` from 0 to 17. Non-finite values give "NaN", "inf" or "-inf".
std::string fixed_decimal(double value, int decimals);

}  // namespace qv::ui::widgets
