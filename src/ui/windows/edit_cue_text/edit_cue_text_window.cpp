/*
 * Feeds typing in an editable page element into the text of one cue. The first render fixes an
 * element id and a seed, and mounting the element starts a task that runs the wiring script and
 * then waits on its channel. Each message from the page is checked, sanitised and written into the
 * project at the position the cue has at that moment. Keys take a separate path, from the window's
 * message handler into handle_editor_key.
 */
#include "ui/windows/edit_cue_text/edit_cue_text_window.h"

#include <array>
#include <optional>
#include <utility>

#include "model/ids.h"
#include "project/cue_html.h"
#include "runtime/task.h"
#include "ui/widgets/cue_text_format.h"
#include "ui/widgets/script_literal.h"
#include "ui/windows/cue_rich_toolbar.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;

// The cue's position now: the index it was opened at when it is still there,
// else wherever it has moved; none once it is gone.
std::optional<std::size_t> cue_position(const model::Project& project, std::string_view cue_id,
                                        std::size_t index_hint) {
  // A window opened on no cue has an empty id; leaving here keeps it from matching a cue whose own
  // id is empty.
  if (cue_id.empty()) return std::nullopt;
  const auto& cues = project.cues;
  // The bounds test comes first because deletions can leave the hint past the end. Opened at 4
  // with two cues since inserted above, the hint finds another id and the scan returns 6.
  if (index_hint < cues.size() && cues[index_hint].id == cue_id) return index_hint;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (cues[i].id == cue_id) return i;
  }
  return std::nullopt;
}

// Looks the cue up anew for each message and uses the position without suspending in between, so
// the index is still right when the update runs.
void store_cue_html(state::GlobalStore& store, std::string_view cue_id, std::size_t index_hint,
                    const nlohmann::json& message) {
  if (!message.is_object()) return;
  auto type = message.find("type");
  auto html = message.find("html");
  // Comparing the JSON value itself, not an extracted string, makes a type that is not a string
  // merely unequal instead of throwing.
  if (type == message.end() || *type != "cueRichInput") return;
  if (html == message.end() || !html->is_string()) return;
  const auto at = cue_position(store.project.peek(), cue_id, index_hint);
  if (!at) return;  // its cue was removed
  std::string text = project::sanitized_cue_html(html->get_ref<const std::string&>());
  // The scroll request is set before the text changes, and only when the edited cue is the
  // selected one.
  if (store.selected_cue.peek() == *at) store.pending_scroll_into_view_after_cue_text.set(true);
  store.project.update([&](model::Project& p) { p.cues[*at].text = std::move(text); });
}

// Everything is taken by value because the coroutine outlives the call that starts it, and
// references could dangle after the first suspension. The page is locked only while the channel is
// opened, so a waiting task does not keep it alive.
runtime::Task<void> run_editor_script(std::weak_ptr<core::PageHost> page,
                                      std::shared_ptr<state::GlobalStore> store, std::string cue_id,
                                      std::size_t index_hint, std::string script,
                                      std::stop_token stop) {
  std::optional<core::ScriptChannel> channel;
  if (auto p = page.lock()) channel.emplace(p->eval_channel(std::move(script)));
  // The page went before the task got to run, so there is nothing to listen to.
  if (!channel) co_return;
  while (true) {
    auto message = co_await channel->recv(stop);
    if (!message) break;  // closed, broken or cancelled
    store_cue_html(*store, cue_id, index_hint, *message);
  }
  channel->close();
}

// Shared by the renders and the mounted callback. The id and seed do not change after the first
// render, so the element's attribute and the script name the same element.
struct EditorState {
  std::string element_id;
  std::string seed;  // sanitised
  // Empty until the first mount; kept so that a later mount can abort the task before it.
  std::optional<runtime::TaskHandle<void>> wiring;
};

