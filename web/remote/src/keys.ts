// The page's keys: Space GOes, Escape stops all, the arrows move the
// selection, and only while the page has the focus. Space, Enter and the
// up and down arrows lose their default action (scrolling, pressing the
// focused button) outside text fields.
import { go_selected, select_and_scroll, send } from "./actions";
import { AppStore } from "./app_store";

const SUPPRESSED = new Set(["Space", "Enter", "ArrowUp", "ArrowDown"]);

function in_text_field(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

export function handle_key(store: AppStore, code: string): void {
  if (!store.state.focused) return;
  const s = store.state;
  switch (code) {
    case "Space":
      void go_selected(store);
      break;
    case "Escape":
      void send(store, { type: "stop_all" });
      break;
    case "ArrowUp":
      select_and_scroll(store, Math.max(s.selected, 1) - 1);
      break;
    case "ArrowDown":
      select_and_scroll(store, Math.min(s.selected + 1, Math.max(s.snapshot.cues.length, 1) - 1));
      break;
    default:
      break;
  }
}

export function install_keys(store: AppStore): void {
  window.addEventListener("keydown", (e) => {
    const text_field = in_text_field(document.activeElement);
    if (!text_field && SUPPRESSED.has(e.code)) e.preventDefault();
    if (e.repeat && (e.ctrlKey || e.shiftKey || e.altKey || e.metaKey)) return;
    if (in_text_field(e.target) && (e.code === "Space" || e.code === "Enter")) return;
    handle_key(store, e.code);
  });
}
