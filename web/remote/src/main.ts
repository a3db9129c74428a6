// The browser remote's entry: the build hands it the URLs of the shared
// stylesheets and icons by file path.
import { App } from "./app";
import { AppStore, initial_state } from "./app_store";
import { render } from "./dom";
import { install_keys } from "./keys";
import {
  start_clock,
  start_compact_query,
  start_event_stream,
  start_focus,
  start_progress,
} from "./loops";
import { AssetUrls, asset_url, set_asset_urls } from "./widgets";

// The shared stylesheets in link order: a later sheet wins at equal
// specificity.
const STYLESHEETS = [
  "main", "light", "dark", "button", "tooltip", "cuetext", "grid", "stepper", "dropdown",
  "slider", "meter", "cuelist", "focus_overlay", "edit_cue_text", "alert", "waveform", "tabs",
  "popup_button", "context_menu", "notifications", "eq_editor",
];

export function start(urls: AssetUrls): void {
  set_asset_urls(urls);
  for (const name of STYLESHEETS) {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = asset_url("styles/" + name + ".css");
    document.head.appendChild(link);
  }
  const main = document.getElementById("main");
  if (!main) return;
  const dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
  let app: App | null = null;
  const wake_progress = start_progress();
  const store = new AppStore(
    initial_state(dark, Math.floor(Date.now())),
    // Soon after the change that asked for it, once per burst of changes.
    (fn) => queueMicrotask(fn),
    () => {
      if (!app) return;
      const theme = store.state.dark ? "dark" : "light";
      if (document.body.className !== theme) document.body.className = theme;
      render(main, app.root());
      wake_progress();
      // For a PerformanceObserver (the page benchmark); not kept, so a long
      // show does not fill the timeline.
      performance.mark("qv-rendered");
      performance.clearMarks();
    },
  );
  app = new App(store);
  store.request();
  install_keys(store);
  start_compact_query(store);
  start_focus(store);
  start_clock(store);
  start_event_stream(store);
}
