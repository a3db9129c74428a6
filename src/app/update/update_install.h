// What "Update" runs: download, verify, install, restart.
//
//   auto failed = co_await download_and_install(pool, info, options);
//   // back only on failure: "update checksum mismatch", ...
//
// Everything runs on `pool`. The running program must sit at
// <tree>/bin/quorvelle; the verified archive replaces <tree>, the download
// folder is removed, and the new program takes this process's place.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/update/install_swap.h"
#include "app/update/release_download.h"
#include "app/update/update_info.h"
#include "runtime/asio.h"
#include "runtime/blocking_pool.h"

namespace qv::app::update {

struct InstallOptions {
  DownloadOptions download;
  std::function<std::expected<std::filesystem::path, std::string>()> program = running_program_path;
  std::function<void()> restart_log;  // after a failed restart
  RenameFn rename = rename_path;

  static std::expected<std::filesystem::path, std::string> running_program_path();
};

// Blocking. Comes back only with an error.
std::expected<void, std::string> download_and_install_now(const UpdateInfo& info,
                                                          const InstallOptions& options);

runtime::Task<std::expected<void, std::string>> download_and_install(runtime::BlockingPool& pool,
                                                                     UpdateInfo info,
                                                                     InstallOptions options);

}  // namespace qv::app::update
