// The page's loops: the event stream, the clock, the compact-layout query
// and the focus.
import { select_and_scroll } from "./actions";
import { AppStore } from "./app_store";
import { RemoteSnapshot } from "./records";
import { SnapshotReader } from "./snapshot_reader";

export const COMPACT_QUERY = "(max-width: 700px), ((pointer: coarse) and (max-height: 500px))";
const CLOCK_MS = 500;
const FLASH_MS = 800;

// Flashes the overlay of row `index`, cancelling a flash still running.
export function flash_row(index: number): void {
  const overlay = document.getElementById("cue-row-overlay-" + index);
  if (!overlay) return;
  for (const a of overlay.getAnimations()) a.cancel();
  overlay.animate([{ background: "rgba(255, 0, 0, 0.5)" }, { background: "transparent" }], {
    duration: FLASH_MS,
    easing: "linear",
  });
}

// The rows to flash: every playing cue that was not playing with the same
// start in the previous snapshot.
export function started_rows(old: RemoteSnapshot, next: RemoteSnapshot): number[] {
  const rows: number[] = [];
  let seen: Set<string> | null = null;
  for (let i = 0; i < next.cues.length; ++i) {
    const cue = next.cues[i];
    if (!cue.playing || old.cues[i] === cue) continue;
    // Built once, and only when a playing cue changed: one pass over the old
    // cues rather than one per playing cue.
    if (seen === null) {
      seen = new Set();
      for (const c of old.cues) if (c.playing) seen.add(c.started_at_epoch_ms + " " + c.id);
    }
    if (!seen.has(cue.started_at_epoch_ms + " " + cue.id)) rows.push(i);
  }
  return rows;
}

// One message of the event stream.
export function handle_snapshot_text(store: AppStore, reader: SnapshotReader, text: string): void {
  const s = store.state;
  const next = reader.read(text, s.snapshot);
  if (!next || next === s.snapshot) return;
  const flashes = started_rows(s.snapshot, next);
  const follow = s.last_go_select_seq !== null && s.last_go_select_seq !== next.go_select_seq;
  store.update({ snapshot: next, last_go_select_seq: next.go_select_seq });
  if (flashes.length > 0) store.then(() => flashes.forEach(flash_row));
  if (follow) select_and_scroll(store, next.selected_cue);
}

// The wait before a new event stream after `refusals` refused ones in a
// row: from a second, doubling, up to ten.
export function stream_retry_ms(refusals: number): number {
  return Math.min(1000 * 2 ** refusals, 10000);
}

// The browser reconnects by itself after a dropped stream; the server then
// sends its current snapshot first. A refused one (503 while the server's
// places are full) closes for good: the page opens a new one after a wait,
// for as long as it is open.
export function start_event_stream(store: AppStore): void {
  const reader = new SnapshotReader((fn) => setTimeout(fn, 0));
  let refusals = 0;
  const open = () => {
    const source = new EventSource("/api/events");
    source.onmessage = (m: MessageEvent) => {
      refusals = 0;
      performance.mark("qv-message");
      if (typeof m.data === "string") handle_snapshot_text(store, reader, m.data);
    };
    source.onerror = () => {
      if (source.readyState !== EventSource.CLOSED) return;
      // A closed source fires nothing more: this is its only timer.
      source.onmessage = null;
      source.onerror = null;
      setTimeout(open, stream_retry_ms(refusals++));
    };
  };
  open();
}

// Fills the playing rows' progress on every frame from their start and
// length ("data-started-at", "data-duration", in milliseconds). The frames
// run only while a row plays; the returned function, called after each
// render, starts them again.
export function start_progress(): () => void {
  let running = false;
  const step = () => {
    const rows = document.querySelectorAll<HTMLElement>(".cue-row.playing");
    if (rows.length === 0) {
      running = false;
      return;
    }
    const now = Date.now();
    for (const row of rows) {
      const start = Number(row.dataset.startedAt);
      const duration = Number(row.dataset.duration);
      if (!(duration > 0) || row.dataset.startedAt === "") continue;
      const fill = (now - start) / duration;
      if (fill >= 0 && fill < 1) row.style.setProperty("--fill", String(fill));
    }
    requestAnimationFrame(step);
  };
  return () => {
    if (running) return;
    running = true;
    requestAnimationFrame(step);
  };
}

export function start_clock(store: AppStore): void {
  setInterval(() => store.update({ now_ms: Math.max(0, Math.floor(Date.now())) }), CLOCK_MS);
}

export function start_compact_query(store: AppStore): void {
  const query = window.matchMedia(COMPACT_QUERY);
  store.update({ compact: query.matches });
  query.addEventListener("change", () => store.update({ compact: query.matches }));
}

// A touch device has no keyboard focus to lose: it counts as focused.
export function start_focus(store: AppStore): void {
  if (window.matchMedia("(pointer: coarse)").matches) {
    store.update({ focused: true });
    return;
  }
  store.update({ focused: document.hasFocus() });
  window.addEventListener("focus", () => store.update({ focused: true }));
  window.addEventListener("blur", () => store.update({ focused: false }));
}
