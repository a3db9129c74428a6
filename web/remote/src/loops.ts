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

// The server's keep-alive period (ServerLimits::keep_alive in
// src/remote/server.h): a healthy stream brings something at least this
// often.
export const KEEP_ALIVE_MS = 2000;
// The slowest link a page is expected to follow the show on (64 kbit/s):
// a snapshot of n characters may take n / 8 ms to arrive.
const SLOW_LINK_CHARS_PER_MS = 8;
// The longest wait between two tries. A link that comes back finds the
// page waiting, or in a try made in the dark, which is given up
// stream_silence_ms (4 s) after it began. The system resends the try's SYN
// about 1 and 3 s after it began: a return before the second resend is
// answered at it; one just after it waits the try's last second and then
// this wait, 5 s in all. A try that never gets through (a link that drops
// what it held) makes it 4 s and this wait, which still leaves 2 s of the
// 10 s in which a page must follow the show again for the answer.
const STREAM_RETRY_CAP_MS = 4000;

// The wait before a new event stream after `failures` failed ones in a
// row: a step from a second, doubling, up to STREAM_RETRY_CAP_MS, and of
// it a share between half and all drawn by `random` (in [0, 1)), so that
// pages refused or cut together do not ask again together.
export function stream_retry_ms(failures: number, random: number = Math.random()): number {
  const step = Math.min(1000 * 2 ** failures, STREAM_RETRY_CAP_MS);
  return step * (0.5 + 0.5 * random);
}

// How long a stream may bring nothing before it is taken for dead: two
// keep-alive periods, and once it has opened also the time the last
// snapshot's `chars` would take on a slow link (the next may be as long,
// and nothing of it shows before its end).
export function stream_silence_ms(opened: boolean, chars: number): number {
  return 2 * KEEP_ALIVE_MS + (opened ? Math.ceil(chars / SLOW_LINK_CHARS_PER_MS) : 0);
}

// One event stream at a time; the server sends its current snapshot first.
// A stream that fails (refused with 503 while the server's places are
// full, dropped, or silent for stream_silence_ms: a reset lost while the
// link was down leaves it open on a connection no one answers) is closed,
// and a new one opened after stream_retry_ms, for as long as the page is
// open. The browser's own reconnect would come after a fixed wait, the
// same for every page, and never for a silent stream.
export function start_event_stream(store: AppStore): void {
  const reader = new SnapshotReader((fn) => setTimeout(fn, 0));
  let failures = 0;
  let chars = 0;
  let source: EventSource | null = null;
  // The watchdog of the open stream or the wait before the next one: never
  // both.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const after = (ms: number, fn: () => void) => {
    clearTimeout(timer);
    timer = setTimeout(fn, ms);
  };
  const fail = (s: EventSource) => {
    if (source !== s) return;  // a stream closed already fires nothing more
    s.close();
    source = null;
    after(stream_retry_ms(failures++), open);
  };
  const open = () => {
    const s = new EventSource("/api/events");
    source = s;
    // Whatever the stream brings shows it alive.
    const heard = () => {
      if (source === s) after(stream_silence_ms(true, chars), () => fail(s));
    };
    s.onopen = heard;
    s.addEventListener("keep-alive", () => {
      failures = 0;
      heard();
    });
    s.onmessage = (m: MessageEvent) => {
      failures = 0;
      performance.mark("qv-message");
      if (typeof m.data === "string") {
        chars = m.data.length;
        handle_snapshot_text(store, reader, m.data);
      }
      heard();
    };
    s.onerror = () => fail(s);
    after(stream_silence_ms(false, chars), () => fail(s));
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
