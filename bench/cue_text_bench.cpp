// The cue text's costs.
//
// Sanitiser throughput on a 2,000-character text as the editor toolbar
// writes it, on a 20 KB one (what each keystroke in a long cue text costs;
// goal under 1 ms) and on 1 MB of hostile markup, each against gumbo's parse
// of the same text alone. The toolbar's texts are in sanitised form already,
// so only the tag their cut leaves unfinished at the end is parsed; the
// hostile text is parsed whole, up to the tag bound.
//
// The fit in a real WebKitGTK page under Xvfb: a 2,000-character HTML text
// in a viewer box (bound 2000 px), refitted 20 times by text changes. Per
// fit: the layout passes of the binary search (the text's scrollHeight
// reads; at most 11 for 2000 px) and the time from the first to the last.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "project/cue_html.h"
#include "ui/widgets/cue_text.h"
#include "ui/widgets/cue_text_format.h"
#include "ui_bench.h"

namespace {

using nlohmann::json;

std::string toolbar_text(std::size_t size = 2000) {
  const std::string pieces[] = {
      "<span style=\"font-weight: bold;\">Standby</span> lights ",
      "<span style=\"color: rgb(255, 107, 107);\">and sound</span> ",
      "<div><span style=\"font-style: italic; text-decoration: underline;\">Go on the "
      "downbeat</span><br>then fade</div>",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += pieces[i % 3];
  return text.substr(0, size);
}

std::string hostile_megabyte() {
  const std::string pieces[] = {
      "<img src=x onerror=alert(1)>",
      "<script>alert(1)</script>",
      "<a href=\"javascript:alert(1)\">x</a>",
      "<div style=\"background:url(x)\">y</div>",
      "<svg onload=alert(1)><circle/></svg>",
      "<b><i>x</b></i>",
      "&lt;&amp;&#60;",
      "<iframe src=x></iframe>",
      "plain text between the tags ",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < (1u << 20); ++i) text += pieces[i % 9];
  return text;
}

void sanitise(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::project::sanitize_cue_html(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&options, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SanitiseToolbarText(benchmark::State& state) {
  sanitise(state, toolbar_text());
}
void BM_GumboParseToolbarText(benchmark::State& state) {
  parse_only(state, toolbar_text());
}
void BM_SanitiseKeystroke20KB(benchmark::State& state) {
  sanitise(state, toolbar_text(20'000));
}
void BM_GumboParseKeystroke20KB(benchmark::State& state) {
  parse_only(state, toolbar_text(20'000));
}
void BM_SanitiseHostileMegabyte(benchmark::State& state) {
  sanitise(state, hostile_megabyte());
}
// Gumbo on the whole megabyte; the sanitiser hands it only the markup up to
// its tag bound, so it may well be faster than this.
void BM_GumboParseHostileMegabyte(benchmark::State& state) {
  parse_only(state, hostile_megabyte());
}
BENCHMARK(BM_SanitiseToolbarText);
BENCHMARK(BM_GumboParseToolbarText);
BENCHMARK(BM_SanitiseKeystroke20KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GumboParseKeystroke20KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SanitiseHostileMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboParseHostileMegabyte)->Unit(benchmark::kMillisecond);

void BM_CueTextFitInWebKitGtk(benchmark::State& state) {
  const std::string text = toolbar_text();
  const std::string styles = "file://" QV_SOURCE_DIR "/web/styles/";
  std::ostringstream page;
  page << "<!doctype html><html><head><meta charset=\"utf-8\">"
       << "<link rel=\"stylesheet\" href=\"" << styles << "main.css\">"
       << "<link rel=\"stylesheet\" href=\"" << styles << "dark.css\">"
       << "<link rel=\"stylesheet\" href=\"" << styles << "cuetext.css\">"
       << "</head><body class=\"dark\" style=\"margin: 0\">"
       << "<div class=\"cue-text-fill\" style=\"width: 1200px; height: 900px\">"
       << "<div class=\"cue-text\"><div id=\"box\" class=\"cue-text-content\" "
          "data-cue-scroll-pos=\"0\" data-scroll-after-fit=\"0\">"
       << "<span id=\"text\" class=\"cue-text-body\" style=\"opacity: 0;\">"
       << qv::ui::widgets::cue_text_markup(text).markup()
       << "</span></div></div></div></body></html>\n";
  const std::string body = "const texts = " + json::array({text, text + " and once more"}).dump() +
                           ";\n" + R"js(
const read = Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight");
let reads = 0, first = 0, last = 0;
Object.defineProperty(Element.prototype, "scrollHeight", {
  configurable: true,
  get() {
    const mine = this.id === "text";
    if (mine && reads++ === 0) first = performance.now();
    const value = read.get.call(this);
    if (mine) last = performance.now();
    return value;
  },
});
const box = document.getElementById("box");
const ready = () => new Promise((done) => {
  const check = () => (box.classList.contains("cue-text-ready") ? done() : requestAnimationFrame(check));
  requestAnimationFrame(check);
});
)js" + qv::ui::widgets::cue_text_fit_script("box", "text", "instant") +
                           R"js(
await ready();
let passes = 0, ms = 0, fits = 0, most = 0;
for (let i = 0; i < 20; i++) {
  reads = 0;
  document.getElementById("text").innerHTML = texts[i % 2];
  await new Promise((r) => setTimeout(r, 0));
  await ready();
  passes += reads; ms += last - first; fits++; most = Math.max(most, reads);
}
return { passes: passes / fits, most, msPerFit: ms / fits, font: document.getElementById("text").style.fontSize };
)js";
  for (auto _ : state) {
    const auto run = qv::bench::run_in_webkit(QV_SOURCE_DIR, page.str(), body);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      break;
    }
    const json& measured = *run;
    state.SetIterationTime(measured.value("msPerFit", 0.0) / 1000.0);
    state.counters["layout_passes"] = measured.value("passes", 0.0);
    state.counters["most_passes"] = measured.value("most", 0);
    state.SetLabel("font " + measured.value("font", std::string()));
  }
}
BENCHMARK(BM_CueTextFitInWebKitGtk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
