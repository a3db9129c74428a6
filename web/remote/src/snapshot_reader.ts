// The event stream's snapshot texts, read by parsing only what changed.
//
// Two snapshots a moment apart differ in a cue or two, yet a full
// JSON.parse of a long show's text costs a phone most of a frame. The
// desktop writes every snapshot the same way: "cues" first, each cue one
// compact object, then "selected_cue" and the rest. So the reader keeps the
// last text and where each of its cues lies, compares the new text with it
// from both ends, parses only the cues between the common start and end
// (and the short rest, when it changed) and takes every other record from
// the last snapshot. The unchanged text around the parsed part is the same
// JSON it was, so the snapshot is exactly the one a full read gives; any
// text not in that shape is read whole.
import {
  Json,
  read_cue,
  read_rest,
  read_snapshot,
  RemoteCue,
  RemoteSnapshot,
  same_snapshot,
  Unreadable,
} from "./records";

const HEAD = '{"cues":[';
const CUES_END = '],"selected_cue":';
const CHUNK = 8192;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACE = 0x7d;
const CLOSE_BRACKET = 0x5d;

// The offset just past the JSON value that opens with "{" or "[" at `i` of
// `text`, which must be valid JSON there.
function value_end(text: string, i: number): number {
  let depth = 0;
  for (;;) {
    const c = text.charCodeAt(i++);
    if (c === QUOTE) {
      for (let d = text.charCodeAt(i++); d !== QUOTE; d = text.charCodeAt(i++)) {
        if (d === BACKSLASH) ++i;
      }
    } else if (c === OPEN_BRACE || c === OPEN_BRACKET) {
      ++depth;
    } else if ((c === CLOSE_BRACE || c === CLOSE_BRACKET) && --depth === 0) {
      return i;
    }
  }
}

// Where `count` compact objects lie in valid JSON from `from`, "," between
// them, written into `bounds` from `at`: the offset just past each one's
// "}". Returns the offset past the last one, or -1 when they are not
// written one right after another.
function object_ends(text: string, from: number, count: number, bounds: Int32Array,
                     at: number): number {
  let i = from;
  for (let k = 0; k < count; ++k) {
    if (k > 0 && text.charCodeAt(i++) !== COMMA) return -1;
    if (text.charCodeAt(i) !== OPEN_BRACE) return -1;
    i = value_end(text, i);
    bounds[at + k] = i;
  }
  return i;
}

// The rest after the cues, parsed; null when it names the cues again,
// since JSON.parse keeps the last of two equal keys.
function parse_rest(text: string, cues_end: number): Json | null {
  const rest: unknown = JSON.parse("{" + text.slice(cues_end + 2));
  return Object.prototype.hasOwnProperty.call(rest, "cues") ? null : (rest as Json);
}

// The first offset from `from` below `limit` where `a` and `b` differ, or
// `limit`. Whole chunks are compared as strings, then halves of the chunk
// that differs: a few dozen native compares rather than a loop over every
// character.
function common_start(a: string, b: string, from: number, limit: number): number {
  let i = from;
  for (let size = CHUNK; size > 0; size >>= 1) {
    while (i + size <= limit && a.slice(i, i + size) === b.slice(i, i + size)) i += size;
  }
  return i;
}

// How many characters before `a_end` in `a` and `b_end` in `b` are the
// same, at most `limit`.
function common_end(a: string, a_end: number, b: string, b_end: number, limit: number): number {
  let n = 0;
  for (let size = CHUNK; size > 0; size >>= 1) {
    while (
      n + size <= limit &&
      a.slice(a_end - n - size, a_end - n) === b.slice(b_end - n - size, b_end - n)
    ) {
      n += size;
    }
  }
  return n;
}

