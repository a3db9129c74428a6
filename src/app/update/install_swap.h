// Puts a verified release archive in place of the running install tree:
//
//   auto done = install_release(archive, tree);   // tree: install_tree_of(program)
//   if (done) relaunch(tree / "bin/quorvelle", restart_log);
//
// The archive is unpacked into <tree>.new (stale .new and .old go first),
// must hold an executable bin/quorvelle, and is then swapped in: the tree
// becomes <tree>.old, <tree>.new becomes the tree, .old is removed. A
// failed second rename puts the old tree back. Blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace qv::app::update {

// rename(2) as the swap calls it; 0 or an errno value.
using RenameFn =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

std::expected<void, std::string> install_release(const std::filesystem::path& archive,
                                                 const std::filesystem::path& tree,
                                                 const RenameFn& rename = rename_path);

// Old out, new in, old removed; errors "swap out old install: ..." and
// "swap in new install: ..." (with the failed restore's error too, leaving
// .old in place, when even that fails).
std::expected<void, std::string> swap_trees(const std::filesystem::path& tree,
                                            const RenameFn& rename = rename_path);

// Replaces this process with `program`, no shell between: the log is
// flushed, every descriptor above 2 is marked close-on-exec, and the
// program starts with only its own path as argument. Returns only when
// execv failed: its error text, after `restart_log` has run.
std::string relaunch(const std::filesystem::path& program,
                     const std::function<void()>& restart_log);

}  // namespace qv::app::update
