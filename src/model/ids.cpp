/*
 * Makes ids from random UUIDs drawn by libuuid, leaving out the terminating NUL.
 */
#include "model/ids.h"

#include <uuid/uuid.h>

namespace qv::model {

std::string new_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace qv::model
