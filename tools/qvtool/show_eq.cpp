#include "qvtool/show_eq.h"

#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "playback/output_eq_taps.h"
#include "runtime/timer.h"
#include "state/eq_target.h"

namespace qvtool {

namespace {

using nlohmann::json;
using qv::state::EqTarget;

// How long an analyser pass waits for the render to feed the tap: a track
// that ended feeds it no more, and the pass then goes on over silence.
constexpr std::chrono::seconds kLongestTapWait{1};

std::vector<std::string_view> eq_words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const auto space = line.find(' ');
    if (space != 0) words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

std::optional<std::size_t> position_arg(std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> float_arg(std::string_view text) {
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "output N" or "track N T" at words[1…], with how many words it took.
std::optional<std::pair<EqTarget, std::size_t>> eq_target_of(const std::vector<std::string_view>& w,
                                                             const qv::model::Project& project) {
  if (w.size() >= 3 && w[1] == "output") {
    const auto n = position_arg(w[2]);
    if (!n || *n >= project.outputs.size()) return std::nullopt;
    return std::pair{EqTarget::output(project.outputs[*n].id), std::size_t{3}};
  }
  if (w.size() >= 4 && w[1] == "track") {
    const auto n = position_arg(w[2]);
    const auto t = position_arg(w[3]);
    if (!n || !t || *n >= project.cues.size() || *t >= project.cues[*n].tracks.size()) {
      return std::nullopt;
    }
    const auto& cue = project.cues[*n];
    return std::pair{EqTarget::track(cue.id, cue.tracks[*t].id), std::size_t{4}};
  }
  return std::nullopt;
}

json analyser_levels(const qv::playback::Analyzer& analyzer) {
  json out = json::array();
  for (const float level : analyzer.levels()) out.push_back(level);
  return out;
}

json eq_error(std::string_view line, const char* message) {
  return {{"event", "error"}, {"message", message}, {"line", std::string(line)}};
}

}  // namespace

qv::runtime::Task<std::optional<json>> show_eq_command(std::string_view line,
                                                       qv::state::GlobalStore& store,
                                                       qv::playback::Scheduler& sched,
                                                       qv::runtime::Executor ui, ShowRta& rta) {
  const auto w = eq_words_of(line);
  if (w.empty() || (w[0] != "eq" && w[0] != "rta")) co_return std::nullopt;
  const auto passes = w.size() == 2 ? position_arg(w[1]) : std::nullopt;
  if (w[0] == "rta" && (w.size() == 1 || passes)) {
    if (!rta.tap) co_return eq_error(line, "no analyser tap installed");
    // As the window's loop: a pass, then 33 ms, for as many passes as asked.
    // A pass also waits until the render has fed both rings (for a while): a
    // ring found empty has its levels fall as over silence, and the reading
    // would follow the scheduler. Both, since the two are read one after the
    // other: a block written between the reads is in pre's tick but still
    // unread in post's ring, so after a render thread the machine kept
    // waiting, post's ring may hold samples while pre's is empty.
    const auto fed = [&] {
      return rta.tap->post_ring->readable() != 0 && rta.tap->pre_ring->readable() != 0;
    };
    for (std::size_t i = 0; i < passes.value_or(1); ++i) {
      if (i > 0) co_await qv::runtime::sleep_for(std::chrono::milliseconds(33));
      const auto give_up = std::chrono::steady_clock::now() + kLongestTapWait;
      while (!fed() && std::chrono::steady_clock::now() < give_up)
        co_await qv::runtime::sleep_for(std::chrono::milliseconds(5));
      rta.post->tick(*rta.tap->post_ring);
      rta.pre->tick(*rta.tap->pre_ring);
    }
    co_return json{
        {"event", "rta"}, {"post", analyser_levels(*rta.post)}, {"pre", analyser_levels(*rta.pre)}};
  }
  const auto target = eq_target_of(w, store.project.peek());
  if (!target) co_return eq_error(line, "no such output or track");
  const auto& [eq_target, used] = *target;
  if (w[0] == "rta") {
    const auto resolved = qv::state::resolve_eq_target(store.project.peek(), eq_target);
    if (!resolved) co_return eq_error(line, "not an audio target");
    const float rate = resolved->rate_hz == 0 ? 48000.0f : static_cast<float>(resolved->rate_hz);
    rta.tap = std::make_shared<qv::mixer::RtaTap>(eq_target.kind == EqTarget::Kind::track
                                                      ? qv::mixer::TapTarget::Track
                                                      : qv::mixer::TapTarget::Output,
                                                  eq_target.id);
    rta.post = std::make_unique<qv::playback::Analyzer>(rate);
    rta.pre = std::make_unique<qv::playback::Analyzer>(rate);
    auto installing = qv::playback::install_rta(sched, store.project.peek().outputs,
                                                resolved->device_key, rta.tap);
    co_await std::move(installing);
    co_return json{{"event", "rta_installed"}, {"rate", rate}};
  }
  const auto freq = w.size() == used + 2 ? float_arg(w[used]) : std::nullopt;
  const auto gain = w.size() == used + 2 ? float_arg(w[used + 1]) : std::nullopt;
  if (!freq || !gain) co_return eq_error(line, "eq needs FREQ and GAIN");
  qv::model::Equalizer eq;
  eq.bands.push_back(
      qv::model::Band{.kind = qv::model::BandKind::Peak, .freq = *freq, .gain = *gain});
  qv::state::apply_eq_edit(store, &sched, ui, eq_target, eq);
  co_return json{{"event", "eq_applied"}};
}

}  // namespace qvtool
