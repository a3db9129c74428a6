// Sending actions, selecting and scrolling.
import { AppStore } from "./app_store";
import { RemoteAction, write_action } from "./records";

const PASSWORD_KEY = "remote_password";

// The stored password; empty when there is none or storage is unavailable.
export function stored_password(): string {
  try {
    return window.localStorage.getItem(PASSWORD_KEY) ?? "";
  } catch {
    return "";
  }
}

export function store_password(text: string): void {
  try {
    window.localStorage.setItem(PASSWORD_KEY, text);
  } catch {
    // Storage disabled: every action then carries an empty password.
  }
}

export interface ActionAnswer {
  status: number;
  // Seconds from a 429's Retry-After; 0 otherwise.
  retry_after_s: number;
}

// Posts the action; the answer's status, or 0 when the request failed.
export async function post_action(action: RemoteAction): Promise<ActionAnswer> {
  try {
    const response = await fetch("/api/action", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Remote-Password": stored_password() },
      body: write_action(action),
    });
    const wait = Number.parseInt(response.headers.get("Retry-After") ?? "", 10);
    return {
      status: response.status,
      retry_after_s: response.status === 429 && wait > 0 ? wait : 0,
    };
  } catch {
    return { status: 0, retry_after_s: 0 };
  }
}

// Sends the action. A 401 asks for the password, and so does a 429 (too
// many wrong ones), saying how long to wait, since the action was not done;
// every other answer, failures included, is left to the next snapshot to
// show.
export async function send(store: AppStore, action: RemoteAction): Promise<number> {
  const { status, retry_after_s } = await post_action(action);
  if (status === 401) store.update({ password_required: true, password_wait_s: 0 });
  if (status === 429)
    store.update({ password_required: true, password_wait_s: Math.max(retry_after_s, 1) });
  return status;
}

// A slider posts at every step of a drag. Posted at once, the steps can reach
// the server out of order (each may take a connection of its own) and leave
// an older value in force, so one post per key is in flight and only the
// newest step that waits meanwhile follows it.
const in_flight = new Map<string, RemoteAction | null>();

export async function send_newest(
  store: AppStore,
  key: string,
  action: RemoteAction,
): Promise<void> {
  if (in_flight.has(key)) {
    in_flight.set(key, action);
    return;
  }
  let next: RemoteAction | null = action;
  while (next) {
    in_flight.set(key, null);
    await send(store, next);
    next = in_flight.get(key) ?? null;
  }
  in_flight.delete(key);
}

function pixels(style: CSSStyleDeclaration, name: string): number {
  const n = parseFloat(style.getPropertyValue(name));
  return Number.isFinite(n) ? n : 0;
}

// Centres row `index` in the list at once.
export function scroll_to_row(index: number): void {
  const list = document.getElementById("cue-list-scroll");
  if (!list) return;
  const s = getComputedStyle(list);
  const pitch =
    pixels(s, "--element-height") +
    pixels(s, "--padding") +
    pixels(s, "--border-width") +
    2 * pixels(s, "--separator-spacing");
  const top = index * pitch + pitch / 2 - list.clientHeight / 2;
  list.scrollTo({ top, behavior: "instant" as ScrollBehavior });
}

export function select_and_scroll(store: AppStore, index: number): void {
  store.update({ selected: index });
  store.then(() => scroll_to_row(index));
}

// GO the selected cue; with select-next on, a 2xx answer selects the next
// cue at once (never past the last).
export async function go_selected(store: AppStore): Promise<void> {
  const index = store.state.selected;
  const cue = store.state.snapshot.cues[index];
  if (!cue) return;
  const status = await send(store, { type: "play_cue", id: cue.id });
  const s = store.state.snapshot;
  if (status >= 200 && status <= 299 && s.settings.select_next_cue_on_play && s.cues.length > 0) {
    select_and_scroll(store, Math.min(index + 1, s.cues.length - 1));
  }
}

export function stop_selected(store: AppStore): void {
  const cue = store.state.snapshot.cues[store.state.selected];
  if (cue) void send(store, { type: "stop_cue", id: cue.id });
}
