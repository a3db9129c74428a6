// How the import window names the outputs and control devices of the source
// project, and the mapping it starts with: each one the source's cues use
// goes to the open project's first output (or device) of exactly the same
// name, byte for byte, or is imported as new.
//
//   auto outputs = prefill_output_mapping(source, open);
//   source_output_name(source, id);   // shown on the mapping row
//
// Pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model/project.h"

namespace qv::ui::windows {

using ImportMapping = std::map<std::string, std::string>;

// The source output's name; else the first non-empty name stored with an
// audio track on that output (cue order, then track order); else the id.
std::string source_output_name(const model::Project& source, std::string_view output_id);
// The source control device's name, else the id.
std::string source_device_name(const model::Project& source, std::string_view device_id);

// Every output id the source's cues use, to the open project's output of the
// same name or the import-as-new value.
ImportMapping prefill_output_mapping(const model::Project& source, const model::Project& open);
// The same for the control devices.
ImportMapping prefill_device_mapping(const model::Project& source, const model::Project& open);

// The mapping's target for `id`, the import-as-new value when it has none.
std::string mapped_target(const ImportMapping& mapping, std::string_view id);

}  // namespace qv::ui::windows
