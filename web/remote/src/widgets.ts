// The shared widgets the remote draws, with the desktop components' markup:
// icon button, slider, popup button and the focus overlay.
import { fixed_one, shortest_text } from "./format";
import { el, Handler, VElement, VNode } from "./vnode";

// Root-relative URLs of the shared stylesheets and icons, by file path under
// web/ ("icons/play.svg"), as the build hashed them.
export type AssetUrls = { [path: string]: string };

let asset_urls: AssetUrls = {};

export function set_asset_urls(urls: AssetUrls): void {
  asset_urls = urls;
}

export function asset_url(path: string): string {
  return asset_urls[path] ?? "";
}

export function icon(name: string): string {
  return asset_url("icons/" + name + ".svg");
}

export type ButtonType = "default" | "flat" | "mini";
export type TextAlign = "center" | "left" | "right";

export interface ButtonProps {
  type?: ButtonType;
  icon?: string;
  toggled?: boolean;
  text?: string;
  hint?: string;
  // Draws the caption block even when empty, and the arrow after it.
  dropdown?: boolean;
  fill?: boolean;
  disabled?: boolean;
  align?: TextAlign;
  // A window tooltip shows the hint instead of the native title.
  tooltip?: boolean;
  onclick?: Handler;
}

export function button_class(type: ButtonType, toggled: boolean, hint: boolean, fill: boolean) {
  const look = type === "flat" ? "flat" : type === "mini" ? "flat mini" : "";
  return (
    "button horizontal " +
    (toggled ? "toggled" : "") +
    " " +
    look +
    " " +
    (hint ? "hint" : "") +
    " " +
    (fill ? "fill" : "")
  );
}

function image(url: string): VElement {
  return el("img").attr("draggable", "false").attr("src", url);
}

export function button(p: ButtonProps): VElement {
  const hint = p.hint ?? "";
  const b = el("button").attr(
    "class",
    button_class(p.type ?? "default", p.toggled ?? false, hint !== "", p.fill ?? false),
  );
  if (p.disabled) b.attr("disabled", "");
  b.attr("title", p.tooltip ? "" : hint);
  const onclick = p.onclick;
  b.listen("click", (e) => {
    e.stopPropagation();
    if (onclick) onclick(e);
  });
  if (p.icon !== undefined) b.child(image(p.icon));
  const text = p.text ?? "";
  if (text !== "" || p.dropdown) {
    b.child(
      el("div")
        .attr("class", "label no-min-width nowrap-elipsis fill text-" + (p.align ?? "center"))
        .child(text),
    );
  }
  if (p.dropdown) {
    b.child(el("img").attr("draggable", "false").attr("class", "padding-right").attr(
      "src",
      icon("chevron-down"),
    ));
  }
  return b;
}

// Slider.

const THUMB_WIDTH_PX = 22;
const POINTER_REACH_PX = 14;
const TOUCH_REACH_PX = 30;

export interface SliderProps {
  value: number;
  min?: number;
  max?: number;
  limit?: number;
  onchange?: (value: number) => void;
}

// What a slider keeps between renders: the measured width and the drag.
export class SliderState {
  width = 0;
  left = 0;
  dragging = false;
  drag_value = 0;
  grab_offset = 0;
  constructor(private readonly changed: () => void) {}
  set_dragging(on: boolean, value: number): void {
    if (this.dragging === on && (!on || this.drag_value === value)) return;
    this.dragging = on;
    this.drag_value = value;
    this.changed();
  }
}

export function slider_percent(shown: number, cap: number, min: number, max: number): number {
  const percent = ((Math.min(shown, cap) - min) / (max - min)) * 100;
  return Number.isFinite(percent) ? percent : 0;
}

function thumb_centre(width: number, percent: number): number {
  return ((width - THUMB_WIDTH_PX) * percent) / 100 + THUMB_WIDTH_PX / 2;
}

