/*
 * Converts an equalizer to its XML element and back. Writing emits one band element after another,
 * and reading runs a record reader for each band inside the reader of the whole element. The first
 * error ends the read, so a caller gets either the complete equalizer or the error.
 */
#include "project/eq_element.h"

#include "model/text_forms.h"
#include "project/number_text.h"
#include "project/xml_reader.h"

namespace qv::project {

void write_eq(XmlWriter& w, const model::Equalizer& eq) {
  if (eq.bands.empty()) return;
  w.start("eq");
  w.attribute("enabled", model::format_bool(eq.enabled));
  w.open();
  for (const model::Band& band : eq.bands) {
    w.start("band");
    w.attribute("type", model::to_text(band.kind));
    w.attribute("freq", format_float(band.freq));
    w.attribute("gain", format_float(band.gain));
    w.attribute("q", format_float(band.q));
    w.attribute("enabled", model::format_bool(band.enabled));
    w.attribute("cut", model::to_text(band.cut));
    w.attribute("slope", std::to_string(band.slope));
    w.empty();
  }
  w.end("eq");
}

std::expected<model::Equalizer, LoadError> read_eq(pugi::xml_node node) {
  model::Equalizer eq;
  if (!node) return eq;
  RecordReader r(node, "Equalizer");
  eq.enabled = r.boolean("enabled", Need::optional, true);
  for (pugi::xml_node band_node : r.run("band")) {
    // Text inside a band is skipped like its children.
    RecordReader b(band_node, "Band", PlainText::skipped);
    model::Band band;
    // The number returned indexes the name table, so the table's order has to match the enum's
    // values.
    band.kind =
        static_cast<model::BandKind>(b.variant("type", model::kBandKindNames, Need::optional, 0));
    band.freq = b.f32("freq", Need::optional, 1000.0f);
    band.gain = b.f32("gain", Need::optional, 0.0f);
    band.q = b.f32("q", Need::optional, 1.0f);
    band.enabled = b.boolean("enabled", Need::optional, true);
    band.cut =
        static_cast<model::CutType>(b.variant("cut", model::kCutTypeNames, Need::optional, 0));
    // The limit of 255 makes the value fit the uint8_t; 12 is the default.
    band.slope = static_cast<std::uint8_t>(b.unsigned_number("slope", Need::optional, 255, 12));
    // The getters return plain values, so a bad attribute surfaces here, before the band is kept.
    if (auto error = b.finish()) return std::unexpected(*error);
    eq.bands.push_back(band);
  }
  if (auto error = r.finish()) return std::unexpected(*error);
  return eq;
}

}  // namespace qv::project
