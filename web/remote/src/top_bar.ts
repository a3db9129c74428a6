// The two bars; the stylesheet shows the top bar normally and the mobile
// bar in the compact layout.
import { go_selected, send, send_newest, stop_selected } from "./actions";
import { AppStore, CueTextVisibility } from "./app_store";
import { decibel_label } from "./format";
import { RemoteOutput } from "./records";
import { button, icon, popup_button, PopupState, slider, SliderState } from "./widgets";
import { el, VElement } from "./vnode";

// What the bars keep between renders: the volume popup of each bar and a
// slider state per output.
export class BarsState {
  readonly mobile_volume: PopupState;
  readonly top_volume: PopupState;
  private readonly sliders = new Map<string, SliderState>();
  constructor(private readonly changed: () => void) {
    this.mobile_volume = new PopupState(changed);
    this.top_volume = new PopupState(changed);
  }
  slider(id: string): SliderState {
    let s = this.sliders.get(id);
    if (!s) {
      s = new SliderState(this.changed);
      this.sliders.set(id, s);
    }
    return s;
  }
}

const VISIBILITY_ICONS = ["eye", "eye-off", "scan-eye"];

export function next_visibility(v: CueTextVisibility): CueTextVisibility {
  switch (v) {
    case CueTextVisibility.Show:
      return CueTextVisibility.Hide;
    case CueTextVisibility.Hide:
      return CueTextVisibility.Dynamic;
    case CueTextVisibility.Dynamic:
      return CueTextVisibility.Show;
  }
}

function multiplay_button(store: AppStore): VElement {
  return button({
    icon: icon(store.state.snapshot.settings.multiplay ? "ellipsis" : "dot"),
    hint: "Toggle single/multi play",
    onclick: () => void send(store, { type: "toggle_multiplay" }),
  });
}

function select_next_button(store: AppStore): VElement {
  return button({
    icon: icon(store.state.snapshot.settings.select_next_cue_on_play ? "corner-down-left" : "minus"),
    hint: "Toggle select next after play",
    onclick: () => void send(store, { type: "toggle_select_next_on_play" }),
  });
}

function dark_mode_button(store: AppStore): VElement {
  return button({
    icon: icon(store.state.dark ? "moon" : "sun"),
    hint: "Toggle dark mode",
    onclick: () => store.update({ dark: !store.state.dark }),
  });
}

function output_slider(store: AppStore, bars: BarsState, output: RemoteOutput): VElement {
  return el("div")
    .attr("class", "slider-labeled")
    .child(
      slider(
        {
          value: Math.sqrt(Math.max(0, output.volume)),
          min: 0,
          max: 1,
          onchange: (position) =>
            void send_newest(store, `volume ${output.id}`, {
              type: "set_output_volume",
              id: output.id,
              volume: position * position,
            }),
        },
        bars.slider(output.id),
      ),
      el("div").attr("class", "slider-overlay-label").child(output.name),
      el("div").attr("class", "slider-overlay-label db").child(decibel_label(output.volume)),
    );
}

function output_volume_button(store: AppStore, bars: BarsState, popup: PopupState): VElement {
  return popup_button(
    {
      icon: icon("volume-2"),
      hint: "Output volume",
      content: () =>
        el("div")
          .attr("class", "vertical stretch-2")
          .child(...store.state.snapshot.outputs.map((o) => output_slider(store, bars, o))),
    },
    popup,
  );
}

export function top_bar(store: AppStore, bars: BarsState): VElement[] {
  const stop_all = () => void send(store, { type: "stop_all" });
  const mobile = el("div")
    .with_key("mobile-bar")
    .attr("class", "mobile-bar")
    .child(
      button({ text: "GO", onclick: () => void go_selected(store) }),
      multiplay_button(store),
      select_next_button(store),
      button({ icon: icon("ban"), onclick: stop_all }),
      dark_mode_button(store),
      output_volume_button(store, bars, bars.mobile_volume),
    );
  const top = el("div")
    .with_key("top-bar")
    .attr("class", "grid-3 top-bar")
    .child(
      el("div"),
      el("div")
        .attr("class", "horizontal center")
        .child(
          button({
            icon: icon("play"),
            hint: "Play selected cue",
            onclick: () => void go_selected(store),
          }),
          button({
            icon: icon("square"),
            hint: "Stop selected cue",
            onclick: () => stop_selected(store),
          }),
          button({ icon: icon("ban"), hint: "Stop all cues", onclick: stop_all }),
          button({
            icon: icon("rotate-ccw"),
            hint: "Reset played",
            onclick: () => void send(store, { type: "reset_played_cues" }),
          }),
          multiplay_button(store),
          select_next_button(store),
          button({
            icon: icon(VISIBILITY_ICONS[store.state.cue_text_visibility]),
            hint: "Toggle cue text visibility",
            onclick: () =>
              store.update({ cue_text_visibility: next_visibility(store.state.cue_text_visibility) }),
          }),
        ),
      el("div")
        .attr("class", "horizontal end")
        .child(dark_mode_button(store), output_volume_button(store, bars, bars.top_volume)),
    );
  return [mobile, top];
}