// A missing or non-boolean flag counts as not held.
bool key_flag(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The script looks for the element at once and then once per frame, 120 lookups in all, since n
// reaches 120 on the last. Assigning innerHTML fires no input event, so the seed is not sent back
// as an edit. The dataset mark keeps one element from getting two listeners, which would send each
// input twice.
std::string cue_rich_wire_script(std::string_view element_id, std::string_view seed_html) {
  return "const id = " + widgets::script_literal(element_id) +
         ";\n"
         "const seed = " +
         widgets::script_literal(seed_html) +
         ";\n"
         "let n = 0;\n"
         "function selectAllContentEditable(el) {\n"
         "  el.focus();\n"
         "  const selection = window.getSelection ? window.getSelection() : null;\n"
         "  if (!selection) return;\n"
         "  const range = document.createRange();\n"
         "  range.selectNodeContents(el);\n"
         "  selection.removeAllRanges();\n"
         "  selection.addRange(range);\n"
         "}\n"
         "function wire() {\n"
         "  const el = document.getElementById(id);\n"
         "  if (!el) {\n"
         "    if (++n < 120) requestAnimationFrame(wire);\n"
         "    return;\n"
         "  }\n"
         "  el.innerHTML = seed;\n"
         "  if (el.dataset.cueRichWired === '1') return;\n"
         "  el.dataset.cueRichWired = '1';\n"
         "  el.addEventListener('input', () => send({ type: 'cueRichInput', html: el.innerHTML "
         "}));\n"
         "  requestAnimationFrame(() => selectAllContentEditable(el));\n"
         "}\n"
         "wire();\n";
}

// Matches the physical key code, so the shortcuts do not depend on the keyboard layout, and the
// digits are those of the top row, not the number pad. Escape is tested before the modifiers,
// which is why they do not matter to it.
bool handle_editor_key(const nlohmann::json& keydown, core::PageHost& page,
                       const std::function<void()>& close) {
  if (!keydown.is_object() || keydown.value("type", "") != "keydown") return false;
  auto code_at = keydown.find("code");
  if (code_at == keydown.end() || !code_at->is_string()) return false;
  const std::string& code = code_at->get_ref<const std::string&>();
  if (code == "Escape") {
    close();
    return true;
  }
  if (!key_flag(keydown, "ctrl") || key_flag(keydown, "shift") || key_flag(keydown, "alt"))
    return false;
  if (code == "KeyU") {
    page.eval(std::string(kCueRichUnderlineScript));
    return true;
  }
  // The place in this list is the index into kCueRichSwatches: Digit3 is at 2 and applies the
  // third swatch. Reordering either list changes the colours the keys give.
  constexpr std::array<std::string_view, 5> kDigits = {"Digit1", "Digit2", "Digit3", "Digit4",
                                                       "Digit5"};
  for (std::size_t i = 0; i < kDigits.size(); ++i) {
    if (code == kDigits[i]) {
      cue_rich_apply_theme_fore_color(page, kCueRichSwatches[i].variable);
      return true;
    }
  }
  return false;
}

VNode render_edit_cue_text_window(const EditCueTextWindowProps& props) {
  auto store = props.store;
  const std::weak_ptr<core::PageHost> page = core::use_page();
  auto& tasks = core::use_tasks();
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();

  // Runs once, and peeks so that taking the seed does not tie the render to the project. Without a
  // cue the seed stays empty.
  auto state = core::use_first([&] {
    auto s = std::make_shared<EditorState>();
    s->element_id = "cue-rich-" + model::new_id();
    const model::Project& project = store->project.peek();
    if (auto at = cue_position(project, props.cue_id, props.cue_index)) {
      s->seed = widgets::cue_text_editor_markup(project.cues[*at].text).markup();
    }
    return s;
  });
  // The handler holds the page and the window weakly, so it keeps neither alive and does nothing
  // once the page is gone.
  core::use_first([&] {
    if (messages) {
      std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};
      messages->handler = [page, self](const nlohmann::json& m) {
        auto p = page.lock();
        if (!p) return;
        handle_editor_key(m, *p, [self] {
          if (auto window = self.lock()) window->close();
        });
      };
    }
    return true;
  });

  // Read with get, so a project change renders again and the page empties when its cue goes. It
  // stands after the hooks so that each render calls the same ones in the same order.
  if (!cue_position(store->project.get(), props.cue_id, props.cue_index)) return core::fragment();

  auto on_mounted = [state, page, store, &tasks, cue_id = props.cue_id,
                     index = props.cue_index](const core::PageEvent&) {
    // The earlier task ends before a new one starts, so two of them do not write the same cue.
    if (state->wiring) state->wiring->abort();
    std::string script = cue_rich_wire_script(state->element_id, state->seed);
    state->wiring = tasks.spawn(
        [page, store, cue_id, index, script = std::move(script)](std::stop_token stop) mutable {
          return run_editor_script(page, store, cue_id, index, std::move(script), stop);
        });
  };
  // The editor element gets no children here: its content belongs to the page script and the user.
  return el("div")
      .attr("class", "container vertical stretch-2 padding")
      .child(cue_rich_formatting_toolbar({}).key("toolbar"))
      .child(el("div")
                 .key("editor")
                 .attr("id", state->element_id)
                 .attr("class", "cue-rich-editor fill")
                 .attr("contenteditable", "true")
                 .on(core::EventType::mounted, std::move(on_mounted)));
}

}  // namespace qv::ui::windows
