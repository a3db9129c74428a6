/*
 * Picks a request's handler in two steps: the target is cut down to its path, which is then
 * compared whole and case-sensitively with the fixed paths, and whatever matches none goes to the
 * web files.
 */
#include "remote/routes.h"

namespace qv::remote {

std::string_view request_path(std::string_view target) {
  if (const auto scheme = target.find("://");
      !target.starts_with('/') && scheme != std::string_view::npos) {
    const std::string_view after = target.substr(scheme + 3);
    const auto path_start = after.find_first_of("/?#");
    if (path_start == std::string_view::npos || after[path_start] != '/') return "/";
    target = after.substr(path_start);
  }
  return target.substr(0, target.find_first_of("?#"));
}

Route route_for(std::string_view path) {
  if (path == "/api/state") return Route::state;
  if (path == "/api/events") return Route::events;
  if (path == "/api/action") return Route::action;
  if (path == "/manifest.json") return Route::manifest;
  if (path == "/icon.png") return Route::icon;
  return Route::web;
}

std::string_view allowed_methods(Route route) {
  switch (route) {
    case Route::action:
      return "POST";
    case Route::web:
      return "";
    default:
      return "GET, HEAD";
  }
}

}  // namespace qv::remote
