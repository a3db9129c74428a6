#include "ui/widgets/text_input.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "ui/widgets/script_literal.h"

namespace qv::ui::widgets {
namespace {

// Never reset: ids stay unique across every window of the run.
std::atomic<std::uint64_t> g_text_inputs{0};

}  // namespace

std::string text_input_sync_script(std::string_view id, bool force, std::string_view value) {
  const std::string literal = script_literal(value);
  return "{ const el = document.getElementById(" + script_literal(id) + "); if (el && (" +
         (force ? "true" : "false") +
         " || el !== document.activeElement) && el.value !== " + literal +
         ") el.value = " + literal + "; }";
}

std::string text_input_focus_out_script(std::string_view id, std::string_view value) {
  return "{ const el = document.getElementById(" + script_literal(id) +
         "); if (el) el.value = " + script_literal(value) + "; }";
}

std::string text_input_show_end_script(std::string_view id) {
  return "{ const el = document.getElementById(" + script_literal(id) +
         "); if (el && el !== document.activeElement) el.scrollLeft = el.scrollWidth; }";
}

core::VNode render_text_input(const TextInputProps& props) {
  const std::string& id = core::use_first([&props] {
    return props.id.empty() ? "text-input-" + std::to_string(g_text_inputs.fetch_add(1)) : props.id;
  });
  // Not a signal: a pending force must not run the sync by itself.
  const std::shared_ptr<bool> force_sync =
      core::use_first([] { return std::make_shared<bool>(false); });
  // The text the field held at its last input event; none once a script may
  // have changed it. A value the field already holds is not sent back, so a
  // typed text (a password too) never travels back to the page.
  const std::shared_ptr<std::optional<std::string>> page_text =
      core::use_first([] { return std::make_shared<std::optional<std::string>>(); });
  const core::OwnedSignal<std::string> synced = core::use_signal(props.value);
  if (synced.peek() != props.value) synced.set(props.value);
  const core::ElementRef element = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  const std::weak_ptr<core::PageHost> page = core::use_page();

  core::use_effect([id, force_sync, page_text, synced, page, show_end = props.show_end] {
    const std::string& value = synced.get();
    const bool force = std::exchange(*force_sync, false);
    if (!force && *page_text == value) return core::Cleanup{};
    page_text->reset();
    if (auto p = page.lock()) {
      p->eval(text_input_sync_script(id, force, value) +
              (show_end ? text_input_show_end_script(id) : std::string()));
    }
    return core::Cleanup{};
  });

  auto input = core::el("input");
  if (!props.input_type.empty()) input = std::move(input).attr("type", props.input_type);
  if (props.show_end) {
    // A field that only now has its width (laid out, restyled for another
    // UI size, its pane resized) keeps the scroll it had, which no longer
    // reaches the end.
    input = std::move(input).on(core::EventType::resize, [id, page](const core::PageEvent&) {
      if (auto p = page.lock()) p->eval(text_input_show_end_script(id));
    });
  }
  return std::move(input)
      .attr("id", id)
      .attr("class", props.class_name)
      .attr("placeholder", props.placeholder)
      .prop("value", props.value, core::PropMode::create_only)
      .ref(element)
      .on(core::EventType::mounted,
          [&props, element, page, tasks = &tasks](const core::PageEvent&) {
            if (!props.autofocus) return;
            tasks->spawn([element, page](std::stop_token stop) -> runtime::Task<void> {
              (void)co_await element.focus(stop);
              if (auto p = page.lock()) p->eval(std::string(kSelectFocusedScript));
            });
          })
      .on(core::EventType::focusout,
          [&props, id, page, page_text](const core::PageEvent&) {
            auto p = page.lock();
            if (!p) return;
            std::string script;
            if (*page_text != props.value) {
              *page_text = props.value;
              script = text_input_focus_out_script(id, props.value);
            }
            if (props.show_end) script += text_input_show_end_script(id);
            if (!script.empty()) p->eval(script);
          })
      .on(core::EventType::input,
          [&props, force_sync, page_text](const core::PageEvent& e) {
            *force_sync = false;
            const auto* text = std::get_if<core::TextEvent>(&e.detail);
            *page_text = text ? text->value : std::string();
            props.oninput(**page_text);
          })
      .on(core::EventType::keydown, [&props, force_sync](const core::PageEvent& e) {
        const auto* key = std::get_if<core::KeyEvent>(&e.detail);
        if (!key) return;
        if (key->key == "Enter") {
          *force_sync = true;
          props.onreturn();
        } else if (key->key == "Escape") {
          props.onescape();
        }
      });
}

}  // namespace qv::ui::widgets
