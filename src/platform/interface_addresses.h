// The machine's IPv4 addresses for display: every address of a
// non-loopback interface, dotted decimal, in the order the system lists
// them, joined with ", ".
//
//   std::string text = ipv4_address_list();   // "192.0.2.10, 10.0.0.5"
//
// Blocks briefly (getifaddrs); run it off the UI thread. A listing that
// fails gives the empty text.
#pragma once

#include <string>

namespace qv::platform {

std::string ipv4_address_list();

}  // namespace qv::platform
