// The eq element of outputs and audio tracks in the project file.
//
//   <eq enabled="True">
//     <band type="Peak" freq="1000" gain="-3.5" q="0.707" enabled="True" cut="Butterworth"
//     slope="12"/>
//   </eq>
//
// An EQ without bands is not written at all, and an element without an eq
// child reads as an enabled EQ without bands, so an empty disabled EQ comes
// back enabled (it filters nothing either way).
#pragma once

#include <expected>
#include <pugixml.hpp>

#include "model/equalizer.h"
#include "project/project_error.h"
#include "project/xml_writer.h"

namespace qv::project {

// Writes nothing for an EQ without bands.
void write_eq(XmlWriter& writer, const model::Equalizer& eq);

// Reads an eq element; an empty node gives the default EQ.
std::expected<model::Equalizer, LoadError> read_eq(pugi::xml_node eq);

}  // namespace qv::project
