/*
 * Shows a cue's text and has the page choose its font size. render_cue_text lays out a box and a
 * text span; when the box is mounted the fit script is evaluated with their ids, and unmounting
 * evaluates the teardown script. In between, the page works by itself: its observers notice a new
 * size or new text and fit again without a call from C++. Both scripts find the installation
 * through a window key made from the box id, so they must be given the same id.
 */
#include "ui/widgets/cue_text.h"

#include <memory>
#include <utility>

#include "model/ids.h"
#include "ui/widgets/cue_text_format.h"
#include "ui/widgets/script_literal.h"

namespace qv::ui::widgets {
namespace {

// An earlier installation is disposed of before the elements are looked up, so its observers go
// even if the box is missing. A fit hides the text, then halves the size range: with a bound of 72
// it tries 39 first, then 56 if that fits or 22 if not. The extra pixel in the comparison allows
// for rounded scroll sizes. A box without room gets one retry a frame later, after which an
// observer has to start the next fit. The mutation observer does not watch attributes, so the
// style changes made while fitting do not start another.
constexpr std::string_view kFitScript = R"js((function () {
  const boxId = __BOX_ID__;
  const textId = __TEXT_ID__;
  const scrollBehavior = __SCROLL_BEHAVIOR__;
  const stateKey = "_cueTextState_" + boxId;
  const previous = window[stateKey];
  if (previous && typeof previous.dispose === "function") previous.dispose();
  const box = document.getElementById(boxId);
  const text = document.getElementById(textId);
  if (!box || !text) return;
  let alive = true;
  let primary = null, retry = null, revealOuter = null, revealInner = null;
  let epoch = 0;
  const roKey = "_cueTextRO_" + boxId;
  const moKey = "_cueTextMO_" + boxId;
  const cancelScheduled = () => {
    for (const id of [primary, retry, revealOuter, revealInner]) {
      if (id !== null) cancelAnimationFrame(id);
    }
    primary = retry = revealOuter = revealInner = null;
  };
  const dispose = () => {
    alive = false;
    epoch += 1;
    cancelScheduled();
    for (const key of [moKey, roKey]) {
      if (window[key]) window[key].disconnect();
      delete window[key];
    }
    delete window[stateKey];
  };
  window[stateKey] = { dispose };
  const number = (value) => {
    const n = parseFloat(value);
    return Number.isFinite(n) ? n : 0;
  };
  const runFit = () => {
    if (!alive || !box.isConnected || !text.isConnected) return false;
    const style = getComputedStyle(box);
    const w = box.clientWidth - number(style.paddingLeft) - number(style.paddingRight);
    const h = box.clientHeight - number(style.paddingTop) - number(style.paddingBottom);
    if (!(w > 0) || !(h > 0)) return false;
    text.style.width = w + "px";
    text.style.maxWidth = w + "px";
    const max = parseFloat(style.getPropertyValue("--cue-text-max-font-size"));
    const bound = Number.isFinite(max) ? Math.max(6, Math.floor(max)) : 72;
    let low = 6, high = bound, best = 6;
    while (low <= high) {
      if (!alive) return false;
      const mid = Math.floor((low + high) / 2);
      text.style.fontSize = mid + "px";
      if (text.scrollHeight <= h + 1 && text.scrollWidth <= w + 1) {
        best = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    text.style.fontSize = best + "px";
    return true;
  };
  const scrollList = () => {
    const pos = parseInt(box.getAttribute("data-cue-scroll-pos"), 10);
    const list = document.getElementById("cue-list-scroll");
    if (list && Number.isFinite(pos)) {
      const style = getComputedStyle(list);
      const v = (name) => number(style.getPropertyValue(name));
      const pitch = v("--element-height") + v("--padding") + v("--border-width") +
                    2 * v("--separator-spacing");
      const top = pos * pitch + pitch / 2 - list.clientHeight / 2;
      try {
        list.scrollTo({ top, behavior: scrollBehavior });
      } catch (e) {
        list.scrollTop = top;  // a behaviour this engine does not know
      }
    }
    if (globalThis.__qv && typeof globalThis.__qv.sendPage === "function") {
      globalThis.__qv.sendPage({ type: "cueTextDidScroll" });
    }
  };
  const reveal = (fitEpoch) => {
    void text.offsetHeight;
    revealOuter = requestAnimationFrame(() => {
      revealOuter = null;
      if (!alive || fitEpoch !== epoch) return;
      void text.offsetHeight;
      revealInner = requestAnimationFrame(() => {
        revealInner = null;
        if (!alive || fitEpoch !== epoch || !box.isConnected) return;
        box.classList.add("cue-text-ready");
        text.style.removeProperty("opacity");
        if (box.getAttribute("data-scroll-after-fit") === "1") scrollList();
      });
    });
  };
  const scheduleFit = () => {
    if (!alive) return;
    epoch += 1;
    const fitEpoch = epoch;
    cancelScheduled();
    box.classList.remove("cue-text-ready");
    text.style.opacity = "0";
    const attempt = (again) => {
      if (!alive || fitEpoch !== epoch || !box.isConnected) return;
      if (runFit()) {
        reveal(fitEpoch);
      } else if (again) {
        retry = requestAnimationFrame(() => {
          retry = null;
          attempt(false);
        });
      }
    };
    primary = requestAnimationFrame(() => {
      primary = null;
      attempt(true);
    });
  };
  const resizeObserver = new ResizeObserver(() => {
    if (alive && box.isConnected) scheduleFit();
  });
  resizeObserver.observe(box);
  window[roKey] = resizeObserver;
  const mutationObserver = new MutationObserver(() => {
    if (alive && text.isConnected) scheduleFit();
  });
  mutationObserver.observe(text, { characterData: true, childList: true, subtree: true });
  window[moKey] = mutationObserver;
  scheduleFit();
})();
)js";

// Goes through the dispose function the fit script left on window, which also cancels pending
// frames and disconnects both observers.
constexpr std::string_view kTeardownScript = R"js((function () {
  const state = window["_cueTextState_" + __BOX_ID__];
  if (state && typeof state.dispose === "function") state.dispose();
})();
)js";

