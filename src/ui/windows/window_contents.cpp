/*
 * Fills a table from window kind to a factory that builds that window's component tree. None of
 * the factories runs here; each runs later, when the table is asked for its kind's content, with
 * that window's props. Their captures therefore have to last as long as the table: the shared
 * pointer keeps the services struct alive, but not what its raw pointers refer to. Null services
 * are accepted, and the factories that read a field then pass null on.
 */
#include "platform/interface_addresses.h"
#include "ui/windows/batch_edit/batch_edit_window.h"
#include "ui/windows/clock/clock_window.h"
#include "ui/windows/cue_text_viewer/cue_text_viewer_window.h"
#include "ui/windows/edit_cue/edit_cue_window.h"
#include "ui/windows/edit_cue_text/edit_cue_text_window.h"
#include "ui/windows/eq/eq_window.h"
#include "ui/windows/import_cues/import_cues_window.h"
#include "ui/windows/meters/meters_window.h"
#include "ui/windows/settings/settings_window.h"
#include "ui/windows/window_host.h"

namespace qv::ui::windows {

// Each window's component, registered by kind.
WindowContents program_window_contents(std::shared_ptr<const WindowServices> services) {
  WindowContents contents;
  contents.set(WindowKind::edit_cue, [services](const WindowProps& props) {
    return edit_cue_window(EditCueProps{.store = props.store,
                                        .cue_index = props.cue_index,
                                        .cue_id = props.cue_id,
                                        .services = services});
  });
  contents.set(WindowKind::edit_cue_text, [](const WindowProps& p) {
    return edit_cue_text_window({p.store, p.cue_index, p.cue_id});
  });
  contents.set(WindowKind::import_cues, [](const WindowProps& p) {
    return import_cues_window(ImportCuesProps{p.store, p.imports});
  });
  contents.set(WindowKind::batch_edit, [services](const WindowProps& p) {
    return batch_edit_window(BatchEditProps{p.store, services ? services->playback : nullptr});
  });
  contents.set(WindowKind::clock,
               [](const WindowProps& p) { return clock_window(ClockWindowProps{p.store}); });
  contents.set(WindowKind::meters,
               [](const WindowProps& p) { return meters_window(MetersWindowProps{p.store}); });
  contents.set(WindowKind::cue_text_viewer, [](const WindowProps& p) {
    return cue_text_viewer_window(CueTextViewerProps{p.store});
  });
  // Built once per table and captured by the settings factory, so successive settings windows
  // share one scan object, while the volume access is made anew for each window.
  auto interfaces = std::make_shared<settings::InterfaceScan>(settings::InterfaceScan{
      .pool = services ? services->pool : nullptr, .list = platform::ipv4_interfaces});
  contents.set(WindowKind::settings, [interfaces, services](const WindowProps& p) {
    return settings::settings_window(settings::SettingsWindowProps{
        p.store, interfaces,
        settings::DeviceVolumeAccess::over_hosts(services ? services->pool : nullptr,
                                                 platform::audio::Hosts::process())});
  });
  // The target is optional and must not be dereferenced when absent, so a request without one gets
  // an empty fragment as its content.
  contents.set(WindowKind::eq, [services](const WindowProps& p) {
    if (!p.eq_target) return core::fragment();
    return eq_window(
        EqWindowProps{p.store, *p.eq_target, services ? services->scheduler : nullptr});
  });
  return contents;
}

}  // namespace qv::ui::windows
