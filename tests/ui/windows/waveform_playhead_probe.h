// A page script (an async function body) that watches a playing waveform
// for at least 200 ms and two frames once the page has settled: how far the playhead moved on the
// screen, how far the page's "--fill" says it should have, the played
// clip's scale at both reads, and how many changes other than the fills of
// playing elements reached the page.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string_view>

namespace qv::ui::windows::testing {

inline constexpr std::string_view kPlayheadProbe = R"js(
let patches = 0;
const seen = new MutationObserver((list) => {
  for (const m of list) {
    // The frame loop's own "--fill" on every playing element is not a patch.
    const fill = m.attributeName === 'style' && m.target.matches('.playing');
    if (!fill) ++patches;
  }
});
seen.observe(document.body,
             {subtree: true, childList: true, attributes: true, characterData: true});
const frame = () => new Promise((r) => requestAnimationFrame(r));
const parts = () => {
  const wave = document.querySelector('.waveform.playing');
  return wave && {wave, head: wave.querySelector('svg > rect[fill="var(--playing-color)"]'),
                  clip: wave.querySelector('clipPath rect'), svg: wave.querySelector('svg')};
};
// The patches that made the track playing may still be arriving on a busy
// machine: the watch starts once two frames in a row brought none (or after
// 120 frames, when patches that never stop are what it has to see).
for (let quiet = 0, frames = 0; quiet < 2 && frames < 120; ++frames) {
  const before = patches;
  await frame();
  quiet = patches === before ? quiet + 1 : 0;
}
const found = parts();
if (!found) return {error: 'no playing waveform'};
const {wave, head, clip, svg} = found;
if (!head || !clip || !svg) return {error: 'no playhead'};
const band = parseFloat(clip.getAttribute('width')) *
    svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
const read = () => ({
  left: head.getBoundingClientRect().left,
  fill: parseFloat(getComputedStyle(wave).getPropertyValue('--fill')),
  clip: new DOMMatrix(getComputedStyle(clip).transform).a,
});
patches = 0;
await frame();
const a = read();
// Counted in frames, not by a timer: the playhead moves only with frames,
// and on a busy machine 200 ms can pass without one.
const since = performance.now();
for (let n = 0; n < 2 || performance.now() - since < 200; ++n) await frame();
const b = read();
seen.disconnect();
return {moved: b.left - a.left, expected: (b.fill - a.fill) * band,
        fill: [a.fill, b.fill], clip: [a.clip, b.clip], patches};
)js";

// The probe's report for a track that started 5 s ago and lasts 20 s.
inline void expect_playhead_moved_alone(const nlohmann::json& r) {
  ASSERT_TRUE(r.is_object() && !r.contains("error")) << r.dump();
  EXPECT_EQ(r.value("patches", -1), 0) << r.dump();
  const double before = r["fill"][0].get<double>();
  const double after = r["fill"][1].get<double>();
  EXPECT_GT(before, 0.24) << r.dump();
  EXPECT_LT(after, 0.5) << r.dump();
  EXPECT_GT(after, before) << r.dump();
  EXPECT_GT(r["moved"].get<double>(), 2.0) << r.dump();
  EXPECT_NEAR(r["moved"].get<double>(), r["expected"].get<double>(), 1.0) << r.dump();
  EXPECT_NEAR(r["clip"][0].get<double>(), before, 1e-3) << r.dump();
  EXPECT_NEAR(r["clip"][1].get<double>(), after, 1e-3) << r.dump();
}

}  // namespace qv::ui::windows::testing
