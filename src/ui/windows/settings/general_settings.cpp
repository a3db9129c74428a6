/*
 * Builds the form from two parallel lists of sixteen, the row texts and the controls, which the
 * render pairs by index. A control shows the value read from the settings record in that render;
 * its handler parses or clamps the input where needed and passes a setter to change_settings,
 * which runs it inside the store's update together with the save step. The remote password and the
 * discovery toggle go through methods of the store instead. The one thing the form itself
 * remembers is why a password was refused, and that is cleared by accepted password text or by a
 * settings change.
 */
#include "ui/windows/settings/general_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "project/settings_ops.h"
#include "state/alert_store.h"
#include "state/confirmation_flows.h"
#include "state/remote_links.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/password_input.h"
#include "ui/widgets/stepper.h"
#include "ui/widgets/text_input.h"
#include "ui/widgets/tooltip.h"

namespace qv::ui::windows::settings {

// controls() returns its entries in this order and the group separators are placed by index, so
// adding or moving a row means adjusting both. The labels double as element keys, so no two rows
// may share one.
const std::array<SettingRow, 16> kGeneralRows{{
    {"Dark Mode",
     "Dark theme for dim venues so the screen isn't too bright; Light theme for outdoor use in "
     "sunlight."},
    {"UI Size", "Scales the whole user interface."},
    {"Select Next Cue on Play",
     "When playing a cue with Space, automatically select the following cue."},
    {"Multiplay",
     "Enabled: several cues can play at once. Disabled: playing a cue stops everything else."},
    {"Cue Text Visibility",
     "Cue text window: Dynamic shows it only when the cue has text, Show always, Hide always."},
    {"Normalize Loudness on Import",
     "When adding an audio file, set its volume so the loudness matches the target."},
    {"Target Loudness (LUFS)", "Loudness the volume normalization aims for."},
    {"Trim Silence on Import",
     "Automatically cut silence from the start and end of newly imported files."},
    {"Silence Threshold (dB)",
     "Level below which audio counts as silence. Higher values trim more."},
    {"Buffer Size",
     "Audio device buffer. Increase on slow machines or if playback glitches; the default is "
     "usually fine."},
    {"Preferred Samplerate",
     "Used when the device supports it for better sample rate conversion, e.g. 96k picks 48k on a "
     "44.1/48k device. Also keeps networked audio interfaces from switching rate on play."},
    {"Decode Ahead Time",
     "How much audio is read from disk in advance. Longer gives more headroom for disk hiccups and "
     "CPU spikes but uses more memory."},
    {"Backup Output Mode",
     "Auto: switch to the backup output when the main one fails during playback. Redundant: play "
     "on both outputs at once."},
    {"Server Port", "Port of the web UI. Change it if something else already uses it."},
    {"Remote Password",
     "Web remote clients must enter this to play cues. Leave blank for no password."},
    {"Discovery Broadcast",
     "Lets the iOS/Android apps find this instance automatically. When off, enter the IP address "
     "manually."},
}};

namespace {

using core::el;
using core::VNode;
using Store = std::shared_ptr<state::GlobalStore>;

// The ranges the steppers keep to: LUFS and dB.
constexpr double kLoudnessMin = -36.0;
constexpr double kLoudnessMax = -6.0;
constexpr double kSilenceMin = -90.0;
constexpr double kSilenceMax = -20.0;

// The digits must fill the whole text. from_chars stops at the first character it cannot use, so
// "48k" yields 48 with `end` before the k and is refused. A number too large for Unsigned is an
// error, as 70000 is for 16 bits, and leading spaces or signs are not skipped.
template <class Unsigned>
std::optional<Unsigned> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Runs one settings operation with the store's save as its save step.
template <class Change>
void change_settings(const Store& store, Change change) {
  // The setter changes the record inside update and receives saving as a callable. That callable
  // holds the store by reference, so a setter has to call it before returning and must not keep
  // it.
  store->settings.update([&](project::Settings& s) {
    change(s, [&store](const project::Settings&) { store->save_settings(); });
  });
}

VNode toggle_button(bool on, std::string hint, std::function<void()> flip) {
  return widgets::default_button(widgets::DefaultButtonProps{
      .toggled = on,
      .text = on ? "Enabled" : "Disabled",
      .hint = std::move(hint),
      .onclick = [flip = std::move(flip)](const core::PageEvent&) { flip(); },
  });
}

template <class V>
struct Choice {
  std::string_view text;
  V value;
};

// A stored value that is not in the table leaves every button unpressed. Callers name V explicitly
// because a lambda cannot be matched against std::function<bool(V)> during template deduction.
template <class V, std::size_t N>
VNode choice_buttons(const std::array<Choice<V>, N>& choices, std::function<bool(V)> is_current,
                     std::function<void(V)> choose) {
  auto row = el("div").attr("class", "horizontal");
  for (const auto& c : choices) {
    // The handler copies `choose` and the value, because it runs on a later click, when this call
    // and its loop variable are gone.
    row.append(widgets::default_button(widgets::DefaultButtonProps{
        .toggled = is_current(c.value),
        .text = std::string(c.text),
        .onclick = [choose, value = c.value](const core::PageEvent&) { choose(value); },
    }));
  }
  return row;
}

// Value and text are the same digits, so 512 becomes "512", which equals the std::to_string of the
// stored number and parses back with parse_u32.
std::vector<widgets::DropdownOption> number_options(std::initializer_list<std::uint32_t> values) {
  std::vector<widgets::DropdownOption> out;
  for (auto v : values) out.emplace_back(std::to_string(v), std::to_string(v));
  return out;
}

// It is a single child in a grid filled by label and control pairs, so it has to take both
// columns; otherwise the next label would land in the control column.
VNode separator(std::string key) {
  return el("div").key(std::move(key)).attr("class", "cue-row-separator grid-track-span-2");
}

constexpr std::array<Choice<model::UiSize>, 3> kUiSizes{{
    {"Tiny", model::UiSize::Tiny},
    {"Small", model::UiSize::Small},
    {"Normal", model::UiSize::Normal},
}};
// Milliseconds, compared with whole_millis of the stored time. That drops fractions, so 3.0004 s
// still presses Medium, while 2.5 s gives 2500 and presses none.
constexpr std::array<Choice<std::uint64_t>, 3> kDecodeAhead{{
    {"Short", 1000},
    {"Medium", 3000},
    {"Long", 10000},
}};
constexpr std::array<Choice<project::BackupMode>, 2> kBackupModes{{
    {"Auto", project::BackupMode::Auto},
    {"Redundant", project::BackupMode::Redundant},
}};

// The control of each row, in order.
// The password field, and below it why the text just typed was not saved
// while it cannot reach the server from a browser.
VNode password_control(const Store& store, const project::Settings& s,
                       const core::OwnedSignal<std::string>& refusal) {
  auto control = el("div").attr("class", "vertical stretch-2");
  control.append(widgets::password_input(widgets::PasswordInputProps{
      .value = s.remote_password,
      .oninput =
          [store, refusal](const std::string& text) {
            // Returning here keeps refused text away from the store, so the password set earlier
            // stays as it is while the reason is shown.
            if (auto why = state::remote_password_refusal(text)) {
              refusal.set(std::move(*why));
              return;
            }
            // Cleared directly as well as by the effect in render_general_settings, so the message
            // goes away even if the accepted text causes no settings change.
            refusal.set({});
            store->set_remote_password(text);
          },
  }));
  if (!refusal.get().empty()) {
    control.append(el("div")
                       .key("refusal")
                       .attr("class", "label field-refusal")
                       .child(core::text(refusal.get())));
  }
  return control;
}

// `s` is read only during this call. Handlers copy the values they need and reach later state
// through their own copy of the store pointer.
std::array<VNode, 16> controls(const Store& store, const project::Settings& s,
                               const core::OwnedSignal<std::string>& refusal) {
  // Fits setters that need only the record and the save step. The outer lambda can refer to
  // `store` because it is used within this call; the one it returns copies the pointer, since it
  // runs on a later click.
  auto toggle = [&store](auto op) { return [store, op] { change_settings(store, op); }; };
  return {
      toggle_button(s.dark_mode, {}, toggle(project::toggle_dark_mode)),
      choice_buttons<model::UiSize>(
          kUiSizes, [v = s.ui_size](model::UiSize c) { return c == v; },
          [store](model::UiSize c) {
            change_settings(store,
                            [c](auto& st, const auto& save) { project::set_ui_size(st, c, save); });
          }),
      toggle_button(s.select_next_cue_on_play, {}, toggle(project::toggle_select_next_cue_on_play)),
      toggle_button(s.multiplay, {}, toggle(project::toggle_multiplay)),
      widgets::dropdown(widgets::DropdownProps{
          .options = {{"Show", "Show"}, {"Hide", "Hide"}, {"Dynamic", "Dynamic"}},
          .value = std::string(model::to_text(s.cue_text_visibility)),
          .onchange =
              [store](std::string value, std::string) {
                auto v = visibility_from_text(value);
                change_settings(store, [v](auto& st, const auto& save) {
                  project::set_cue_visibility(st, v, save);
                });
              },
      }),
      toggle_button(s.normalize_loudness_on_import, {},
                    [store] {
                      // This setter takes the new value instead of flipping the old one, so the
                      // current value is read at the click. Using the one from the render could
                      // write a stale state back.
                      bool now = store->settings.peek().normalize_loudness_on_import;
                      change_settings(store, [now](auto& st, const auto& save) {
                        project::set_normalize_loudness_on_import(st, !now, save);
                      });
                    }),
      el("div")
          .attr("class", "horizontal")
          .child(widgets::default_stepper({
              .value = s.target_loudness,
              .step = 1.0,
              .onchange =
                  [store](double v) {
                    // std::clamp returns NaN unchanged, since every comparison with it is false,
                    // so the range alone would not keep it out of the settings.
                    if (!std::isfinite(v)) return;
                    change_settings(store, [v](auto& st, const auto& save) {
                      // A value of -5 is stored as -6, and -37 as -36.
                      project::set_target_loudness(st, std::clamp(v, kLoudnessMin, kLoudnessMax),
                                                   save);
                    });
                  },
          })),
      toggle_button(s.trim_silence_on_import, {},
                    [store] {
                      bool now = store->settings.peek().trim_silence_on_import;
                      change_settings(store, [now](auto& st, const auto& save) {
                        project::set_trim_silence_on_import(st, !now, save);
                      });
                    }),
      el("div")
          .attr("class", "horizontal")
          .child(widgets::default_stepper({
              .value = s.silence_threshold_db,
              .step = 5.0,
              .onchange =
                  [store](double v) {
                    if (!std::isfinite(v)) return;
                    change_settings(store, [v](auto& st, const auto& save) {
                      // One 5 dB step below the lower end, -95, is stored as -90 again.
                      project::set_silence_threshold_db(st, std::clamp(v, kSilenceMin, kSilenceMax),
                                                        save);
                    });
                  },
          })),
      widgets::dropdown(widgets::DropdownProps{
          .options = number_options({64, 128, 256, 512, 1024, 2048}),
          .value = std::to_string(s.buffer_size),
          .onchange =
              [store](std::string value, std::string) {
                auto frames = parse_u32(value);
                if (!frames) return;
                change_settings(store, [f = *frames](auto& st, const auto& save) {
                  project::set_buffer_size(st, f, save);
                });
              },
      }),
      widgets::dropdown(widgets::DropdownProps{
          .options = number_options({44100, 48000, 88200, 96000, 176400, 192000}),
          .value = std::to_string(s.preferred_samplerate),
          .onchange =
              [store](std::string value, std::string) {
                auto rate = parse_u32(value);
                if (!rate) return;
                change_settings(store, [r = *rate](auto& st, const auto& save) {
                  project::set_preferred_samplerate(st, r, save);
                });
              },
      }),
      choice_buttons<std::uint64_t>(
          kDecodeAhead,
          [ms = whole_millis(s.decode_ahead_time)](std::uint64_t c) { return c == ms; },
          [store](std::uint64_t c) {
            change_settings(store, [c](auto& st, const auto& save) {
              project::set_decode_ahead_time(st, model::Duration::from_millis(c), save);
            });
          }),
      choice_buttons<project::BackupMode>(
          kBackupModes, [v = s.backup_mode](project::BackupMode c) { return c == v; },
          [store](project::BackupMode c) {
            change_settings(
                store, [c](auto& st, const auto& save) { project::set_backup_mode(st, c, save); });
          }),
      widgets::text_input(widgets::TextInputProps{
          .value = std::to_string(s.server_port),
          .oninput =
              [store](const std::string& text) {
                // Runs on input, not on leaving the field, so valid beginnings count too: typing
                // 8080 digit by digit into an empty field stores 8, 80, 808 and then 8080. An
                // emptied field keeps the last port stored.
                auto port = parse_server_port(text);
                if (!port) return;
                change_settings(store, [p = *port](auto& st, const auto& save) {
                  project::set_server_port(st, p, save);
                });
              },
      }),
      password_control(store, s, refusal),
      toggle_button(s.broadcast_discovery,
                    "Advertise this instance to the Quorvelle Remote app once a second via UDP "
                    "broadcast",
                    [store] { store->toggle_broadcast_discovery(); }),
  };
}

VNode render_general_settings(const GeneralSettingsProps& props) {
  auto store = props.store;
  auto alerts = core::use_context<state::AlertStore>();
  // This read ties the form to the record, so a settings change renders it again with new values.
  // The reference serves this render only; handlers must not hold it.
  const project::Settings& s = store->settings.get();

  auto grid = el("div").attr("class", "grid-2-stretch center-2");
  // Reset to Defaults (or any other settings change) ends a refusal shown
  // for text that was never saved.
  const core::OwnedSignal<std::string> refusal = core::use_signal(std::string());
  // The value read inside is thrown away: the read is there to make the effect run again when the
  // settings change.
  core::use_effect([store, refusal] {
    (void)store->settings.get();
    // peek keeps the effect from depending on `refusal`. With a tracked read, setting a refusal
    // would rerun the effect and wipe the message at once.
    if (!refusal.peek().empty()) refusal.set({});
    return core::Cleanup{};
  });
  auto row_controls = controls(store, s, refusal);
  // Row i gets control i. The separators stand before the first row of a group: 5 is Normalize
  // Loudness on Import, 9 Buffer Size and 13 Server Port.
  for (std::size_t i = 0; i < kGeneralRows.size(); ++i) {
    // The groups: appearance and GO, import, audio engine, remote.
    if (i == 5 || i == 9 || i == 13) grid.append(separator("sep-" + std::to_string(i)));
    const SettingRow& row = kGeneralRows[i];
    grid.append(setting_label({row.label, row.help}).key(std::string(row.label)));
    // Moving empties the array entry, so each control can be placed only once. The suffix keeps
    // its key distinct from the label's.
    grid.append(std::move(row_controls[i]).key(std::string(row.label) + "-control"));
  }

  auto reset = widgets::default_button(widgets::DefaultButtonProps{
      .text = "Reset to Defaults",
      .hint = "Reset all settings to their default values (recent projects are kept)",
      .onclick =
          [store, alerts](const core::PageEvent&) {
            // Without an AlertStore in the context there is no way to ask, so the click does
            // nothing and the settings stay.
            if (alerts) state::confirm_reset_settings(store, *alerts);
          },
  });
  return el("div")
      .attr("class", "vertical stretch-2 fill overflow-hidden")
      .child(el("div").attr("class", "content padding-right").child(std::move(grid)))
      .child(el("div").attr("class", "horizontal end").child(std::move(reset)));
}

// The tooltip store comes from the context and may be absent. The help text is copied into the
// handler as a string, so it does not depend on the props after the render.
VNode render_setting_label(const SettingLabelProps& props) {
  auto tooltip = core::use_context<widgets::TooltipStore>();
  const core::ElementRef icon = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  return el("div")
      .attr("class", "horizontal center-2 space-between")
      .child(el("div").attr("class", "label").child(core::text(std::string(props.label))))
      .child(el("div")
                 .attr("class", "icon")
                 .ref(icon)
                 .on(core::EventType::pointerenter,
                     [tooltip, icon, help = std::string(props.help),
                      tasks = &tasks](const core::PageEvent&) {
                       if (!tooltip || !icon.is_mounted()) return;
                       // Showing the tooltip is a task in this component's scope, and the scope's
                       // stop token is handed on to it.
                       tasks->spawn([tooltip, icon, help](std::stop_token stop) {
                         return widgets::show_tooltip(tooltip, icon, help, stop);
                       });
                     })
                 .on(core::EventType::pointerleave,
                     [tooltip](const core::PageEvent&) { widgets::hide_tooltip(tooltip.get()); })
                 .child(el("img")
                            .attr("draggable", "false")
                            .attr("src", std::string(widgets::icons::CIRCLE_HELP))));
}

}  // namespace

// One plus is stripped, so "+8080" gives 8080. After that "++80" and "+-80" fail on their second
// sign, and a lone "+" fails as empty.
std::optional<std::uint16_t> parse_server_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign; a second "+" or a "-" is no port.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // The 16-bit type sets the upper limit: 65535 fits, 65536 is out of range and gives none. Only
  // zero needs its own check.
  auto port = parse_decimal<std::uint16_t>(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  return parse_decimal<std::uint32_t>(text);
}

// The comparison is exact, so "show" in lower case also ends up as Dynamic.
model::CueTextVisibility visibility_from_text(std::string_view text) {
  if (text == "Show") return model::CueTextVisibility::Show;
  if (text == "Hide") return model::CueTextVisibility::Hide;
  return model::CueTextVisibility::Dynamic;
}

// Rounds down: 1 s and 500,900,000 ns give 1000 + 500 = 1500.
std::uint64_t whole_millis(model::Duration d) {
  return d.seconds() * 1000 + d.subsec_nanos() / 1'000'000;
}

// A namespace-scope const is normally local to its source file; the extern declarations in the
// header make these two visible elsewhere. The render functions stay private and are reached
// through them.
const core::FunctionComponent<SettingLabelProps> setting_label{"setting_label",
                                                               render_setting_label};
const core::FunctionComponent<GeneralSettingsProps> general_settings{"general_settings",
                                                                     render_general_settings};

}  // namespace qv::ui::windows::settings
