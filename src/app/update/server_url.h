// Where the release service lives: QUORVELLE_SERVER_URL when it is set and
// valid UTF-8, taken as it stands (a trailing slash stays, so paths get
// "//api"); otherwise the address this build was made with, which is empty
// in a build that takes its updates elsewhere. Read anew on every call, so
// every request sees the current environment.
//
//   auto url = server_url() + "/api/update/latest?platform=linux";
#pragma once

#include <string>
#include <string_view>

#include "app/update/release_key.h"

namespace qv::app::update {

inline constexpr std::string_view kBuiltInServerUrl = kReleaseServerUrl;
// The platform word the service knows this build by.
inline constexpr std::string_view kPlatform = "linux";

std::string server_url();

}  // namespace qv::app::update
