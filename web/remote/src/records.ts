// The two records the remote shares with the desktop: the show state it
// reads from the event stream and the actions it posts. The desktop writes
// the same JSON forms; tests/data/remote holds both sides' texts.

export interface RemoteCue {
  id: string;
  number: number;
  name: string;
  text: string;
  playing: boolean;
  started_at_epoch_ms: number;
  length_ms: number;
  finished: boolean;
}

export interface RemoteOutput {
  id: string;
  name: string;
  volume: number;
}

export interface RemoteSettings {
  multiplay: boolean;
  select_next_cue_on_play: boolean;
}

export interface RemoteSnapshot {
  cues: RemoteCue[];
  selected_cue: number;
  go_select_seq: number;
  settings: RemoteSettings;
  outputs: RemoteOutput[];
}

export type RemoteAction =
  | { type: "play_cue"; id: string }
  | { type: "stop_cue"; id: string }
  | { type: "stop_all" }
  | { type: "reset_played_cues" }
  | { type: "toggle_multiplay" }
  | { type: "toggle_select_next_on_play" }
  | { type: "set_output_volume"; id: string; volume: number };

export function empty_snapshot(): RemoteSnapshot {
  return {
    cues: [],
    selected_cue: 0,
    go_select_seq: 0,
    settings: { multiplay: false, select_next_cue_on_play: false },
    outputs: [],
  };
}

// Thrown by the readers of a snapshot's parts; a text with one unreadable
// part reads as null.
export class Unreadable extends Error {}

export type Json = { [key: string]: unknown };

function object(v: unknown): Json {
  if (typeof v !== "object" || v === null || Array.isArray(v)) throw new Unreadable();
  return v as Json;
}

function text(v: unknown): string {
  if (typeof v !== "string") throw new Unreadable();
  return v;
}

function flag(v: unknown): boolean {
  if (typeof v !== "boolean") throw new Unreadable();
  return v;
}

function unsigned(v: unknown, max: number): number {
  if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > max) throw new Unreadable();
  return v;
}

const U32_MAX = 4294967295;
// Beyond 2^64 - 1 the desktop would never write; JSON numbers above 2^53
// lose their last digits here, which no cue time or counter comes near.
const U64_MAX = 18446744073709551615;

function list<T>(v: unknown, item: (e: unknown) => T): T[] {
  if (!Array.isArray(v)) throw new Unreadable();
  return v.map(item);
}

// The cues, keeping each cue of `before` whose place and fields did not
// change, so that a snapshot with one changed cue builds one record and the
// page redraws one row. When every cue is kept, so is the list.
function cue_list(v: unknown, before: RemoteCue[]): RemoteCue[] {
  if (!Array.isArray(v)) throw new Unreadable();
  let kept = v.length === before.length;
  const cues = new Array<RemoteCue>(v.length);
  for (let i = 0; i < v.length; ++i) {
    cues[i] = read_cue(v[i], before[i]);
    if (cues[i] !== before[i]) kept = false;
  }
  return kept ? before : cues;
}

// One cue's record: `old` itself when the value has its fields (its values
// were checked when it was read).
export function read_cue(v: unknown, old: RemoteCue | undefined): RemoteCue {
  return old !== undefined && unchanged_cue(v, old) ? old : cue(v);
}

function unchanged_cue(v: unknown, old: RemoteCue): boolean {
  if (typeof v !== "object" || v === null) return false;
  const o = v as Json;
  return (
    o.id === old.id &&
    o.number === old.number &&
    o.name === old.name &&
    o.text === old.text &&
    o.playing === old.playing &&
    o.started_at_epoch_ms === old.started_at_epoch_ms &&
    o.length_ms === old.length_ms &&
    o.finished === old.finished
  );
}

function cue(v: unknown): RemoteCue {
  const o = object(v);
  return {
    id: text(o.id),
    number: unsigned(o.number, U32_MAX),
    name: text(o.name),
    text: text(o.text),
    playing: flag(o.playing),
    started_at_epoch_ms: unsigned(o.started_at_epoch_ms, U64_MAX),
    length_ms: unsigned(o.length_ms, U64_MAX),
    finished: flag(o.finished),
  };
}

// The desktop writes a volume that is not finite (a project file can hold
// one) as null; it reads as silence so that the rest of the snapshot still
// shows.
function volume(v: unknown): number {
  if (v === null) return 0;
  if (typeof v !== "number") throw new Unreadable();
  return v;
}

function output(v: unknown): RemoteOutput {
  const o = object(v);
  return { id: text(o.id), name: text(o.name), volume: volume(o.volume) };
}

function settings(v: unknown): RemoteSettings {
  const o = object(v);
  return {
    multiplay: flag(o.multiplay),
    select_next_cue_on_play: flag(o.select_next_cue_on_play),
  };
}

// A snapshot from its JSON text, or null when the text is not one: any
// missing key or wrong type drops the whole text. Keys it does not know are
// skipped. Cues equal to those of `before` at the same place are its records.
export function read_snapshot(json: string, before?: RemoteSnapshot): RemoteSnapshot | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return null;
  }
  try {
    const o = object(parsed);
    return { cues: cue_list(o.cues, before?.cues ?? []), ...read_rest(o) };
  } catch (e) {
    if (e instanceof Unreadable) return null;
    throw e;
  }
}

// The fields after the cues, from the parsed snapshot object.
export function read_rest(o: Json): Omit<RemoteSnapshot, "cues"> {
  return {
    selected_cue: unsigned(o.selected_cue, U64_MAX),
    go_select_seq: unsigned(o.go_select_seq, U64_MAX),
    settings: settings(o.settings),
    outputs: list(o.outputs, output),
  };
}

// The action's JSON as the browser posts it: "type" first, then the
// variant's fields in declared order, compact.
export function write_action(action: RemoteAction): string {
  switch (action.type) {
    case "play_cue":
    case "stop_cue":
      return JSON.stringify({ type: action.type, id: action.id });
    case "set_output_volume":
      return JSON.stringify({ type: action.type, id: action.id, volume: action.volume });
    default:
      return JSON.stringify({ type: action.type });
  }
}

function same_cue(a: RemoteCue, b: RemoteCue): boolean {
  return (
    a === b ||
    (a.id === b.id &&
    a.number === b.number &&
    a.name === b.name &&
    a.text === b.text &&
    a.playing === b.playing &&
    a.started_at_epoch_ms === b.started_at_epoch_ms &&
    a.length_ms === b.length_ms &&
    a.finished === b.finished)
  );
}

function same_output(a: RemoteOutput, b: RemoteOutput): boolean {
  return a.id === b.id && a.name === b.name && Object.is(a.volume, b.volume);
}

// A plain loop with the identity test first: a long list of kept records is
// compared once a message, mostly before the engine compiles this.
function same_list<T>(a: T[], b: T[], same: (x: T, y: T) => boolean): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) {
    if (a[i] !== b[i] && !same(a[i], b[i])) return false;
  }
  return true;
}

export function same_snapshot(a: RemoteSnapshot, b: RemoteSnapshot): boolean {
  return (
    a.selected_cue === b.selected_cue &&
    a.go_select_seq === b.go_select_seq &&
    a.settings.multiplay === b.settings.multiplay &&
    a.settings.select_next_cue_on_play === b.settings.select_next_cue_on_play &&
    same_list(a.cues, b.cues, same_cue) &&
    same_list(a.outputs, b.outputs, same_output)
  );
}
