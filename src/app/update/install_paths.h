// Where the running program is installed. An install tree is a folder
// holding bin/quorvelle (and share/…); updates swap whole trees beside it:
//
//   auto tree = install_tree_of(*running_program());   // /opt/quorvelle
//   staging_tree(*tree)                                // /opt/quorvelle.new
//   if (is_packaged_install(program, writable_folder)) ...  // package manager's
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace qv::app::update {

// /proc/self/exe, resolved.
std::expected<std::filesystem::path, std::string> running_program();

// The folder whose bin/quorvelle is `program`; otherwise the error
// "running program is not inside an install folder".
std::expected<std::filesystem::path, std::string> install_tree_of(
    const std::filesystem::path& program);

std::filesystem::path staging_tree(const std::filesystem::path& tree);  // <tree>.new
std::filesystem::path backup_tree(const std::filesystem::path& tree);   // <tree>.old

// Owned by a package manager: the program lies under /usr, or the folder
// that would hold the new tree beside the old one is not writable.
bool is_packaged_install(const std::filesystem::path& program,
                         const std::function<bool(const std::filesystem::path&)>& writable);

// access(2) W_OK on the folder.
bool writable_folder(const std::filesystem::path& folder);

}  // namespace qv::app::update
