/*
 * Builds the lists and labels that the cue dialogs show, straight from a project or from file
 * paths. The option builders keep the project's order and pair each id with its name, and the
 * import variants add an import-as-new entry at the end. The multitrack helpers choose a starting
 * output and join files with the chosen outputs into the entries that the state functions take.
 */
#include "ui/windows/import_dialogs/option_lists.h"

#include <algorithm>

#include "platform/utf8.h"
#include "project/import.h"

namespace qv::ui::windows {

// Cue number 3 named "Intro" becomes "3 Intro".
std::string cue_label(const model::Cue& cue) {
  return std::to_string(cue.number) + " " + cue.name;
}

std::vector<CueEntry> cue_entries(const model::Project& project) {
  std::vector<CueEntry> entries;
  entries.reserve(project.cues.size());
  for (const auto& cue : project.cues) entries.emplace_back(cue.id, cue_label(cue));
  return entries;
}

std::vector<widgets::DropdownOption> batch_output_options(const model::Project& project) {
  std::vector<widgets::DropdownOption> options{{"", "Don't change"}};
  for (const auto& output : project.outputs) options.emplace_back(output.id, output.name);
  return options;
}

std::vector<widgets::DropdownOption> import_output_options(const model::Project& project) {
  // Starts from the plain output list, so a change to multitrack_output_options shows up here too.
  std::vector<widgets::DropdownOption> options = multitrack_output_options(project);
  options.emplace_back(project::kImportAsNew, "Import as new output");
  return options;
}

std::vector<widgets::DropdownOption> import_device_options(const model::Project& project) {
  std::vector<widgets::DropdownOption> options;
  for (const auto& device : project.control_devices) options.emplace_back(device.id, device.name);
  options.emplace_back(project::kImportAsNew, "Import as new device");
  return options;
}

std::vector<widgets::DropdownOption> multitrack_output_options(const model::Project& project) {
  std::vector<widgets::DropdownOption> options;
  for (const auto& output : project.outputs) options.emplace_back(output.id, output.name);
  return options;
}

// Falls back in two steps: the project's default output, then the first output when the default id
// matches none, then an empty choice when the project has no outputs.
OutputChoice default_multitrack_output(const model::Project& project) {
  const auto& outputs = project.outputs;
  auto it = std::find_if(outputs.begin(), outputs.end(), [&](const model::Output& o) {
    return o.id == project.settings.defaultoutput;
  });
  if (it == outputs.end()) it = outputs.begin();
  // The second check is needed because begin() equals end() in an empty list and must not be
  // dereferenced.
  if (it == outputs.end()) return {};
  return {it->id, it->name};
}

std::string file_stem_label(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // Paths that end in a separator or a dot name have no file to show and get an empty label.
  if (name.empty() || name == "." || name == "..") return {};
  // Only the last extension goes: "drums.left.wav" gives "drums.left". A stem that isn't valid
  // UTF-8 gives an empty label rather than broken text.
  std::string stem = path.stem().string();
  return platform::is_valid_utf8(stem) ? stem : std::string();
}

std::vector<state::MultitrackEntry> multitrack_entries(std::span<const std::filesystem::path> files,
                                                       std::span<const OutputChoice> choices) {
  std::vector<state::MultitrackEntry> entries;
  // Pairs by index and stops at the shorter list: three files with two choices give two entries,
  // and the third file is left out.
  const std::size_t count = std::min(files.size(), choices.size());
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back({files[i], choices[i].first, choices[i].second});
  }
  return entries;
}

}  // namespace qv::ui::windows
