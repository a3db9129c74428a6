/*
 * Turns the machine's interface listing into sorted entries and keeps a signal up to date with
 * them. Each pass of the loop lists on the pool, filters and sorts, publishes a difference, then
 * sleeps until the next pass or a stop.
 */
#include "ui/windows/settings/interface_scan.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "runtime/timer.h"

namespace qv::ui::windows::settings {

std::vector<InterfaceEntry> interface_entries(const InterfaceListing& listed) {
  std::vector<InterfaceEntry> out;
  if (!listed) return out;
  for (const platform::Ipv4Interface& entry : *listed) {
    if (entry.loopback) continue;
    out.push_back(InterfaceEntry{entry.name, platform::dotted(entry.address)});
  }
  // A fixed order keeps a listing that merely comes back shuffled from counting as a change in
  // scan_interfaces.
  std::ranges::sort(out, [](const InterfaceEntry& a, const InterfaceEntry& b) {
    return std::tie(a.name, a.address) < std::tie(b.name, b.address);
  });
  return out;
}

runtime::Task<void> scan_interfaces(std::shared_ptr<const InterfaceScan> scan,
                                    core::OwnedSignal<std::vector<InterfaceEntry>> shown,
                                    std::stop_token stop) {
  for (;;) {
    std::vector<InterfaceEntry> found;
    if (scan->pool != nullptr && scan->list) {
      auto listed = co_await scan->pool->run(scan->list, std::nullopt, stop);
      if (stop.stop_requested()) co_return;
      // A failed pass leaves `found` empty, so addresses shown earlier are removed.
      if (listed) found = interface_entries(*listed);
    }
    if (found != shown.peek()) shown.set(std::move(found));
    if (!co_await runtime::sleep_for(scan->period, stop)) co_return;
  }
}

}  // namespace qv::ui::windows::settings
