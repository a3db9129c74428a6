/*
 * Renders the content of the settings window as a tab bar whose pages come from a static table of
 * titles and page builders. A render first publishes what the pages look up as contexts: row
 * playback, the interface scan and the device volume link. It then puts an Escape handler on the
 * window's message object and takes it off again on unmount. The store travels separately, copied
 * into the builder of each tab.
 */
#include "ui/windows/settings/settings_window.h"

#include <string>
#include <utility>

#include "state/row_playback_impl.h"
#include "ui/widgets/tabs.h"
#include "ui/windows/settings/control_devices.h"
#include "ui/windows/settings/general_settings.h"
#include "ui/windows/settings/outputs_tab.h"
#include "ui/windows/settings/timecode_tab.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows::settings {
namespace {

using core::el;
using core::VNode;

VNode render_settings_window(const SettingsWindowProps& props) {
  auto store = props.store;
  auto messages = core::use_context<WindowMessages>();
  auto context = core::use_context<WindowContext>();
  // Held weakly so that the key handler below does not keep the window alive. Without a window
  // context it stays empty and Escape does nothing.
  std::weak_ptr<DesktopWindow> self = context ? context->self : std::weak_ptr<DesktopWindow>{};

  const auto& playback =
      core::use_first([&] { return std::make_shared<state::GlobalRowPlayback>(store); });
  core::provide_context<model::RowPlayback>(playback);
  if (props.interfaces) core::provide_context(props.interfaces);
  core::provide_context(core::use_first([&]() -> std::shared_ptr<DeviceVolumeLink> {
    if (!context || !context->host) return nullptr;
    return std::make_shared<DeviceVolumeLink>(context->host->ui, props.device_volume);
  }));

  core::use_first([&] {
    if (messages) {
      // What the dialog and an open dropdown left: Escape closes the window.
      messages->handler = [self](const nlohmann::json& m) {
        // A message without a type reads as "" and is dropped here.
        if (m.value("type", "") != "keydown") return;
        auto code = m.find("code");
        if (code == m.end() || !code->is_string() || *code != "Escape") return;
        if (auto window = self.lock()) window->close();
      };
    }
    return true;
  });
  core::use_unmount([messages] {
    if (messages) messages->handler = nullptr;
  });

  widgets::TabBarProps tabs;
  for (const SettingsTab& tab : settings_tabs()) {
    tabs.titles.emplace_back(tab.title);
    // The closure owns copies of the store and the builder, so it does not depend on this render's
    // locals when the tab bar calls it.
    tabs.pages.emplace_back([store, page = tab.page] { return page(store); });
  }
  return el("div").attr("class", "container").child(widgets::tab_bar(std::move(tabs)));
}

}  // namespace

const std::vector<SettingsTab>& settings_tabs() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<SettingsTab> kTabs{
      {"Outputs",
       [](const std::shared_ptr<state::GlobalStore>& store) { return outputs_list(store); }},
      {"Control Devices",
       [](const std::shared_ptr<state::GlobalStore>& store) {
         return control_devices_list(store);
       }},
      {"Timecode",
       [](const std::shared_ptr<state::GlobalStore>& store) {
         return timecode_sources_list(TimecodeTabProps{store});
       }},
      {"General",
       [](const std::shared_ptr<state::GlobalStore>& store) {
         return general_settings(GeneralSettingsProps{store});
       }},
  };
  return kTabs;
}

const core::FunctionComponent<SettingsWindowProps> settings_window{"settings_window",
                                                                   render_settings_window};

}  // namespace qv::ui::windows::settings
