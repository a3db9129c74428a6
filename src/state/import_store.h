// Cues from another project into the open one, through the store: the
// window loads the source, offers the mappings, then imports once.
//
//   auto source = load_import_source(*store, path);   // none: the user was told why
//   import_cues(*store, {.source = source->project, .source_path = path, .picks = picks,
//                        .output_mapping = outputs, .device_mapping = devices});
//
// UI thread only.
#pragma once

#include <filesystem>
#include <optional>

#include "project/import.h"
#include "project/project_file.h"
#include "state/global_store.h"

namespace qv::state {

// Reads the source project; a file that cannot be read leaves the open
// project alone and gives an error notification with the reason.
std::optional<project::LoadedProject> load_import_source(GlobalStore& store,
                                                         const std::filesystem::path& path);

// Clears the multi-selection (the single selection stays), inserts the
// picked cues after the active group's last cue, and queues one relink per
// imported audio track on the engine-message channel, so each file is
// linked and analysed without the import loudness and trim settings.
void import_cues(GlobalStore& store, const project::ImportRequest& request);

}  // namespace qv::state
