// The machine's IPv4 interfaces as the Timecode tab offers them for Art-Net
// output, listed again every few seconds while the tab is shown.
//
//   auto scan = std::make_shared<const InterfaceScan>(
//       InterfaceScan{.pool = pool, .list = platform::ipv4_interfaces});
//   tasks.spawn([=](std::stop_token stop) { return scan_interfaces(scan, shown, stop); });
//
// The listing runs on the blocking pool; the loop itself runs on the UI
// thread and writes the shown list only when the scan found something else,
// so an unchanged network draws nothing again.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/interface_addresses.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"
#include "ui/core/component.h"
#include "ui/windows/settings/timecode_choices.h"

namespace qv::ui::windows::settings {

using InterfaceListing = std::expected<std::vector<platform::Ipv4Interface>, std::string>;

inline constexpr std::chrono::milliseconds kInterfaceScanPeriod{3000};

struct InterfaceScan {
  runtime::BlockingPool* pool = nullptr;   // none: nothing is listed
  std::function<InterfaceListing()> list;  // blocks; runs on the pool
  std::chrono::milliseconds period = kInterfaceScanPeriod;
};

// The addresses of the non-loopback interfaces, sorted by name and then by
// address text, byte for byte; a failed listing gives none.
std::vector<InterfaceEntry> interface_entries(const InterfaceListing& listed);

// Lists at once, then after every period, until `stop`.
runtime::Task<void> scan_interfaces(std::shared_ptr<const InterfaceScan> scan,
                                    core::OwnedSignal<std::vector<InterfaceEntry>> shown,
                                    std::stop_token stop);

}  // namespace qv::ui::windows::settings
