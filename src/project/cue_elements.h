// The cues element of the project file: cue, its tracks (audio, control and
// go) with their tag conditions, envelopes, markers, EQ and analysis results.
//
// Optional attributes are left out when they hold nothing (zero crossfades,
// empty timecode sources, a control track without a command); everything
// else is always written, so a file written twice is identical.
#pragma once

#include <cstdint>
#include <expected>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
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

// A control track whose command texts read as another command than they
// name: an unknown family or command type, or a family the writer names
// otherwise ("Osc" and "ChamSys" are saved as "Resolume"). The show still
// opens; the next save writes the command as read.
struct CommandReading {
  std::string cue;  // the names and id say where it is
  std::string track;
  std::string track_id;
  std::string family;   // cmd_family as the file has it
  std::string type;     // cmd_type as the file has it
  std::string read_as;  // "no command", "an empty GrandMa command", "a Resolume command"
};

// The cues element to the cue list; the first error fails the whole read.
// Control commands read as another are added to `readings`.
std::expected<std::vector<model::Cue>, LoadError> read_cues(pugi::xml_node cues,
                                                            std::vector<CommandReading>& readings);

// One warning "control command read as another" per reading, with the
// fields "cue", "track", "track_id", "cmd_family", "cmd_type" and "read_as".
void log_command_readings(std::span<const CommandReading> readings);

// A checksum text, leniently: blanks around it, one leading "+", leading
// zeros and either letter case are fine. Anything else (a sign, other
// characters, the empty text, more than 32 bits) reads as 0, no checksum,
// so the file is analysed again rather than the show refused.
std::uint32_t parse_checksum(std::string_view text);

}  // namespace qv::project
