/*
 * Builds the title text from the path's stem and the active tags, sorting copies of the names so
 * the project's own tag order stays untouched.
 */
#include "ui/windows/main/window_title.h"

#include <algorithm>
#include <vector>

#include "platform/utf8.h"

namespace qv::ui::windows {

std::string main_window_title(const model::Project& project, const std::filesystem::path& path) {
  std::string name = path.stem().string();
  if (name.empty() || !platform::is_valid_utf8(name)) name = "Unsaved";
  std::vector<std::string> active;
  for (const auto& tag : project.tags) {
    if (tag.active) active.push_back(tag.name);
  }
  std::sort(active.begin(), active.end());
  std::string title = "Quorvelle - " + name;
  std::string tags;
  for (const auto& t : active) {
    // Looks at the text so far, not the position: sorted names "" and "Band" give "Band" without a
    // leading comma.
    if (!tags.empty()) tags += ", ";
    tags += t;
  }
  if (!tags.empty()) title += " - " + tags;
  return title;
}

}  // namespace qv::ui::windows
