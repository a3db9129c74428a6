// Record identifiers: fresh random UUIDs (version 4) in hyphenated lower
// case, 36 characters. Identifiers are compared byte for byte; the empty
// text refers to nothing.
#pragma once

#include <string>

namespace qv::model {

std::string new_id();

}  // namespace qv::model
