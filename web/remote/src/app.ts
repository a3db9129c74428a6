// The remote's root: focus overlay, password overlay, then the container
// with the bars, the cue list, the selected cue's text and the bottom bar.
import { send } from "./actions";
import { AppStore, CueTextVisibility } from "./app_store";
import { cue_list, ListView } from "./cue_list";
import { cue_text, CueTextIds } from "./cue_text";
import { password_overlay, PasswordEntry } from "./password_overlay";
import { BarsState, top_bar } from "./top_bar";
import { focus_overlay } from "./widgets";
import { el, VNode } from "./vnode";

// Whether the cue text panel shows for the selected cue's text (undefined:
// no cue there). The compact layout shows only a cue that has text.
export function cue_text_shown(
  text: string | undefined,
  compact: boolean,
  visibility: CueTextVisibility,
): boolean {
  const has_text = text !== undefined && text !== "";
  if (compact) return has_text;
  switch (visibility) {
    case CueTextVisibility.Show:
      return true;
    case CueTextVisibility.Hide:
      return false;
    case CueTextVisibility.Dynamic:
      return has_text;
  }
}

export class App {
  readonly bars: BarsState;
  readonly view: ListView;
  readonly password = new PasswordEntry();
  readonly text_ids = new CueTextIds();

  // Kept for the app's life so that unchanged rows keep their nodes.
  private readonly select_row = (i: number) => this.store.update({ selected: i });
  private readonly play_row = (i: number) => {
    const c = this.store.state.snapshot.cues[i];
    if (!c) return;
    void send(this.store, c.playing ? { type: "stop_cue", id: c.id } : { type: "play_cue", id: c.id });
  };

  constructor(readonly store: AppStore) {
    const changed = () => store.request();
    this.bars = new BarsState(changed);
    this.view = new ListView(changed);
  }

  root(): VNode[] {
    const store = this.store;
    const s = store.state;
    const cue = s.snapshot.cues[s.selected];
    const container = el("div").with_key("container").attr("class", "container remote");
    container.child(...top_bar(store, this.bars));
    container.child(
      ...cue_list({
        cues: s.snapshot.cues,
        selected: s.selected,
        now_ms: s.now_ms,
        view: this.view,
        on_select: this.select_row,
        on_play: this.play_row,
      }),
    );
    if (cue_text_shown(cue?.text, s.compact, s.cue_text_visibility)) {
      container.child(
        cue_text({ text: cue?.text ?? "", scroll_behavior: "instant" }, this.text_ids).with_key(
          "cue-text",
        ),
      );
    }
    container.child(el("div").with_key("bottom-bar").attr("class", "grid-3 bottom-bar"));
    return [
      s.focused ? null : focus_overlay().with_key("focus-overlay"),
      s.password_required ? password_overlay(store, this.password).with_key("password") : null,
      container,
    ];
  }
}
