/*
 * Words the failure of the remote server's port, once for the log and once for the user.
 */
#include "state/comms_message.h"

namespace qv::state::comms {

std::string server_down_line(const RemoteServerDown& down) {
  return "remote server disabled: port " + std::to_string(down.port) + " unavailable (" +
         down.reason + ")";
}

std::string server_down_notice(const RemoteServerDown& down) {
  std::string text = server_down_line(down);
  // A refused port 80 gets the hint; a refused port 8080, or a port 80 already in use, does not.
  if (down.refused && down.port < 1024) {
    text +=
        ". Ports below 1024 need extra rights; choose a Server Port above 1023 in Settings → "
        "General.";
  }
  return text;
}

}  // namespace qv::state::comms
