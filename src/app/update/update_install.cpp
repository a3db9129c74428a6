/*
 * Carries an update from finding the install tree to starting the new program. The blocking
 * function takes the steps in order and stops at the first error; the coroutine runs that function
 * as a single job on the pool and hands its result back.
 */
#include "app/update/update_install.h"

#include <optional>
#include <utility>

#include "app/update/install_paths.h"

namespace qv::app::update {

std::expected<std::filesystem::path, std::string> InstallOptions::running_program_path() {
  return running_program();
}

std::expected<void, std::string> download_and_install_now(const UpdateInfo& info,
                                                          const InstallOptions& options) {
  auto program = options.program();
  if (!program) return std::unexpected(program.error());
  // The tree is worked out before the download, so a program in an unsuitable place fails without
  // fetching anything.
  auto tree = install_tree_of(*program);
  if (!tree) return std::unexpected(tree.error());
  {
    auto release = download_verified(info, options.download);
    if (!release) return std::unexpected(release.error());
    auto installed = install_release(release->archive(), *tree, options.rename);
    if (!installed) return installed;
  }  // the download folder goes before the new program starts
  // relaunch's result is returned as the error: by this point the new release is already in place
  // and only the restart has failed.
  return std::unexpected(relaunch(*tree / "bin" / "quorvelle", options.restart_log));
}

runtime::Task<std::expected<void, std::string>> download_and_install(runtime::BlockingPool& pool,
                                                                     UpdateInfo info,
                                                                     InstallOptions options) {
  // The job and its wait are named objects: g++ 12 destroys temporaries
  // inside a co_await expression twice.
  auto job = [info = std::move(info), options = std::move(options)] {
    return download_and_install_now(info, options);
  };
  auto running = pool.run(std::move(job));
  auto ran = co_await std::move(running);
  // There are two layers of result: the pool's own failure gets this fixed text, anything else is
  // the job's result passed through.
  if (!ran) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*ran);
}

}  // namespace qv::app::update