// The largest k with bounds[k] <= at (bounds rise; bounds[0] <= at).
function last_bound_at_or_before(bounds: Int32Array, at: number): number {
  let lo = 0;
  let hi = bounds.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (bounds[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The smallest k with bounds[k] >= at (the last bound is >= at).
function first_bound_at_or_after(bounds: Int32Array, at: number): number {
  let lo = 0;
  let hi = bounds.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bounds[mid] >= at) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// A read by parts: the snapshot (null when the text is valid JSON in the
// expected shape but not a snapshot) and where its cues lie (null when a
// parsed part was not compact).
interface PartRead {
  snapshot: RemoteSnapshot | null;
  bounds: Int32Array | null;
}

export class SnapshotReader {
  private text = "";
  private last: RemoteSnapshot | null = null;
  // Where the cues of `text` lie: bounds[0] is the offset after the list's
  // "[", bounds[k + 1] the offset just past cue k's "}"; a "," follows each
  // cue but the last, and "]" the last bound. Null until `index` finds them.
  private bounds: Int32Array | null = null;
  private index_pending = false;

  // `schedule` runs the indexing of a text read whole, off the message's
  // path (the page passes a zero timeout).
  constructor(private readonly schedule: (fn: () => void) => void) {}

  // The snapshot of `text`, or null when it is not one. `before` is the
  // snapshot shown; a snapshot that reads the same is returned as `before`
  // itself, and unchanged cues keep their records.
  read(text: string, before: RemoteSnapshot): RemoteSnapshot | null {
    let next: RemoteSnapshot | null;
    let bounds: Int32Array | null = null;
    const parts = before === this.last ? this.read_changed(text, before) : null;
    if (parts) {
      next = parts.snapshot;
      bounds = parts.bounds;
    } else {
      next = read_snapshot(text, before);
    }
    if (!next) return null;
    if (same_snapshot(before, next)) next = before;
    this.text = text;
    this.last = next;
    this.bounds = bounds;
    if (!bounds && !this.index_pending) {
      this.index_pending = true;
      this.schedule(() => this.index());
    }
    return next;
  }

  // Finds where the cues of the last text lie, so that the next text reads
  // by parts.
  index(): void {
    this.index_pending = false;
    const { text, last } = this;
    if (this.bounds || !last || !text.startsWith(HEAD)) return;
    // The text was read whole, so it is valid JSON; its list of cues is the
    // one after HEAD when that holds exactly the snapshot's cues, followed
    // by the rest, and the rest does not name the cues again.
    const bounds = new Int32Array(last.cues.length + 1);
    bounds[0] = HEAD.length;
    const cues_end = object_ends(text, HEAD.length, last.cues.length, bounds, 1);
    if (cues_end >= 0 && text.startsWith(CUES_END, cues_end) && parse_rest(text, cues_end)) {
      this.bounds = bounds;
    }
  }

  // `text` read as the last text with some cues and perhaps the rest
  // changed, or null when it is not in that shape.
  private read_changed(text: string, before: RemoteSnapshot): PartRead | null {
    const old = this.text;
    const old_bounds = this.bounds;
    if (!old_bounds) return null;
    if (text === old) return { snapshot: before, bounds: old_bounds };
    if (!text.startsWith(HEAD)) return null;
    const n = old_bounds.length - 1;
    const old_end = old_bounds[n];
    const end = text.lastIndexOf(CUES_END);
    if (end < HEAD.length) return null;

    // The changed span of the cue list, widened to whole cues of the last
    // text: cues [a, b) there, text[from, to) here.
    const limit = Math.min(old_end, end);
    const same_start = common_start(old, text, HEAD.length, limit);
    const same_end = common_end(old, old_end, text, end, limit - same_start);
    const a = last_bound_at_or_before(old_bounds, same_start);
    const b = first_bound_at_or_after(old_bounds, old_end - same_end);
    const from = old_bounds[a];
    const to = old_bounds[b] + (end - old_end);

    // After cue a - 1 the span must open with ","; its values, parsed as
    // a list, are then the cues between a - 1 and b. An empty span only
    // joins two cues, or the list's ends.
    let values: unknown[] = [];
    const lead = a > 0 ? 1 : 0;
    if (to > from) {
      if (lead === 1 && text.charCodeAt(from) !== COMMA) return null;
      try {
        values = JSON.parse("[" + text.slice(from + lead, to) + "]") as unknown[];
      } catch {
        return null;
      }
      if (values.length === 0) return null;
    } else if (a === 0 && b < n) {
      return null;
    }

    let rest: Json | null = null;
    if (text.length - end !== old.length - old_end || !text.endsWith(old.slice(old_end))) {
      try {
        rest = parse_rest(text, end);
      } catch {
        return null;
      }
      if (!rest) return null;
    }

    // The text is valid JSON from here on; what is left can only find it
    // not to be a snapshot. The lists are built by array and typed-array
    // copies: this runs once a message, mostly before the engine compiles it.
    const shift = a + values.length - b;
    let cues: RemoteCue[];
    let rest_read: Omit<RemoteSnapshot, "cues">;
    try {
      const changed = values.map((v, j) => read_cue(v, before.cues[a + j]));
      cues = before.cues.slice(0, a).concat(changed, before.cues.slice(b));
      rest_read = rest ? read_rest(rest) : before;
    } catch (e) {
      if (e instanceof Unreadable) return { snapshot: null, bounds: null };
      throw e;
    }
    let bounds: Int32Array | null = new Int32Array(n + shift + 1);
    bounds.set(old_bounds.subarray(0, a + 1));
    if (values.length > 0 && object_ends(text, from + lead, values.length, bounds, a + 1) !== to) {
      bounds = null;
    }
    const moved = end - old_end;
    if (bounds) {
      const tail = bounds.subarray(b + 1 + shift);
      tail.set(old_bounds.subarray(b + 1));
      if (moved !== 0) for (let k = 0; k < tail.length; ++k) tail[k] += moved;
    }
    return {
      snapshot: {
        cues,
        selected_cue: rest_read.selected_cue,
        go_select_seq: rest_read.go_select_seq,
        settings: rest_read.settings,
        outputs: rest_read.outputs,
      },
      bounds,
    };
  }
}
