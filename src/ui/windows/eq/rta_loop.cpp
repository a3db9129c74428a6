#include "ui/windows/eq/rta_loop.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "playback/analyzer.h"
#include "playback/output_eq_taps.h"
#include "runtime/timer.h"

namespace qv::ui::windows {

std::string rta_page_script() {
  // While a handle is dragged, every outline set repaints the areas into the
  // frame that shows the drag's step, and those frames then miss the
  // display's pace: the areas keep their last outlines for the drag and take
  // the newest as soon as it ends. It ends for them at the page's own
  // mouseup (before the editor hears of it), a cancelled pointer or the
  // window losing the focus, and at the editor's end of the drag, whichever
  // comes first, so a release the editor never gets cannot keep them still.
  // An outline set again unchanged still has WebKit repaint the area under
  // it, and a silent target sends the same flat outline every tick.
  return R"js(window.__qvEqRta = (function () {
  var pending = null;
  var released = false;
  var set = function (id, d) {
    var path = document.getElementById(id);
    if (path && path.getAttribute('d') !== d) path.setAttribute('d', d);
  };
  var draw = function () {
    var m = pending;
    pending = null;
    if (!m) return;
    set('eq-rta', m[0]);
    set('eq-rta-pre', m[1]);
  };
  var holding = function () {
    if (document.querySelector('.eq-editor.eq-dragging')) return !released;
    released = false;
    return false;
  };
  var release = function () {
    if (!document.querySelector('.eq-editor.eq-dragging')) return;
    released = true;
    draw();
  };
  window.addEventListener('mouseup', release, true);
  window.addEventListener('pointercancel', release, true);
  window.addEventListener('blur', release);
  // The editor's own end of the drag, its class going, also when none of
  // the above came.
  new MutationObserver(function () {
    if (!holding()) draw();
  }).observe(document.documentElement, {subtree: true, attributes: true,
                                       attributeFilter: ['class']});
  return function (m) {
    if (!Array.isArray(m) || m.length !== 2) return;
    pending = [String(m[0]), String(m[1])];
    if (!holding()) draw();
  };
})();)js";
}

std::string rta_message_script(std::string_view post, std::string_view pre) {
  const nlohmann::json message = {std::string(post), std::string(pre)};
  return "if (window.__qvEqRta) window.__qvEqRta(" + message.dump() + ");";
}

runtime::Task<void> rta_loop(RtaLoopLinks links, std::stop_token stop) {
  if (links.scheduler != nullptr) {
    // Named first: g++ 12 destroys temporaries inside a co_await expression
    // twice.
    auto installing = playback::install_rta(*links.scheduler, links.store->project.peek().outputs,
                                            links.device_key, links.tap);
    co_await std::move(installing);
  }
  if (auto page = links.page.lock()) page->eval(rta_page_script());
  playback::Analyzer post(links.rate_hz);
  playback::Analyzer pre(links.rate_hz);
  while (!stop.stop_requested()) {
    auto pause = runtime::sleep_for(kRtaPeriod, stop);
    if (!co_await std::move(pause)) co_return;
    const std::string post_path = post.tick(*links.tap->post_ring);
    const std::string pre_path = pre.tick(*links.tap->pre_ring);
    // A page that went (or failed) misses this message; the next one is sent.
    if (auto page = links.page.lock()) page->eval(rta_message_script(post_path, pre_path));
  }
}

}  // namespace qv::ui::windows
