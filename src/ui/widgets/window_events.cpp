#include "ui/widgets/window_events.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "model/ids.h"
#include "platform/log.h"

namespace qv::ui::widgets {
namespace {

// The key is hex digits and underscores; it still goes in as a JSON literal.
std::string key_literal(std::string_view key) {
  return nlohmann::json(key).dump();
}

constexpr std::string_view kInstallScript = R"js(
const key = __KEY__;
const name = (what) => "_" + key + "_" + what;
const names = {
  keydown: name("keydown"), keyup: name("keyup"), mouseup: name("mouseup"),
  mousemove: name("mousemove"), focus: name("focus"), raf: name("raf"), page: name("page"),
};
// Messages sent to the whole page (the cue text's "cueTextDidScroll", from a
// frame long after its own evaluation completed) come here too.
if (globalThis.__qv && typeof globalThis.__qv.listenPage === "function") {
  window[names.page] = send;
  globalThis.__qv.listenPage(send);
}
const shortcutCodes = ["Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "KeyU"];
// Keys this page saw go down since it last gained the focus. A browser that
// saw a press but not its release (released in another window) marks the
// next real press a repeat; only a key held here since its press is one.
const held = new Set();
window[names.keydown] = (e) => {
  const repeat = e.repeat === true && held.has(e.code);
  held.add(e.code);
  const focused = document.activeElement;
  const typing = !!focused &&
    (focused.tagName === "INPUT" || focused.tagName === "TEXTAREA" || focused.isContentEditable);
  const code = e.code;
  if (!typing && (code === "Space" || code === "ArrowUp" || code === "ArrowDown" || code === "Enter")) {
    e.preventDefault();
  }
  // Keys that edit the text stay the field's: Delete there removes a
  // character, not the selected row.
  if (typing && (code === "Space" || code === "Enter" || code === "Delete")) return;
  const mac = (navigator.platform || "").includes("Mac");
  const ctrl = mac ? e.metaKey : e.ctrlKey;
  const meta = mac ? e.ctrlKey : e.metaKey;
  if (typing && ctrl && code === "Backspace") e.preventDefault();
  if (ctrl && !e.shiftKey && !e.altKey && shortcutCodes.includes(code)) e.preventDefault();
  if (repeat && (ctrl || meta || e.altKey)) return;
  send({ type: "keydown", code, ctrl, shift: e.shiftKey, alt: e.altKey, meta, repeat });
};
window[names.keyup] = (e) => {
  held.delete(e.code);
  send({ type: "keyup", code: e.code });
};
window[names.mouseup] = (e) => send({ type: "mouseup", button: e.button });
window[names.mousemove] = (e) => send({ type: "mousemove", pageX: e.pageX, pageY: e.pageY });
for (const type of ["keydown", "keyup", "mouseup", "mousemove"]) {
  window.addEventListener(type, window[names[type]]);
}
window[names.focus] = () => {
  held.clear();
  for (const code of ["MetaLeft", "MetaRight", "ControlLeft", "ControlRight",
                      "ShiftLeft", "ShiftRight", "AltLeft", "AltRight"]) {
    send({ type: "keyup", code });
  }
};
window.addEventListener("focus", window[names.focus]);
// One fill loop per page, however many installations it holds: the fills
// are the page's, so one selector query writes them all, in one repaint.
// Each installation joins it under its "_raf" name. It is a timer, not a
// frame loop: it wakes only while something plays, when the soonest fill
// has moved on by a whole pixel or a running time by a whole second, and at
// most every 200 ms, since every pass costs the page a repaint and the
// window's process a copy of it; five steps a second read as steady
// movement, and every row's running times change in the same few passes
// however many play. A change of what plays wakes it early.
// Idle, with the page hidden or its window off the screen, or for an
// element that is not drawn (the list's ghost row outside a drag, a view
// that is not shown), nothing runs.
const loop = (window.__qvFrameLoop ??= (() => {
  const selector = ".cue-row.playing:not(.ghost), .dragging .cue-row.ghost.playing, " +
                   ".waveform.playing, .pad.playing";
  const interval = 200;  // ms, the least between two passes
  // px: a row's played part up to the last whole step ("--fill-settled") is
  // its background, so a pass repaints at most a step's width of it.
  const step = 64;
  const joined = new Set();
  const written = new WeakMap();  // element -> [pixel, fill text] last written
  let timer = 0;
  let observer = null;
  // Playing elements the last pass found not laid out. No mutation need tell
  // when one is drawn (its window gets its size, an ancestor's style or a
  // stylesheet shows its list), and with nothing else playing no timer would
  // look again: their sizes are watched instead.
  const undrawn = new Set();
  let sizes = null;
  const watchSizes = (seen) => {
    for (const element of undrawn) {
      if (!seen.has(element)) {
        undrawn.delete(element);
        sizes.unobserve(element);
      }
    }
    for (const element of seen) {
      if (undrawn.has(element)) continue;
      sizes ??= new ResizeObserver((entries) => {
        if (entries.some((entry) => entry.target.clientWidth > 0)) update();
      });
      undrawn.add(element);
      sizes.observe(element);
    }
  };
  // A hidden page, or a window the application reports off the screen
  // (minimised, or wholly covered by other windows, which the page itself
  // cannot tell), draws nothing; it catches up as it comes back.
  const onScreen = () => document.visibilityState !== "hidden" &&
    !(globalThis.__qv && globalThis.__qv.onScreen === false);
  // Writes one element's fill if it moved a whole pixel; the ms until its
  // next pixel, Infinity when it has none to come. One that is not laid out
  // goes into `hidden`.
  const fill = (element, now, hidden) => {
    const start = parseInt(element.getAttribute("data-started-at"), 10);
    const duration = parseInt(element.getAttribute("data-duration"), 10);
    if (!(duration > 0)) return Infinity;
    const elapsed = now - start;
    if (elapsed < 0) return -elapsed;
    if (!(elapsed < duration)) return Infinity;  // past its end, or no start
    const width = element.clientWidth;
    if (width === 0) {  // not laid out: nothing to draw until it is
      hidden.add(element);
      return Infinity;
    }
    const pixel = Math.floor(elapsed / duration * width);
    const last = written.get(element);
    if (!last || last[0] !== pixel || element.style.getPropertyValue("--fill") !== last[1]) {
      const settled = String(Math.floor(pixel / step) * step / width);
      if (element.style.getPropertyValue("--fill-settled") !== settled) {
        element.style.setProperty("--fill-settled", settled);
      }
      element.style.setProperty("--fill", String(elapsed / duration));
      written.set(element, [pixel, element.style.getPropertyValue("--fill")]);
    }
    return start + (pixel + 1) * duration / width - now;
  };
  // A playing row's or pad's running times, which the application leaves to
  // the page so that no row is rendered again each second and every row's
  // times change in the pass that moves the fills: whole seconds since its
  // start was heard ("data-times-from"), up to its length, and what remains,
  // as "HH:MM:SS" and "-HH:MM:SS". The ms until they change next, Infinity
  // when they have no change to come or the element counts none.
  const two = (n) => String(n).padStart(2, "0");
  const clock = (s) =>
    two(Math.floor(s / 3600)) + ":" + two(Math.floor(s % 3600 / 60)) + ":" + two(s % 60);
  const shown = new WeakMap();  // text node -> text last written
  const show = (cell, text) => {
    const node = cell && cell.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) return;
    if (node.data !== text) node.data = text;
    shown.set(node, text);
  };
  const count = (element, now) => {
    const from = parseInt(element.getAttribute("data-times-from"), 10);
    const duration = parseInt(element.getAttribute("data-duration"), 10);
    if (!(from > 0) || !(duration >= 0)) return Infinity;
    const length = Math.floor(duration / 1000);
    const elapsed = Math.min(length, Math.max(0, Math.floor((now - from) / 1000)));
    show(element.querySelector(".timestamp.elapsed"), clock(elapsed));
    show(element.querySelector(".timestamp.remaining"), "-" + clock(length - elapsed));
    return elapsed < length ? from + (elapsed + 1) * 1000 - now : Infinity;
  };
  const update = () => {
    if (timer) clearTimeout(timer);
    timer = 0;
    if (joined.size === 0 || !onScreen()) {
      watchSizes(new Set());
      return;
    }
    const now = Date.now();
    const hidden = new Set();
    let next = Infinity;
    for (const element of document.querySelectorAll(selector)) {
      next = Math.min(next, fill(element, now, hidden), count(element, now));
    }
    watchSizes(hidden);
    if (next !== Infinity) timer = setTimeout(update, Math.max(interval, Math.ceil(next)));
  };
  // Wakes for a row that starts or stops playing, comes into view, or has its
  // style or a running time rewritten by the application (which drops the
  // fill, or shows the time as it last rendered it); not for the loop's own
  // writes nor for other text changes.
  const concerns = (record) => {
    if (record.type === "characterData") {
      return shown.has(record.target) && record.target.data !== shown.get(record.target);
    }
    if (record.type === "childList") {
      for (const added of record.addedNodes) {
        if (added.nodeType === Node.ELEMENT_NODE &&
            (added.matches(selector) || added.querySelector(selector))) return true;
      }
      return false;
    }
    if (record.attributeName !== "style") return true;
    const last = written.get(record.target);
    return !!last && record.target.style.getPropertyValue("--fill") !== last[1];
  };
  const watch = () => {
    observer = new MutationObserver((records) => {
      if (records.some(concerns)) update();
    });
    observer.observe(document.documentElement, {
      subtree: true, childList: true, attributes: true, characterData: true,
      attributeFilter: ["class", "style", "data-started-at", "data-duration", "data-times-from"],
    });
    document.addEventListener("visibilitychange", update);
    window.addEventListener("qvscreenchange", update);
  };
  return {
    join(member) {
      joined.add(member);
      if (!observer) watch();
      update();
    },
    leave(member) {
      if (!joined.delete(member) || joined.size > 0) return;
      observer.disconnect();
      observer = null;
      document.removeEventListener("visibilitychange", update);
      window.removeEventListener("qvscreenchange", update);
      update();
    },
  };
})());
window[names.raf] = loop;
loop.join(key);
)js";

constexpr std::string_view kRemovalScript = R"js((() => {
  const key = __KEY__;
  for (const type of ["keydown", "keyup", "mouseup", "mousemove", "focus"]) {
    const name = "_" + key + "_" + type;
    if (name in window) {
      window.removeEventListener(type, window[name]);
      delete window[name];
    }
  }
  const page = "_" + key + "_page";
  if (page in window) {
    if (globalThis.__qv) globalThis.__qv.unlistenPage(window[page]);
    delete window[page];
  }
  const raf = "_" + key + "_raf";
  if (raf in window) {
    window[raf].leave(key);
    delete window[raf];
  }
})();
)js";