void put_literal(std::string& script, std::string_view marker, std::string_view value) {
  // Replaces the first occurrence, so a marker may stand once in a script. For an absent marker,
  // at is npos and replace throws std::out_of_range.
  const auto at = script.find(marker);
  script.replace(at, marker.size(), script_literal(value));
}

// The box id is also the tail of the window keys, so a pair per component keeps several cue texts
// on one page apart.
struct CueTextIds {
  std::string box;
  std::string text;
};

// The last text and its markup, so a render for another property does not
// sanitise the text again.
struct MarkupCache {
  std::string text;
  core::SanitizedHtml markup = core::SanitizedHtml::empty();
};

}  // namespace

std::string cue_text_fit_script(std::string_view box_id, std::string_view text_id,
                                std::string_view scroll_behavior) {
  std::string script(kFitScript);
  put_literal(script, "__BOX_ID__", box_id);
  put_literal(script, "__TEXT_ID__", text_id);
  // The scroll behaviour is fixed into the script here, while the row and the scroll flag are
  // attributes the script reads again at each fit.
  put_literal(script, "__SCROLL_BEHAVIOR__", scroll_behavior);
  return script;
}

std::string cue_text_teardown_script(std::string_view box_id) {
  std::string script(kTeardownScript);
  put_literal(script, "__BOX_ID__", box_id);
  return script;
}

void install_cue_text_fit(core::PageHost& page, std::string_view box_id, std::string_view text_id,
                          std::string_view scroll_behavior) {
  page.eval(cue_text_fit_script(box_id, text_id, scroll_behavior));
}

void teardown_cue_text_fit(core::PageHost& page, std::string_view box_id) {
  page.eval(cue_text_teardown_script(box_id));
}

core::VNode render_cue_text(const CueTextProps& props) {
  // Made once, since the installed script looks the elements up by these ids and a new pair would
  // leave its window keys behind.
  const CueTextIds& ids = core::use_first([] {
    const std::string uuid = model::new_id();
    return CueTextIds{"cue-txt-w-" + uuid, "cue-txt-b-" + uuid};
  });
  MarkupCache& cache = core::use_first([&] {
    return MarkupCache{props.text, cue_text_markup(props.text)};
  });
  // Text and markup are replaced together, as the text tells whether the markup is still current.
  // On the first render they already match, so the text is sanitised once.
  if (cache.text != props.text) cache = {props.text, cue_text_markup(props.text)};
  const std::weak_ptr<core::PageHost> page = core::use_page();
  // The box id is copied and the page held weakly, so the cleanup needs neither the ids nor a
  // living page.
  core::use_unmount([page, box = ids.box] {
    if (auto p = page.lock()) teardown_cue_text_fit(*p, box);
  });
  // The span starts at opacity 0 so the text is not seen before it has a fitted size; the script
  // removes the opacity. New markup in the span is what the mutation observer sees when the text
  // changes. With row 5, a pitch of 40 and a list 300 high, the scroll after a fit goes to 5 x 40
  // + 20 - 150 = 70.
  return core::el("div")
      .attr("class", "cue-text")
      .child(core::el("div")
                 .attr("id", ids.box)
                 .attr("class", "cue-text-content")
                 .attr("data-cue-scroll-pos", std::to_string(props.cue_scroll_pos))
                 .attr("data-scroll-after-fit", props.scroll_after_fit ? "1" : "0")
                 .on(core::EventType::mounted,
                     [page, box = ids.box, text = ids.text,
                      behavior = props.scroll_behavior](const core::PageEvent&) {
                       if (auto p = page.lock()) install_cue_text_fit(*p, box, text, behavior);
                     })
                 .child(core::el("span")
                            .attr("id", ids.text)
                            .attr("class", "cue-text-body")
                            .style("opacity: 0;")
                            .inner_html(cache.markup)));
}

}  // namespace qv::ui::widgets
