// The pad view: the main window's alternative to the cue list while the
// setting pad_view is on. The cues of the active group (every cue under
// "All") as a 4 x 4 grid of pads, sixteen to a page, with a pager below.
//
//   container.append(pad_view(PadViewProps{links}).key("pad-view"));
//
// A click on a pad selects its cue (no scrolling) and then runs the guarded
// GO from its start without moving the selection on. With Ctrl held
// (Command on macOS) a press on a pad starts a seek; the page's mouse moves
// follow it and the release runs the guarded GO from that fraction of the
// cue's length, the selection unchanged. Until that GO has finished the pad
// keeps showing the chosen position. Releasing Ctrl first plays nothing. A
// GO the guard refuses just does not play.
//
// Paging: the shown page is the stored pad_page clamped into the pages
// there are (at least one); the stored value is never corrected, and both
// pager buttons count from the page shown.
//
// Layout: "pad-view content-no-scroll" holding "pad-grid" (16 cells: pads,
// then "pad empty" placeholders) and "pad-pager horizontal center" (left
// button, "{page} / {count}" label, right button).
//
// UI thread only; the GOs run as tasks on `ui`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "model/cue.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "ui/core/component.h"
#include "ui/rows/seek_gesture.h"

namespace qv::ui::windows {

inline constexpr std::size_t kPadsPerPage = 16;

// What the pads act on. Everything outlives the view.
struct PadViewLinks {
  std::shared_ptr<state::GlobalStore> store;
  // The show's GO links; a function so tests hand fakes.
  std::function<state::GoLinks()> go_links;
  runtime::Executor ui;
};

struct PadViewProps {
  std::shared_ptr<const PadViewLinks> links;
  bool operator==(const PadViewProps&) const = default;
};

extern const core::FunctionComponent<PadViewProps> pad_view;

// One page of the grid: project cue indices, the page shown and the count.
struct PadPage {
  std::vector<std::size_t> cues;
  std::size_t page = 0;
  std::size_t page_count = 1;
  bool operator==(const PadPage&) const = default;
};

// The cues whose group equals `active_group` (all for ""), in list order,
// cut into pages of kPadsPerPage; `stored_page` clamped into them.
PadPage pad_page_layout(const std::vector<model::Cue>& cues, std::string_view active_group,
                        std::size_t stored_page);

// A released seek whose GO has not finished.
struct PendingSeek {
  std::size_t cue;
  double fraction;
  bool operator==(const PendingSeek&) const = default;
};

// The view's gesture state; a seek names its pad by the cue's index.
struct PadSeekState : rows::SeekState {
  core::OwnedSignal<std::optional<PendingSeek>> pending_seek{std::nullopt};
};

// The guarded GO of `cue` from `fraction`, the selection staying; `done`
// runs afterwards, whatever the GO did.
void start_pad_go(const PadViewLinks& links, std::size_t cue, double fraction,
                  std::function<void()> done = {});

// One page message. A release marks pending_seek and starts its GO, which
// clears the mark once finished (unless a newer release replaced it).
void handle_pad_message(const PadSeekState& s, const PadViewLinks& links,
                        const nlohmann::json& message);

}  // namespace qv::ui::windows