std::string with_key(std::string_view script, std::string_view key) {
  std::string text(script);
  const auto at = text.find("__KEY__");
  text.replace(at, 7, key_literal(key));
  return text;
}

// The one type of message the handler is given.
bool is_message(const nlohmann::json& value) {
  return value.is_object() && value.contains("type") && value["type"].is_string();
}

}  // namespace

std::string window_events_key() {
  std::string key = model::new_id();
  std::ranges::replace(key, '-', '_');
  return key;
}

std::string window_events_install_script(std::string_view key) {
  return with_key(kInstallScript, key);
}

std::string window_events_removal_script(std::string_view key) {
  return with_key(kRemovalScript, key);
}

runtime::Task<void> receive_window_events(core::ScriptChannel channel, WindowEventHandler handler,
                                          std::stop_token stop) {
  // The page's end of the channel goes with a reload, a crash or the window;
  // then nothing more can come and the task ends instead of waiting again.
  struct CloseAtEnd {
    core::ScriptChannel& channel;
    ~CloseAtEnd() { channel.close(); }
  } close_at_end{channel};
  while (true) {
    auto message = co_await channel.recv(stop);
    if (!message) co_return;
    if (!is_message(*message)) {
      log::debug("page event skipped", {{"message", message->dump()}});
      continue;
    }
    handler(*message);
  }
}

WindowEvents install_window_events(const std::shared_ptr<core::PageHost>& page,
                                   const runtime::Executor& ui, WindowEventHandler handler) {
  std::string key = window_events_key();
  core::ScriptChannel channel = page->eval_channel(window_events_install_script(key));
  auto task =
      runtime::spawn(ui, [channel, handler = std::move(handler)](std::stop_token stop) mutable {
        return receive_window_events(std::move(channel), std::move(handler), stop);
      });
  return {std::move(key), std::move(task), page};
}

void remove_window_events(const WindowEvents& events) {
  events.task.abort();
  if (auto page = events.page.lock()) page->eval(window_events_removal_script(events.key));
}

std::string message_text(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool message_flag(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace qv::ui::widgets
