/*
 * Draws one page of the active group's cues as pads and turns a released seek into a guarded GO.
 * Page messages arrive through handle_pad_message, which lets the shared row gesture code update
 * the drag signals; a release is then marked in pending_seek and handed to start_pad_go. Rendering
 * reads those same signals, so a pad follows the drag first and the pending GO afterwards, until
 * the GO's callback clears the mark. The page cut is worked out afresh in each render by
 * pad_page_layout, without writing back to the store.
 */
#include "ui/windows/main/pad_view.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/log.h"
#include "ui/rows/list_window.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/main/cue_pad.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::VNode;
namespace icons = widgets::icons;

VNode pager_button(std::string_view icon, bool disabled, std::function<void()> onclick) {
  widgets::DefaultButtonProps props;
  props.icon = icon;
  props.disabled = disabled;
  props.onclick = [onclick = std::move(onclick)](const core::PageEvent&) { onclick(); };
  return widgets::default_button(std::move(props));
}

VNode render(const PadViewProps& p) {
  const auto& links = p.links;
  auto page_host = core::use_page();
  const PadSeekState& s = core::use_first([] { return PadSeekState{}; });
  // Without a page there is nothing to listen to: the pads are still drawn, but no seek messages
  // arrive, and the unmount step skips the removal.
  auto events = core::use_first([&]() -> std::shared_ptr<const widgets::WindowEvents> {
    if (!page_host) return nullptr;
    return std::make_shared<const widgets::WindowEvents>(widgets::install_window_events(
        page_host, links->ui,
        [s, links](const nlohmann::json& m) { handle_pad_message(s, *links, m); }));
  });
  // The message handler goes first, so that no late page message sets a signal that has just been
  // retired.
  core::use_unmount([s, events] {
    if (events) widgets::remove_window_events(*events);
    s.retire_seek();
    s.pending_seek.retire();
  });

  const auto& store = *links->store;
  const PadPage layout =
      pad_page_layout(store.project.get().cues, store.active_group.get(), store.pad_page.get());
  const bool cmd_held = s.cmd_held.get();
  const std::optional<std::size_t> seek_cue = s.seek_row.get();
  const double seek_fraction = s.seek_fraction.get();
  const std::optional<PendingSeek> pending = s.pending_seek.get();

  auto grid = el("div").attr("class", "pad-grid");
  for (std::size_t cell = 0; cell < kPadsPerPage; ++cell) {
    // The grid is filled up to its full size, so a last page with 4 cues gets 12 placeholders and
    // keeps its shape.
    if (cell >= layout.cues.size()) {
      grid.append(el("div").key("empty-" + std::to_string(cell)).attr("class", "pad empty"));
      continue;
    }
    const std::size_t c = layout.cues[cell];
    // Both can hold for one pad, when a new drag starts before the last release's GO has finished.
    // The drag then wins below, so the pad follows the mouse and not the older position.
    const bool dragged = seek_cue == c;
    const bool released = pending && pending->cue == c;
    CuePadProps pad;
    pad.links = links;
    pad.index = c;
    pad.cmd_held = cmd_held;
    pad.seeking = dragged || released;
    pad.seek_fraction = dragged ? seek_fraction : released ? pending->fraction : 0.0;
    // The callbacks capture the cue's project index, not its cell, because cell 0 stands for a
    // different cue on each page and under each group.
    pad.onseekstart = [s, c](double left, double width, double x) {
      rows::seek_started(s, c, left, width, x);
    };
    pad.onseekresize = [s, c](double left, double width) {
      rows::seek_geometry(s, c, left, width);
    };
    grid.append(cue_pad(std::move(pad)).key("pad-" + std::to_string(c)));
  }

  const std::size_t shown = layout.page;
  const std::size_t count = layout.page_count;
  auto pad_page = links->store;
  auto pager = el("div").attr("class", "pad-pager horizontal center");
  // The test for 0 matters although the button is disabled there: shown is unsigned, and 0 - 1
  // would wrap to a huge page number.
  pager.append(pager_button(icons::CHEVRON_LEFT, shown == 0, [pad_page, shown] {
    pad_page->pad_page.set(shown == 0 ? 0 : shown - 1);
  }));
  pager.append(el("div")
                   .attr("class", "label")
                   .child(core::text(std::to_string(shown + 1) + " / " + std::to_string(count))));
  pager.append(pager_button(icons::CHEVRON_RIGHT, shown + 1 >= count, [pad_page, shown, count] {
    pad_page->pad_page.set(std::min(count - 1, shown + 1));
  }));

  return el("div")
      .attr("class", "pad-view content-no-scroll")
      .child(std::move(grid))
      .child(std::move(pager));
}

}  // namespace

const core::FunctionComponent<PadViewProps> pad_view{"pad_view", render};

// With 20 matching cues and a stored page of 5, page_count is (20 + 15) / 16 = 2, the page becomes
// 1, and the cut runs from 16 to 20, giving four cues.
PadPage pad_page_layout(const std::vector<model::Cue>& cues, std::string_view active_group,
                        std::size_t stored_page) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (rows::passes_group_filter(cues[i].group, active_group)) shown.push_back(i);
  }
  PadPage out;
  // Rounds up, and counts one page even for an empty group, so that page_count - 1 below cannot
  // wrap.
  out.page_count = std::max<std::size_t>(1, (shown.size() + kPadsPerPage - 1) / kPadsPerPage);
  out.page = std::min(stored_page, out.page_count - 1);
  const std::size_t first = out.page * kPadsPerPage;
  const std::size_t end = std::min(shown.size(), first + kPadsPerPage);
  // Fails only when no cue matches; otherwise the clamped page starts before the end of the list.
  if (first < end) out.cues.assign(shown.begin() + first, shown.begin() + end);
  return out;
}

// The task may outlive the caller's references, so it captures the store, the links function and
// the callback by value and takes nothing from `links` later. The GO links are fetched when the
// task runs, not when it is spawned.
void start_pad_go(const PadViewLinks& links, std::size_t cue, double fraction,
                  std::function<void()> done) {
  runtime::spawn(links.ui,
                 [store = links.store, go = links.go_links, cue, fraction,
                  done = std::move(done)](std::stop_token) -> runtime::Task<void> {
                   auto playing = state::play_cue_safe(*store, go(), cue, std::nullopt, fraction,
                                                       state::SelectNext::no);
                   const bool played = co_await std::move(playing);
                   log::info("GO from a pad", {{"cue", static_cast<std::uint64_t>(cue)},
                                               {"played", played ? "yes" : "dropped"}});
                   if (done) done();
                 });
}

void handle_pad_message(const PadSeekState& s, const PadViewLinks& links,
                        const nlohmann::json& message) {
  // Messages that do not complete a release end here; their effect, if any, is on the drag
  // signals.
  const std::optional<rows::SeekRelease> released = rows::handle_seek_message(s, message);
  if (!released) return;
  const PendingSeek seek{released->row, released->fraction};
  // Marked before the GO is started, so its callback cannot run ahead of the mark and leave it
  // standing.
  s.pending_seek.set(seek);
  // The callback compares cue and fraction: if a pad is released at 0.25 and again at 0.75 while
  // the first GO runs, the first callback finds 0.75 and leaves it for the second.
  start_pad_go(links, seek.cue, seek.fraction, [pending = s.pending_seek, seek] {
    if (pending.peek() == seek) pending.set(std::nullopt);
  });
}

}  // namespace qv::ui::windows
