/*
 * Works out from the program's path which folder tree an update would replace, what its sibling
 * trees are called, and whether replacing it is left to a package manager. Apart from
 * running_program and writable_folder, the functions work on the path text without touching the
 * disk.
 */
#include "app/update/install_paths.h"

#include <unistd.h>

#include <system_error>

namespace qv::app::update {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> running_program() {
  std::error_code ec;
  auto path = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::expected<fs::path, std::string> install_tree_of(const fs::path& program) {
  const fs::path bin = program.parent_path();
  // A program at /bin/quorvelle is refused too, since its tree would be the root folder.
  if (program.filename() != "quorvelle" || bin.filename() != "bin" || !bin.has_parent_path() ||
      bin.parent_path() == bin.root_path() || bin.parent_path().empty()) {
    return std::unexpected(std::string("running program is not inside an install folder"));
  }
  return bin.parent_path();
}

fs::path staging_tree(const fs::path& tree) {
  // The suffix goes onto the folder's own name, which keeps the new tree in the same parent, where
  // a rename can move it into place.
  return fs::path(tree.string() + ".new");
}

fs::path backup_tree(const fs::path& tree) {
  return fs::path(tree.string() + ".old");
}

bool is_packaged_install(const fs::path& program,
                         const std::function<bool(const fs::path&)>& writable) {
  // Normalizing first makes /opt/../usr/bin/quorvelle count as /usr. The first part of an absolute
  // path is the root, so the second one is compared.
  const fs::path normal = program.lexically_normal();
  auto part = normal.begin();
  if (normal.is_absolute() && part != normal.end() && ++part != normal.end() && *part == "usr") {
    return true;
  }
  // The tree's parent receives the new tree and the old one's backup.
  const fs::path tree = normal.parent_path().parent_path();
  // For /opt/quorvelle/bin/quorvelle this asks about /opt.
  return !writable(tree.parent_path());
}

bool writable_folder(const fs::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace qv::app::update
