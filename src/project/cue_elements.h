// The cues element of the project file: cue, its tracks (audio, control and
// go) with their tag conditions, envelopes, markers, EQ and analysis results.
//
// Optional attributes are left out when they hold nothing (zero crossfades,
// empty timecode sources, a control track without a command); everything
// else is always written, so a file written twice is identical.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <vector>

#include "model/cue.h"
#include "model/output.h"
#include "project/project_error.h"
#include "project/xml_writer.h"

namespace qv::project {

// The cues element with one cue element per cue. `outputs` gives audio
// tracks the present name of their output.
void write_cues(XmlWriter& writer, std::span<const model::Cue> cues,
                std::span<const model::Output> outputs);

// A track's tag-condition list; nothing for an empty list.
void write_track_tags(XmlWriter& writer, std::span<const model::TrackTag> tags);

// The cues element to the cue list; the first error fails the whole read.
std::expected<std::vector<model::Cue>, LoadError> read_cues(pugi::xml_node cues);

// A checksum text, leniently: blanks around it, one leading "+", leading
// zeros and either letter case are fine. Anything else, the empty text
// included, is no checksum: the load fails as for any number that does not
// read.
std::optional<std::uint32_t> parse_checksum(std::string_view text);

}  // namespace qv::project
