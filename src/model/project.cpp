/*
 * Numbers cues from a counter kept in the project; once it reaches 4294967295, further calls
 * repeat that number.
 */
#include "model/project.h"

#include <limits>

namespace qv::model {

std::uint32_t get_new_cue_number(Project& project) {
  if (project.highest_cue_number < std::numeric_limits<std::uint32_t>::max()) {
    ++project.highest_cue_number;
  }
  return project.highest_cue_number;
}

}  // namespace qv::model
