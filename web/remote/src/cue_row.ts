// A play-only cue row with the desktop row's markup: play or stop, number,
// name, the flash overlay, elapsed, remaining and length. The stylesheet
// decides which of the times show.
import { format_duration, zero_padded } from "./format";
import { RemoteCue } from "./records";
import {
  cue_animation_timing,
  cue_elapsed,
  cue_is_playing,
  cue_length,
  cue_remaining,
} from "./playback";
import { button, icon } from "./widgets";
import { el, Handler, VElement, VNode } from "./vnode";

export interface CueRowProps {
  cue: RemoteCue | null;  // null: the header row
  now_ms: number;
  selected: boolean;
  tooltip?: boolean;
  onclick?: Handler;
  onplay?: Handler;
  overlay?: VNode;
}

export function row_class(header: boolean, selected: boolean, finished: boolean, playing: boolean) {
  const words = ["", header ? "placeholder" : "", selected ? "selected" : "", "", "",
    finished ? "finished" : "", playing ? "playing" : "", "", ""];
  return "cue-row horizontal" + words.map((w) => " " + w).join("");
}

function label(cls: string, text: string): VElement {
  return el("div").attr("class", cls).child(text);
}

export function cue_row(p: CueRowProps): VElement {
  const cue = p.cue;
  const header = cue === null;
  const playing = cue ? cue_is_playing(cue) : false;
  const timing = cue ? cue_animation_timing(cue) : { start_ms: 0, length_ms: 0 };
  const row = el("div")
    .attr("id", cue?.id ?? "")
    .attr("class", row_class(header, p.selected, cue?.finished ?? false, playing))
    .attr("style", playing ? "" : "--fill: 0")
    .attr("data-started-at", playing ? String(timing.start_ms) : "")
    .attr("data-duration", playing ? String(timing.length_ms) : "");
  if (p.onclick) row.listen("click", p.onclick);
  row.child(
    button({
      type: "flat",
      icon: icon(playing ? "square" : "play"),
      tooltip: p.tooltip,
      onclick: p.onplay,
    }),
  );
  row.child(
    el("div").attr("class", "label number").child(cue ? zero_padded(cue.number, 3) : "#"),
  );
  row.child(label("label fill nowrap-elipsis ", cue ? cue.name : "Name"));
  row.child(p.overlay ?? null);
  let elapsed = "";
  let remaining = "";
  if (!cue) {
    elapsed = "Elapsed";
    remaining = "Remaining";
  } else if (playing) {
    elapsed = format_duration(cue_elapsed(cue, p.now_ms));
    remaining = "-" + format_duration(cue_remaining(cue, p.now_ms));
  }
  row.child(label("label timestamp elapsed", elapsed));
  row.child(label("label timestamp remaining", remaining));
  row.child(label("label timestamp length", cue ? format_duration(cue_length(cue)) : "Length"));
  return row;
}
