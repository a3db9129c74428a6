/*
 * Reads and writes the volume of one audio device: the id text is split into a host and that
 * host's uid, the host does the actual work, and values going either way pass through the same
 * clamp.
 */
#include "output/device_volume.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/log.h"

namespace qv::output {

namespace audio = platform::audio;

namespace {

// An id text without a host key names a device of the default host.
std::pair<std::shared_ptr<audio::Host>, std::string> host_and_uid(audio::Hosts& hosts,
                                                                  std::string_view id_text) {
  // The host may come back null, so both callers test it before use.
  if (auto id = audio::DeviceId::parse(id_text)) return {hosts.host_for(*id), id->uid};
  return {hosts.default_host(), std::string(id_text)};
}

double clamp_volume(double v) {
  // NaN skips the clamp because it has no order against the bounds; 1.3 becomes 1.0 and -0.2
  // becomes 0.0.
  return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0);
}

}  // namespace

std::optional<double> get_device_volume(audio::Hosts& hosts, std::string_view id_text) {
  auto [host, uid] = host_and_uid(hosts, id_text);
  if (!host) return std::nullopt;
  auto volume = host->device_volume(uid);
  if (!volume) return std::nullopt;
  return clamp_volume(*volume);
}

void set_device_volume(audio::Hosts& hosts, std::string_view id_text, double volume) {
  auto [host, uid] = host_and_uid(hosts, id_text);
  if (!host) return;
  auto written = host->set_device_volume(uid, clamp_volume(volume));
  if (!written && written.error() != audio::AudioError::device_not_found) {
    // The caller gets no result, so this line is the only trace of a failure; the id logged is the
    // uid without its host key.
    log::warn("failed to set device volume", {{"device_id", uid},
                                              {"status", static_cast<int>(written.error())},
                                              {"err", audio::user_text(written.error())}});
  }
}

}  // namespace qv::output
