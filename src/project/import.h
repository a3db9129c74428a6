// Copies picked cues of another project into the open one. Nothing the
// source refers to means anything here, so every reference is rewritten:
// outputs and control devices are mapped onto existing ones or copied in
// under new ids, cues and tracks get new ids, go tracks follow the copies of
// their targets, and relative audio paths become absolute against the
// source file's folder.
//
//   auto used = referenced_output_ids(source, picks);   // choices to offer
//   ImportRequest request{.source = source, .source_path = path, .picks = picks};
//   auto relinks = import_cues(open, request, active_group, insert_at);
//
// The caller sends one relink per imported audio track afterwards, so the
// files are checked and analysed again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "model/project.h"

namespace qv::project {

// The mapping value the import window offers for "copy this one in".
inline constexpr const char* kImportAsNew = "__import_new__";
inline constexpr const char* kImportedOutputName = "Imported Output";
inline constexpr const char* kImportedDeviceName = "Imported Device";

// The distinct non-empty output ids the audio tracks of the picked cues use,
// in order of first use. Picks beyond the cue list are ignored.
std::vector<std::string> referenced_output_ids(const model::Project& project,
                                               std::span<const std::size_t> picks);
// The same for the control devices of the control tracks.
std::vector<std::string> referenced_control_device_ids(const model::Project& project,
                                                       std::span<const std::size_t> picks);

struct ImportRequest {
  const model::Project& source;
  std::filesystem::path source_path;
  std::vector<std::size_t> picks = {};  // source cue indices, each at most once
  // Source id to an id in the open project; a value naming nothing there
  // (kImportAsNew among them) copies the source item in.
  std::map<std::string, std::string> output_mapping = {};
  std::map<std::string, std::string> device_mapping = {};
};

// One imported audio track whose file must be linked and analysed again.
struct ImportedAudio {
  std::string cue_id;
  std::string track_id;
  std::string path;

  friend bool operator==(const ImportedAudio&, const ImportedAudio&) = default;
};

// Inserts the picked cues, in ascending source order, at `insert_at` in the
// `active_group`, numbered after the open project's highest number. Returns
// the relinks in track order.
std::vector<ImportedAudio> import_cues(model::Project& open, const ImportRequest& request,
                                       const std::string& active_group, std::size_t insert_at);

}  // namespace qv::project
