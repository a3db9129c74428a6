// Which handler takes a request, by the path of its target alone (the query
// is ignored).
//
//   route_for(request_path("/api/state?x=1"))  // Route::state
//   route_for("/api/nope")                    // Route::web: the web files' fallback
//
// Any thread; pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::remote {

enum class Route : std::uint8_t { state, events, action, manifest, icon, web };

// The path of an origin-form ("/a?q") or absolute-form ("http://h:1/a?q")
// request target, without the query, taken as it arrives (no
// percent-decoding); "/" when an absolute-form target has an empty path.
std::string_view request_path(std::string_view target);

Route route_for(std::string_view path);

// The "Allow" header of a listed route: "GET, HEAD" or "POST"; empty for the
// web files, which take any method.
std::string_view allowed_methods(Route route);

}  // namespace qv::remote
