// The page-event bridge: keys, mouse releases and mouse moves of the whole
// window reach the application as JSON messages, and the page animates the
// progress fill of everything that plays.
//
// Each installation puts its own listeners into the page, under window
// properties named from a fresh key, joins the page's one fill loop and
// reads its own script channel. A page usually holds several (the window
// root's, each row list's, the pad view's); every one receives every event.
// The fill loop wakes only while something plays and the page is visible.
//
//   auto events = install_window_events(page, ui, [&](const nlohmann::json& m) {
//     if (m["type"] == "keydown" && m["code"] == "Space") go();
//   });
//   ...
//   remove_window_events(events);  // at unmount
//
// Messages ({"type": ...}):
//   "keydown"   "code", "ctrl", "shift", "alt", "meta", "repeat". "ctrl" is
//               the primary modifier (Command on macOS, Control elsewhere),
//               "meta" the other (Control on macOS, Super elsewhere).
//               "repeat": the keyboard's automatic repeat of a key this page
//               saw go down since it last gained the focus; the first
//               keydown of a key after the window regains the focus is a
//               press, whatever the browser says (it keeps a key pressed
//               here and released in another window as held). Space, Enter
//               and Delete typed into a field are not sent; repeats with
//               ctrl, meta or Alt held are not sent.
//   "keyup"     "code"; also once for each of the eight modifier keys
//               (MetaLeft ... AltRight) whenever the window gains the focus,
//               so a handler that tracks held modifiers starts clean.
//   "mouseup"   "button" (0 main, 1 middle, 2 secondary)
//   "mousemove" "pageX", "pageY"
// and whatever a page script sends to the whole page with
// __qv.sendPage(value) (web/patcher.js), such as "cueTextDidScroll".
//
// Progress: the page sets "--fill" (elapsed fraction, 0 <= fill < 1) on
// ".cue-row.playing, .waveform.playing, .pad.playing" elements from their
// "data-started-at" (ms since the Unix epoch) and "data-duration" (ms) each
// time the fill has moved by a whole pixel of the element's width, all of
// them in one pass at most every 200 ms (each pass is a repaint), and at once
// when an element starts playing, comes into view, is laid out (its list
// shown, its window sized) or has its style rewritten. Beside "--fill",
// "--fill-settled": the fill at the last whole 64 px step, so a row draws
// its played part up to there as its background and a pass moves only the
// box from there to the fill, at most a step wide. An element without a
// positive duration, not yet started, past its end or not yet laid out keeps
// the fill it had; so does the list's ghost row outside a drag, which is not
// shown. With nothing playing, the page hidden or its window off the screen
// (__qv.onScreen false: minimised or wholly covered), no timer runs; coming
// back, the fills catch up at once. No component re-renders for the fill.
//
// Running times: such an element that also carries "data-times-from" (ms
// since the Unix epoch: when its start was heard) shows in its first
// ".timestamp.elapsed" and ".timestamp.remaining" cells the whole seconds
// since then, at most the duration's whole seconds, as "HH:MM:SS", and
// "-HH:MM:SS" of what remains of them. The same passes write them, so every
// playing row's times change in the pass after their second, off the screen
// not at all, and coming back at once. A cell keeps its text node (the
// application's diff addresses it); a time the application writes anew is
// put right in the same task, before anything is drawn.
//
// UI thread only: installing, removing and every handler call.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "runtime/asio.h"
#include "runtime/task.h"
#include "ui/core/page_host.h"

namespace qv::ui::widgets {

// Called with each message, one at a time, in the page's order. It may
// change any state; it is never re-entered.
using WindowEventHandler = std::function<void(const nlohmann::json& message)>;

// One installation: its key (a UUID v4 with "_" for "-", which names its
// window properties), its receive task and its page.
struct WindowEvents {
  std::string key;
  runtime::TaskHandle<void> task;
  std::weak_ptr<core::PageHost> page;
};

// Evaluates the install script in `page` and starts the receive task on
// `ui` (see receive_window_events).
WindowEvents install_window_events(const std::shared_ptr<core::PageHost>& page,
                                   const runtime::Executor& ui, WindowEventHandler handler);

// Aborts the receive task, then takes the installation's listeners out of
// its page and out of the fill loop, if the page is still there. Other installations go
// on; removing twice is harmless.
void remove_window_events(const WindowEvents& events);

// The receive task: hands each message of `channel` to `handler`, one at a
// time. It ends when `stop` fires or the channel closes (page reloaded,
// crashed or gone), closing the channel; values that are not objects with a
// text "type" are skipped. For owners that spawn it in a scope of their own.
runtime::Task<void> receive_window_events(core::ScriptChannel channel, WindowEventHandler handler,
                                          std::stop_token stop);

// A text field of a message; empty when it is missing or not a text.
std::string message_text(const nlohmann::json& message, const char* key);
// A boolean field of a message; false when it is missing or not a boolean.
bool message_flag(const nlohmann::json& message, const char* key);

// A fresh installation key.
std::string window_events_key();

// The page scripts, for a key made by window_events_key. The install script
// is evaluated with a channel (it calls `send`); the removal script without.
std::string window_events_install_script(std::string_view key);
std::string window_events_removal_script(std::string_view key);

}  // namespace qv::ui::widgets
