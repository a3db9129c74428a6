/*
 * Turns project records and device lists into dropdown options, and the chosen texts back into
 * values. The readers do not report errors: a text they do not recognise becomes a fixed fallback.
 * Device and channel lists both go through host_devices, so they agree on which host a name means.
 * toggle_control is the one function here that changes its argument, rewriting a source and the
 * cues that refer to it together.
 */
#include "ui/windows/settings/timecode_choices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ranges>

namespace qv::ui::windows::settings {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // 'A' (65) becomes 'a' (97). Bytes outside A to Z pass unchanged, so accented letters have to
  // match byte for byte.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<widgets::DropdownOption> same_value_and_label(auto texts) {
  std::vector<widgets::DropdownOption> out;
  for (std::string_view text : texts) out.emplace_back(std::string(text), std::string(text));
  return out;
}

}  // namespace

model::TimecodeKind kind_from_text(std::string_view text) {
  return text == model::to_text(model::TimecodeKind::Input) ? model::TimecodeKind::Input
                                                            : model::TimecodeKind::Output;
}

model::FrameRate rate_from_text(std::string_view text) {
  // 25 fps is left out because it is the fallback: its own text and an unknown one both reach the
  // last return.
  for (auto rate :
       {model::FrameRate::Fps24, model::FrameRate::Fps2997Df, model::FrameRate::Fps30}) {
    if (text == model::to_text(rate)) return rate;
  }
  return model::FrameRate::Fps25;
}

std::uint16_t channel_from_text(std::string_view text) {
  // std::from_chars takes no plus sign, so one is removed first: "+7" gives 7, "++7" gives 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint16_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  // Parsing has to use up the whole text: "12x" stops early and gives 0. "65536" overflows 16 bits
  // and "-1" is no unsigned number, so both give 0 as well.
  return error == std::errc{} && end == last && !text.empty() ? value : 0;
}

std::vector<widgets::DropdownOption> kind_options() {
  return same_value_and_label(std::array{model::to_text(model::TimecodeKind::Input),
                                         model::to_text(model::TimecodeKind::Output)});
}

std::vector<widgets::DropdownOption> rate_options() {
  return same_value_and_label(model::kFrameRateTexts);
}

std::vector<widgets::DropdownOption> output_options(const std::vector<model::Output>& outputs) {
  std::vector<widgets::DropdownOption> out{{"", "None"}};
  for (const model::Output& o : outputs) out.emplace_back(o.id, o.name);
  return out;
}

std::vector<widgets::DropdownOption> interface_options(std::string_view stored,
                                                       const std::vector<InterfaceEntry>& present) {
  std::vector<widgets::DropdownOption> out{{"", "All"}};
  // Keeps an option for the stored name, so that the dropdown still has an entry for its current
  // value.
  if (!stored.empty() &&
      std::ranges::find(present, stored, &InterfaceEntry::name) == present.end()) {
    out.emplace_back(std::string(stored), std::string(stored) + " (disconnected)");
  }
  for (const InterfaceEntry& entry : present) out.emplace_back(entry.name, entry.address);
  return out;
}

std::vector<widgets::DropdownOption> driver_options(const state::DevicesByHost& inputs) {
  std::vector<widgets::DropdownOption> out{{std::string(kArtNetHost), "Art-Net (UDP 6454)"}};
  for (const auto& host : inputs | std::views::keys) out.emplace_back(host, host);
  return out;
}

const std::vector<output::AudioDevice>* host_devices(const state::DevicesByHost& inputs,
                                                     std::string_view host) {
  // The result points into `inputs` and is good only while that map is left unchanged.
  for (const auto& [name, devices] : inputs) {
    if (equal_ignoring_ascii_case(name, host)) return &devices;
  }
  return nullptr;
}

std::vector<widgets::DropdownOption> device_options(const state::DevicesByHost& inputs,
                                                    std::string_view host) {
  std::vector<widgets::DropdownOption> out;
  if (const auto* devices = host_devices(inputs, host)) {
    for (const output::AudioDevice& d : *devices) out.emplace_back(d.id, d.name);
  }
  return out;
}

std::vector<widgets::DropdownOption> channel_options(const state::DevicesByHost& inputs,
                                                     std::string_view host,
                                                     std::string_view device) {
  std::vector<widgets::DropdownOption> out;
  const auto* devices = host_devices(inputs, host);
  if (devices == nullptr) return out;
  const auto found = std::ranges::find(*devices, device, &output::AudioDevice::id);
  if (found == devices->end()) return out;
  // A device with 2 channels gives ("0", "1") and ("1", "2").
  for (std::uint32_t c = 0; c < found->channels; ++c) {
    out.emplace_back(std::to_string(c), std::to_string(c + 1));
  }
  return out;
}

void toggle_control(model::Project& project, std::string_view source_id) {
  auto source = std::ranges::find(project.timecode_sources, source_id, &model::TimecodeSource::id);
  if (source == project.timecode_sources.end()) return;
  // Read before the flip below overwrites it; the loop needs the direction too.
  const bool to_cue_triggered = source->control == model::TimecodeControl::Remote;
  source->control =
      to_cue_triggered ? model::TimecodeControl::CueTriggered : model::TimecodeControl::Remote;
  for (model::Cue& cue : project.cues) {
    std::string& from = to_cue_triggered ? cue.tctriggersource : cue.tcrunsource;
    std::string& to = to_cue_triggered ? cue.tcrunsource : cue.tctriggersource;
    // `source_id` must not be a view of a cue's own field, since the move below would change the
    // text it is compared with.
    if (from != source_id) continue;
    to = std::move(from);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    from.clear();
  }
}

}  // namespace qv::ui::windows::settings
