// The selected cue's text as large as its box allows, with the desktop's
// cue text markup. The text arrives as the desktop's sanitised display HTML
// and goes into the page as it is; the page's Content-Security-Policy is the
// second guard.
import { el, VElement } from "./vnode";

export interface CueTextProps {
  text: string;
  scroll_behavior?: string;
  scroll_after_fit?: boolean;
  cue_scroll_pos?: number;
}

// A version 4 UUID from the page's random source (randomUUID needs a secure
// context, which a remote on the local network is not). Node 18, where the
// tests run these modules, has no global crypto; an id only has to be unique
// on its page, which Math.random gives.
export function new_uuid(): string {
  const b = new Uint8Array(16);
  if (typeof crypto !== "undefined") crypto.getRandomValues(b);
  else for (let i = 0; i < b.length; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function pixels(value: string): number {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

// Binary-searches the whole pixel sizes from 6 up to the box's
// "--cue-text-max-font-size" (72 when unset) for the largest at which the
// text fits, then shows it two frames after it is laid out. Fits again on
// every resize of the box and change of the text; a newer fit stops the
// frame steps of an older one.
function install_fit(box: HTMLElement, text: HTMLElement): void {
  let epoch = 0;
  let frames: number[] = [];
  const cancel = () => {
    for (const id of frames) cancelAnimationFrame(id);
    frames = [];
  };
  const frame = (fn: () => void) => frames.push(requestAnimationFrame(fn));
  const fit = (): boolean => {
    if (!box.isConnected || !text.isConnected) return false;
    const style = getComputedStyle(box);
    const w = box.clientWidth - pixels(style.paddingLeft) - pixels(style.paddingRight);
    const h = box.clientHeight - pixels(style.paddingTop) - pixels(style.paddingBottom);
    if (!(w > 0) || !(h > 0)) return false;
    text.style.width = w + "px";
    text.style.maxWidth = w + "px";
    const max = parseFloat(style.getPropertyValue("--cue-text-max-font-size"));
    const bound = Number.isFinite(max) ? Math.max(6, Math.floor(max)) : 72;
    let low = 6;
    let high = bound;
    let best = 6;
    while (low <= high) {
      const mid = Math.floor((low + high) / 2);
      text.style.fontSize = mid + "px";
      if (text.scrollHeight <= h + 1 && text.scrollWidth <= w + 1) {
        best = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    text.style.fontSize = best + "px";
    return true;
  };
  const reveal = (mine: number) => {
    void text.offsetHeight;
    frame(() => {
      if (mine !== epoch) return;
      void text.offsetHeight;
      frame(() => {
        if (mine !== epoch || !box.isConnected) return;
        box.classList.add("cue-text-ready");
        text.style.removeProperty("opacity");
      });
    });
  };
  const schedule = () => {
    if (!box.isConnected) {
      resize.disconnect();
      mutation.disconnect();
      cancel();
      return;
    }
    epoch += 1;
    const mine = epoch;
    cancel();
    box.classList.remove("cue-text-ready");
    text.style.opacity = "0";
    const attempt = (again: boolean) => {
      if (mine !== epoch || !box.isConnected) return;
      if (fit()) reveal(mine);
      else if (again) frame(() => attempt(false));
    };
    frame(() => attempt(true));
  };
  const resize = new ResizeObserver(schedule);
  resize.observe(box);
  const mutation = new MutationObserver(schedule);
  mutation.observe(text, { characterData: true, childList: true, subtree: true });
  schedule();
}

// The ids are made once per panel and kept across renders.
export class CueTextIds {
  readonly box: string;
  readonly text: string;
  constructor(uuid: string = new_uuid()) {
    this.box = "cue-txt-w-" + uuid;
    this.text = "cue-txt-b-" + uuid;
  }
}

export function cue_text(p: CueTextProps, ids: CueTextIds, fit = true): VElement {
  const content = el("div")
    .attr("id", ids.box)
    .attr("class", "cue-text-content")
    .attr("data-cue-scroll-pos", String(p.cue_scroll_pos ?? 0))
    .attr("data-scroll-after-fit", p.scroll_after_fit ? "1" : "0")
    .child(
      el("span")
        .attr("id", ids.text)
        .attr("class", "cue-text-body")
        .attr("style", "opacity: 0;")
        .inner_html(p.text),
    );
  if (fit) {
    content.on_mount((box) => {
      const text = box.firstElementChild;
      if (text instanceof HTMLElement) install_fit(box, text);
    });
  }
  return el("div").attr("class", "cue-text").child(content);
}
