#include "ui/windows/eq/rta_loop.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "playback/analyzer.h"
#include "playback/output_eq_taps.h"
#include "runtime/timer.h"

namespace qv::ui::windows {

std::string rta_page_script() {
  // The outlines are drawn into a canvas of their own under the graph: a
  // handle drag's repaint of the curves then only copies its pixels instead
  // of filling both areas again. The paths' "d" keep the outlines drawn.
  // While a handle is dragged the areas are drawn at most every
  // kRtaDragGap, so the drag's own repaints come first; an outline that
  // did not change is not drawn again.
  return R"js(window.__qvEqRta = (function () {
  var last = 0;
  var timer = 0;
  var pending = null;
  var fill = function (ctx, path, d) {
    var style = getComputedStyle(path);
    ctx.globalAlpha = Number(style.opacity);
    ctx.fillStyle = style.fill;
    if (d) ctx.fill(new Path2D(d));
  };
  var draw = function () {
    clearTimeout(timer);
    timer = 0;
    var m = pending;
    pending = null;
    if (!m) return;
    last = performance.now();
    var post = document.getElementById('eq-rta');
    var pre = document.getElementById('eq-rta-pre');
    var canvas = document.querySelector('canvas.eq-rta-layer');
    if (!post || !pre || !canvas) return;
    var w = Math.round(canvas.clientWidth * devicePixelRatio);
    var h = Math.round(canvas.clientHeight * devicePixelRatio);
    var resized = canvas.width !== w || canvas.height !== h;
    if (!resized && post.getAttribute('d') === m[0] &&
        pre.getAttribute('d') === m[1]) return;
    if (resized) { canvas.width = w; canvas.height = h; }
    post.setAttribute('d', m[0]);
    pre.setAttribute('d', m[1]);
    var ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.setTransform(w / 1000, 0, 0, h / 1000, 0, 0);
    fill(ctx, pre, m[1]);
    fill(ctx, post, m[0]);
  };
  return function (m) {
    if (!Array.isArray(m) || m.length !== 2) return;
    pending = [String(m[0]), String(m[1])];
    if (!document.querySelector('.eq-editor.eq-dragging')) return draw();
    if (timer) return;
    var wait = )js" +
         std::to_string(kRtaDragGap.count()) + R"js( - (performance.now() - last);
    if (wait <= 0) return draw();
    timer = setTimeout(draw, wait);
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
