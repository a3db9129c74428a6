/*
 * Picks the release service's address at run time, letting the environment override the one built
 * in.
 */
#include "app/update/server_url.h"

#include <cstdlib>

#include "platform/utf8.h"

namespace qv::app::update {

std::string server_url() {
  const char* value = std::getenv("QUORVELLE_SERVER_URL");
  if (value != nullptr && platform::is_valid_utf8(value)) return value;
  return std::string(kBuiltInServerUrl);
}

}  // namespace qv::app::update
