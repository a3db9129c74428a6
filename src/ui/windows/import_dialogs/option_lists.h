// The choices the batch edit, import and multitrack forms offer, built from
// the project on every render in its stored order: cue checklist entries,
// the forms' output and control device options, the multitrack dialog's
// file labels and the list it hands on.
//
//   dropdown({.options = batch_output_options(project), .value = form.output.value_or("")});
//   auto entries = multitrack_entries(files, choices);   // stops at the shorter list
//
// Pure functions; labels are plain text, shown as text nodes.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/cue.h"
#include "model/project.h"
#include "state/cues_from_files.h"
#include "ui/widgets/dropdown.h"

namespace qv::ui::windows {

// A checklist entry: (cue id, label).
using CueEntry = std::pair<std::string, std::string>;
// A multitrack row's output: (output id, output name).
using OutputChoice = std::pair<std::string, std::string>;

// "12 Intro": the number in decimal, one space, the name as stored.
std::string cue_label(const model::Cue& cue);
// Every cue of the project, in list order.
std::vector<CueEntry> cue_entries(const model::Project& project);

// "Don't change" (empty value), then every output.
std::vector<widgets::DropdownOption> batch_output_options(const model::Project& project);
// Every output, then "Import as new output".
std::vector<widgets::DropdownOption> import_output_options(const model::Project& project);
// Every control device, then "Import as new device".
std::vector<widgets::DropdownOption> import_device_options(const model::Project& project);
// Every output, nothing more.
std::vector<widgets::DropdownOption> multitrack_output_options(const model::Project& project);

// The multitrack dialog's first choice for every file: the project's
// default output when it exists, else the first output, else an empty pair.
OutputChoice default_multitrack_output(const model::Project& project);

// The file name without its last extension ("song.mp3" -> "song",
// ".hidden" -> ".hidden"); empty for "." and "..", an empty name, or a stem
// that is not UTF-8.
std::string file_stem_label(const std::filesystem::path& path);

// Each file with the choice at its position, up to the shorter list.
std::vector<state::MultitrackEntry> multitrack_entries(std::span<const std::filesystem::path> files,
                                                       std::span<const OutputChoice> choices);

}  // namespace qv::ui::windows