function measure(state: SliderState, wrapper: HTMLElement): void {
  const r = wrapper.getBoundingClientRect();
  if (!Number.isFinite(r.x) || !Number.isFinite(r.width)) return;
  state.left = r.x;
  if (state.width !== r.width) {
    state.width = r.width;
    wrapper.querySelector("input")?.setAttribute("data-width", shortest_text(r.width));
  }
}

export function slider(p: SliderProps, state: SliderState | null): VElement {
  const min = p.min ?? 0;
  const max = p.max ?? 1;
  const cap = p.limit === undefined ? max : Math.min(p.limit, max);
  const dragging = state?.dragging ?? false;
  const shown = dragging && state ? state.drag_value : p.value;
  const percent = slider_percent(shown, cap, min, max);
  const width = state?.width ?? 0;

  const input = el("input")
    .attr("type", "range")
    .attr("step", "any")
    .attr("class", dragging ? "slider dragging" : "slider ")
    .attr("min", shortest_text(min))
    .attr("max", shortest_text(max))
    .prop("value", shortest_text(shown))
    .attr("style", "--slider-fill: " + fixed_one(percent) + "%")
    .attr("data-width", shortest_text(width))
    .attr("data-percent", shortest_text(percent));
  const wrapper = el("div").attr("class", "slider-touch fill").child(input);
  if (!state) return wrapper;

  // A press that is not on the thumb is refused during the event, so the
  // native range neither jumps nor drags.
  input.listen("pointerdown", (e) => {
    const x = (e as PointerEvent).offsetX;
    const w = state.width;
    const at = Number((e.currentTarget as HTMLElement).dataset.percent);
    if (w > 0 && Math.abs(x - thumb_centre(w, at)) > POINTER_REACH_PX) {
      e.preventDefault();
      return;
    }
    state.set_dragging(true, p.value);
  });
  input.listen("pointerup", () => state.set_dragging(false, 0));
  input.listen("input", (e) => {
    const v = Number((e.target as HTMLInputElement).value);
    if (!Number.isFinite(v)) return;
    const value = Math.min(v, cap);
    state.set_dragging(true, value);
    p.onchange?.(value);
  });
  input.listen("change", () => state.set_dragging(false, 0));
  wrapper.on_mount((node) => {
    measure(state, node);
    new ResizeObserver(() => measure(state, node)).observe(node);
  });
  wrapper.listen("touchstart", (e) => {
    const t = (e as TouchEvent).touches[0];
    const node = e.currentTarget as HTMLElement;
    if (!t) return;
    measure(state, node);
    if (state.width <= 0) return;
    const offset = t.clientX - (thumb_centre(state.width, percent) + state.left);
    if (Math.abs(offset) > TOUCH_REACH_PX) return;  // a scroll, not a grab
    state.grab_offset = offset;
    state.set_dragging(true, p.value);
  });
  wrapper.listen("touchmove", (e) => {
    const t = (e as TouchEvent).touches[0];
    if (!state.dragging || !t || state.width <= 0) return;
    e.preventDefault();
    const fraction = Math.min(
      1,
      Math.max(
        0,
        (t.clientX - state.grab_offset - state.left - THUMB_WIDTH_PX / 2) /
          Math.max(state.width - THUMB_WIDTH_PX, 1),
      ),
    );
    const value = Math.min(min + (max - min) * fraction, cap);
    state.set_dragging(true, value);
    p.onchange?.(value);
  });
  wrapper.listen("touchend", () => state.set_dragging(false, 0));
  wrapper.listen("touchcancel", () => state.set_dragging(false, 0));
  return wrapper;
}

// Popup button.

const POPUP_EDGE_PX = 24;
const POPUP_MIN_HEIGHT_PX = 100;

export interface PopupPlacement {
  right_aligned: boolean;
  caret_x: number;
  max_height: number;
}

