/*
 * Renders a number field between minus and plus buttons, reporting requested values to the owner
 * without storing them. The owner's value comes back as props, is formatted to one decimal and
 * reaches the field through a page script rather than through markup. That script runs as an
 * effect when the formatted text changes and leaves a focused field alone, so a second script runs
 * when focus leaves.
 */
#include "ui/widgets/stepper.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>
#include <variant>

#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/number_text.h"
#include "ui/widgets/script_literal.h"
#include "ui/widgets/text_input.h"

namespace qv::ui::widgets {
namespace {

// Never reset; separate from the text field's.
std::atomic<std::uint64_t> g_steppers{0};

}  // namespace

// 2.96 gives "3.0" and -0.04 gives "-0.0". Formatting ignores the locale, and the buffer has room
// for the longest finite double in this format.
std::string stepper_text(double value, bool disabled) {
  if (disabled) return {};
  std::array<char, 400> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, 1);
  return error == std::errc{} ? std::string(buffer.data(), end) : std::string();
}

// The braces scope `el`, so running the script repeatedly never redeclares it. An element missing
// from the page is skipped.
std::string stepper_sync_script(std::string_view id, std::string_view text) {
  const std::string literal = script_literal(text);
  return "{ const el = document.getElementById(" + script_literal(id) +
         "); if (el && el !== document.activeElement && el.value !== " + literal +
         ") el.value = " + literal + "; }";
}

core::VNode render_default_stepper(const DefaultStepperProps& props) {
  // Made once and kept across renders, because the scripts find the field by this id.
  const std::string& id =
      core::use_first([] { return "stepper-input-" + std::to_string(g_steppers.fetch_add(1)); });
  const std::string text = stepper_text(props.value, props.disabled);
  const core::OwnedSignal<std::string> synced = core::use_signal(text);
  // Set only when the text differs, so the effect below does not run for a change from 3.01 to
  // 3.04.
  if (synced.peek() != text) synced.set(text);
  const std::weak_ptr<core::PageHost> page = core::use_page();

  // Reading `synced` is what ties the effect to the text. The page is held weakly, and once it is
  // gone the effect does nothing.
  core::use_effect([id, synced, page] {
    const std::string& shown = synced.get();
    if (auto p = page.lock()) p->eval(stepper_sync_script(id, shown));
    return core::Cleanup{};
  });

  auto input = core::el("input").attr("class", "stepper").attr("type", "number").attr("id", id);
  if (props.disabled) input = std::move(input).attr("disabled", "");
  input =
      std::move(input)
          .prop("value", text, core::PropMode::create_only)
          .attr("step", shortest_text(props.step))
          .on(core::EventType::change,
              [&props](const core::PageEvent& e) {
                const auto* field = std::get_if<core::TextEvent>(&e.detail);
                if (!field) return;
                // Text that does not parse is not reported, so the owner's value stands.
                if (const auto typed = parse_finite(field->value)) props.onchange(*typed);
              })
          .on(core::EventType::focusout, [&props, id, page](const core::PageEvent&) {
            if (auto p = page.lock()) {
              // The sync script passed over the field while it had focus, so the current value's
              // text is handed over again here.
              p->eval(text_input_focus_out_script(id, stepper_text(props.value, props.disabled)));
            }
          });

  return core::el("div")
      .attr("class",
            std::string("horizontal stepper-wrapper ") + (props.disabled ? "disabled" : ""))
      .child(core::el("div")
                 .attr("class", "stepper-button-left")
                 .child(default_button({.button_type = ButtonType::Flat,
                                        .icon = icons::MINUS,
                                        .onclick =
                                            [&props](const core::PageEvent&) {
                                              // The button itself is not disabled, so the handler
                                              // has to check.
                                              if (!props.disabled) {
                                                // Steps from the exact value, not the shown text:
                                                // 2.96 shows as "3.0", and a step of 0.5 down
                                                // reports 2.46. If the owner keeps its old value,
                                                // the next press reports the same number again.
                                                props.onchange(props.value - props.step);
                                              }
                                            }})))
      .child(std::move(input))
      .child(core::el("div")
                 .attr("class", "stepper-button-right")
                 .child(default_button({.button_type = ButtonType::Flat,
                                        .icon = icons::PLUS,
                                        .onclick = [&props](const core::PageEvent&) {
                                          if (!props.disabled) {
                                            props.onchange(props.value + props.step);
                                          }
                                        }})));
}

}  // namespace qv::ui::widgets
