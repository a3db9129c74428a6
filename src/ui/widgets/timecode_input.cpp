/*
 * Shows a duration as timecode in a page field and reports each edit as a duration. Once the field
 * is mounted, a script in the page rewrites keystrokes and raises its own input event, which the
 * handler here parses and passes to onchange. The other way, a changed value is formatted into a
 * signal whose effect sends a script that writes the field unless it has the focus. Both scripts
 * find the field by the id made at its first render.
 */
#include "ui/widgets/timecode_input.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <variant>

#include "timecode/frame_count.h"
#include "ui/widgets/script_literal.h"

namespace qv::ui::widgets::timecode_input {
namespace {

// Counts up for the whole run, so no two fields get the same number.
std::atomic<std::uint64_t> g_inputs{0};

}  // namespace

std::string format_value(model::Duration value, model::FrameRate rate) {
  // Nanoseconds can fall just short of a frame, so cutting would show one too few: 0.041666666 s
  // at 24 fps is 0.999999984 frames and must read as 1.
  const double frames = std::round(value.as_seconds_f64() * model::real_fps(rate));
  // Durations are never negative; beyond 2^62 frames nobody types anyway.
  const double capped = std::clamp(frames, 0.0, 4.0e18);
  // The cap lies below 2^63, about 9.2e18; converting a double outside the int64 range is
  // undefined.
  return timecode::format(rate, static_cast<std::int64_t>(capped));
}

model::Duration parse(std::string_view text, model::FrameRate rate) {
  // Goes through a frame count: "00:00:01:12" at 24 fps is 36 frames, so 1.5 s.
  return timecode::to_duration(rate, timecode::parse(rate, text));
}

// The marker in the dataset keeps a second run from adding another listener, which would handle
// each keystroke twice. A value set by script raises no input event, so the mask dispatches one;
// without it the typed time would never reach onchange.
std::string digit_mask_script(std::string_view id) {
  // In "00:00:00:00" with the caret at 2, typing 5 skips the colon, gives "00:50:00:00" and leaves
  // the caret at 4. Backspace at 6 steps over the colon and zeroes position 4. Of a selection just
  // the start counts, so a range is never removed.
  return "(() => {\n"
         "  const el = document.getElementById(" +
         script_literal(id) +
         ");\n"
         "  if (!el || el.dataset.timecodeMask) return;\n"
         "  el.dataset.timecodeMask = '1';\n"
         "  const digit = (c) => c >= '0' && c <= '9';\n"
         "  el.addEventListener('beforeinput', (e) => {\n"
         "    const type = e.inputType || '';\n"
         "    const text = el.value;\n"
         "    let at;\n"
         "    let next;\n"
         "    if (type === 'insertText' && typeof e.data === 'string' && e.data.length === 1 &&\n"
         "        digit(e.data)) {\n"
         "      e.preventDefault();\n"
         "      at = el.selectionStart ?? text.length;\n"
         "      while (at < text.length && !digit(text[at])) at++;\n"
         "      if (at >= text.length) return;\n"
         "      next = text.slice(0, at) + e.data + text.slice(at + 1);\n"
         "      at++;\n"
         "      while (at < next.length && !digit(next[at])) at++;\n"
         "    } else if (type === 'deleteContentBackward') {\n"
         "      e.preventDefault();\n"
         "      at = (el.selectionStart ?? 0) - 1;\n"
         "      while (at >= 0 && !digit(text[at])) at--;\n"
         "      if (at < 0) return;\n"
         "      next = text.slice(0, at) + '0' + text.slice(at + 1);\n"
         "    } else if (type.startsWith('insert') || type.startsWith('delete')) {\n"
         "      e.preventDefault();\n"
         "      return;\n"
         "    } else {\n"
         "      return;\n"
         "    }\n"
         "    el.value = next;\n"
         "    el.setSelectionRange(at, at);\n"
         "    el.dispatchEvent(new Event('input', { bubbles: true }));\n"
         "  });\n"
         "})();";
}

std::string sync_script(std::string_view id, std::string_view text) {
  const std::string literal = script_literal(text);
  return "{ const el = document.getElementById(" + script_literal(id) +
         "); if (el && el !== document.activeElement && el.value !== " + literal +
         ") el.value = " + literal + "; }";
}

core::VNode render_timecode_input(const TimecodeInputProps& props) {
  const std::string& id =
      core::use_first([] { return "timecode-input-" + std::to_string(g_inputs.fetch_add(1)); });
  const std::string shown = format_value(props.value, props.rate);
  const core::OwnedSignal<std::string> synced = core::use_signal(shown);
  // Compares the formatted texts, so a change too small to move the frame sends no script.
  if (synced.peek() != shown) synced.set(shown);
  const std::weak_ptr<core::PageHost> page = core::use_page();

  core::use_effect([id, synced, page] {
    const std::string& text = synced.get();
    if (auto p = page.lock()) p->eval(sync_script(id, text));
    return core::Cleanup{};
  });

  // The value is set at creation alone; rewriting it on each render would replace what is being
  // typed.
  return core::el("input")
      .attr("class", "text-center timecode-display")
      .attr("style", "width: 11ch")
      .attr("id", id)
      .prop("value", shown, core::PropMode::create_only)
      .on(core::EventType::mounted,
          [id, page](const core::PageEvent&) {
            // The script looks the field up by id, so it has to wait until the element is in the
            // page.
            if (auto p = page.lock()) p->eval(digit_mask_script(id));
          })
      .on(core::EventType::input, [&props](const core::PageEvent& e) {
        const auto* field = std::get_if<core::TextEvent>(&e.detail);
        if (field) props.onchange(parse(field->value, props.rate));
      });
}

}  // namespace qv::ui::widgets::timecode_input
