// The page's one store. Every change asks for one render soon after it;
// nothing re-renders when nothing changed.
import { empty_snapshot, RemoteSnapshot } from "./records";

export enum CueTextVisibility {
  Show,
  Hide,
  Dynamic,
}

export interface AppState {
  snapshot: RemoteSnapshot;
  now_ms: number;
  compact: boolean;
  focused: boolean;
  selected: number;
  password_required: boolean;
  // Seconds the server asked this device to wait after too many wrong
  // passwords; 0 when it is not shut out.
  password_wait_s: number;
  dark: boolean;
  cue_text_visibility: CueTextVisibility;
  last_go_select_seq: number | null;
}

export function initial_state(dark: boolean, now_ms: number): AppState {
  return {
    snapshot: empty_snapshot(),
    now_ms,
    compact: false,
    focused: true,
    selected: 0,
    password_required: false,
    password_wait_s: 0,
    dark,
    cue_text_visibility: CueTextVisibility.Dynamic,
    last_go_select_seq: null,
  };
}

export class AppStore {
  private readonly after_render: (() => void)[] = [];
  private pending = false;

  constructor(public state: AppState, private readonly schedule: (render: () => void) => void,
              private readonly render: () => void) {}

  update(patch: Partial<AppState>): void {
    let changed = false;
    for (const [k, v] of Object.entries(patch)) {
      if (!Object.is(this.state[k as keyof AppState], v)) changed = true;
    }
    if (!changed) return;
    this.state = { ...this.state, ...patch };
    this.request();
  }

  // A render for state kept outside the store (a popup, a slider drag).
  request(): void {
    if (this.pending) return;
    this.pending = true;
    this.schedule(() => this.flush());
  }

  // Runs `fn` once the page shows the current state.
  then(fn: () => void): void {
    this.after_render.push(fn);
    this.request();
  }

  flush(): void {
    this.pending = false;
    this.render();
    for (const fn of this.after_render.splice(0)) fn();
  }
}
