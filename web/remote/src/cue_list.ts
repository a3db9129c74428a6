// The remote's cue list: the desktop list's markup over the snapshot's
// cues, drawing only the rows near the viewport so that thousands of cues
// stay smooth on a phone. Every index is the cue's place in the snapshot.
import { cue_row } from "./cue_row";
import { cue_is_playing } from "./playback";
import { RemoteCue } from "./records";
import { el, VElement, VNode } from "./vnode";

const WINDOW_MARGIN_PX = 800;  // drawn above and below the viewport
const WINDOW_STEP = 10;
const MIN_PITCH_PX = 23;

export interface RowWindow {
  start: number;
  end: number;
}

function margin_rows(pitch: number): number {
  return Math.ceil(WINDOW_MARGIN_PX / pitch);
}

export function window_start_for(scroll_top: number, pitch: number): number {
  const first = Math.max(0, Math.floor(scroll_top / pitch));
  const m = Math.max(0, first - margin_rows(pitch));
  return Math.floor(m / WINDOW_STEP) * WINDOW_STEP;
}

export function rendered_window(
  n: number,
  window_start: number,
  viewport_height: number,
  pitch: number,
): RowWindow {
  const visible = Math.max(0, Math.ceil(viewport_height / pitch));
  const size = visible + 2 * margin_rows(pitch) + WINDOW_STEP;
  const last = Math.max(0, n - size);
  const start = Math.min(window_start, last);
  return { start, end: Math.min(n, start + size) };
}

function css_pixels(style: CSSStyleDeclaration, name: string): number {
  const n = parseFloat(style.getPropertyValue(name));
  return Number.isFinite(n) ? n : 0;
}

// The distance from one row to the next, from the list's stylesheet values.
export function row_pitch(list: HTMLElement): number {
  const s = getComputedStyle(list);
  return (
    css_pixels(s, "--element-height") +
    css_pixels(s, "--padding") +
    css_pixels(s, "--border-width") +
    2 * css_pixels(s, "--separator-spacing")
  );
}

// A drawn row and what it was drawn from. A row reads the clock only while
// its cue plays.
interface DrawnRow {
  cue: RemoteCue;
  selected: boolean;
  now_ms: number;
  last: boolean;
  on_select: (index: number) => void;
  on_play: (index: number) => void;
  nodes: [VElement, VElement | null];
}

// Where the list is scrolled and how tall it is, and the rows drawn last,
// kept between renders. A row whose inputs did not change is handed back
// as the same nodes, which the page patcher then skips whole.
export class ListView {
  window_start = 0;
  viewport_height = 1000;
  pitch = 40;
  readonly rows = new Map<number, DrawnRow>();
  constructor(private readonly changed: () => void) {}
  measure(list: HTMLElement): void {
    const pitch = Math.max(row_pitch(list), MIN_PITCH_PX);
    const height = list.clientHeight;
    const start = window_start_for(list.scrollTop, pitch);
    if (pitch === this.pitch && height === this.viewport_height && start === this.window_start) {
      return;
    }
    this.pitch = pitch;
    this.viewport_height = height;
    this.window_start = start;
    this.changed();
  }
}

export interface CueListProps {
  cues: RemoteCue[];
  selected: number;
  now_ms: number;
  view: ListView;
  on_select: (index: number) => void;
  on_play: (index: number) => void;
}

export function row_overlay(index: number): VElement {
  return el("div").attr("class", "cue-row-overlay").attr("id", "cue-row-overlay-" + index);
}

export function cue_list(p: CueListProps): VNode[] {
  const n = p.cues.length;
  const w = rendered_window(n, p.view.window_start, p.view.viewport_height, p.view.pitch);
  const header = el("div")
    .with_key("list-header")
    .attr("class", "cue-list-header")
    .child(cue_row({ cue: null, now_ms: p.now_ms, selected: false }));
  const list = el("div")
    .attr("id", "cue-list-scroll")
    .attr("class", "content cue-list ")
    .listen("scroll", (e) => p.view.measure(e.currentTarget as HTMLElement))
    .on_mount((node) => {
      p.view.measure(node);
      new ResizeObserver(() => p.view.measure(node)).observe(node);
    });
  list.child(el("div").with_key("top").attr("class", "cue-list-spacer").attr(
    "style",
    "--rows: " + w.start + ";",
  ));
  const drawn = p.view.rows;
  for (const i of drawn.keys()) if (i < w.start || i >= w.end) drawn.delete(i);
  for (let i = w.start; i < w.end; ++i) {
    const cue = p.cues[i];
    const selected = p.selected === i;
    const now_ms = cue_is_playing(cue) ? p.now_ms : 0;
    const last = i + 1 === n;
    let d = drawn.get(i);
    if (
      !d ||
      d.cue !== cue ||
      d.selected !== selected ||
      d.now_ms !== now_ms ||
      d.last !== last ||
      d.on_select !== p.on_select ||
      d.on_play !== p.on_play
    ) {
      const { on_select, on_play } = p;
      const row = cue_row({
        cue,
        now_ms,
        selected,
        onclick: () => on_select(i),
        onplay: () => on_play(i),
        overlay: row_overlay(i),
      }).with_key("row-" + i);
      const separator = last ? null : el("div").with_key("sep-" + i).attr("class", "cue-row-separator");
      d = { cue, selected, now_ms, last, on_select, on_play, nodes: [row, separator] };
      drawn.set(i, d);
    }
    list.child(...d.nodes);
  }
  list.child(el("div").with_key("bottom").attr("class", "cue-list-spacer bottom").attr(
    "style",
    "--rows: " + (n - w.end) + ";",
  ));
  return [
    header,
    el("div").with_key("list").attr("class", "content-no-scroll cue-list-container").child(list),
  ];
}