export function place_popup(
  button: { x: number; y: number; width: number; height: number },
  width: number,
  height: number,
  open_up: boolean,
): PopupPlacement {
  const room = open_up ? button.y : height - (button.y + button.height);
  return {
    right_aligned: width * 0.5 < button.x,
    caret_x: button.width * 0.5,
    max_height: Math.max(room - POPUP_EDGE_PX, POPUP_MIN_HEIGHT_PX),
  };
}

export function popup_panel_style(max_height: number | null, caret_x: number | null): string {
  let style = "";
  if (max_height !== null) style += "max-height: " + shortest_text(max_height) + "px;";
  if (caret_x !== null) style += "--caret-x: " + shortest_text(caret_x) + "px; visibility: visible;";
  else style += "visibility: hidden;";
  return style;
}

// What a popup button keeps: open or not, and where its panel goes.
export class PopupState {
  open = false;
  placement: PopupPlacement | null = null;
  scrollable = false;
  constructor(private readonly changed: () => void) {}
  set_open(open: boolean): void {
    if (this.open === open) return;
    this.open = open;
    // A reopened panel stays hidden until placed again.
    if (!open) this.placement = null;
    this.changed();
  }
  place(container: HTMLElement): void {
    if (!this.open || !container.isConnected) return;
    const r = container.getBoundingClientRect();
    const p = place_popup(r, window.innerWidth, window.innerHeight, false);
    const old = this.placement;
    if (
      old &&
      old.right_aligned === p.right_aligned &&
      old.caret_x === p.caret_x &&
      old.max_height === p.max_height
    ) {
      return;
    }
    this.placement = p;
    this.changed();
  }
  check_overflow(scroll: HTMLElement): void {
    const scrollable = scroll.scrollHeight > scroll.getBoundingClientRect().height + 1;
    if (scrollable === this.scrollable) return;
    this.scrollable = scrollable;
    this.changed();
  }
}

export interface PopupButtonProps {
  type?: ButtonType;
  icon?: string;
  toggled?: boolean;
  text?: string;
  hint?: string;
  open_up?: boolean;
  tooltip?: boolean;
  content?: () => VNode;
}

export function popup_button(p: PopupButtonProps, state: PopupState): VElement {
  const container = el("div").attr("class", "popup-button-container");
  container.child(
    button({
      type: p.type,
      icon: p.icon,
      toggled: p.toggled,
      text: p.text,
      hint: p.hint,
      tooltip: p.tooltip,
      onclick: () => state.set_open(!state.open),
    }),
  );
  if (!state.open) return container;
  const overlay = el("div")
    .attr("class", "popup-button-overlay")
    .listen("click", () => state.set_open(false));
  overlay.on_mount((node) => {
    const box = node.parentElement;
    if (!box) return;
    state.place(box);
    const onresize = () => {
      if (!node.isConnected) {
        window.removeEventListener("resize", onresize);
        return;
      }
      state.place(box);
    };
    window.addEventListener("resize", onresize);
  });
  const scroll = el("div").attr(
    "class",
    "popup-button-scroll " + (state.scrollable ? "scrollable" : ""),
  );
  scroll.on_mount((node) => state.check_overflow(node));
  if (p.content) scroll.child(p.content());
  const placement = state.placement;
  const panel = el("div")
    .attr(
      "class",
      "popup-button-content " +
        (placement?.right_aligned ? "right-aligned" : "") +
        " " +
        (p.open_up ? "open-up" : ""),
    )
    .attr(
      "style",
      popup_panel_style(placement?.max_height ?? null, placement?.caret_x ?? null),
    )
    .child(scroll);
  return container.child(overlay, panel);
}

// The page's warning while it lacks the keyboard focus; it never takes a
// click.
export function focus_overlay(): VElement {
  return el("div")
    .attr("class", "focus-overlay center-container vertical")
    .child(el("div").child("Window not in focus"), el("div").child("Shortcuts won't work!"));
}
