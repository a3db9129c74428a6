// Puts a virtual tree into the page and keeps it there: each render is
// compared with the previous one and only what differs is written, so a
// render that changes nothing touches nothing. Children are matched by key,
// else by position among the unkeyed ones of the same tag.
import { Handler, VElement, VNode } from "./vnode";

interface Live {
  vnode: VElement | string;
  node: Node;
}

interface ElementState {
  kids: Live[];
  handlers: { [event: string]: Handler | undefined };
}

const STATE = new WeakMap<Node, ElementState>();

function state_of(node: Node): ElementState {
  let s = STATE.get(node);
  if (!s) {
    s = { kids: [], handlers: {} };
    STATE.set(node, s);
  }
  return s;
}

function same_kind(a: VElement | string, b: VElement | string): boolean {
  if (typeof a === "string" || typeof b === "string") return typeof a === typeof b;
  return a.tag === b.tag && a.key === b.key;
}

// A range input's value is not written while its thumb is held: the user's
// drag wins over a render that has not caught up yet.
function held(node: HTMLElement): boolean {
  return node instanceof HTMLInputElement && node.type === "range" && node.matches(":active");
}

function set_handlers(node: HTMLElement, state: ElementState, v: VElement): void {
  for (const event of Object.keys(state.handlers)) {
    if (!(event in v.on)) state.handlers[event] = undefined;
  }
  for (const [event, handler] of Object.entries(v.on)) {
    if (!(event in state.handlers)) {
      node.addEventListener(event, (e) => state.handlers[event]?.(e));
    }
    state.handlers[event] = handler;
  }
}

function create(v: VElement | string, mounts: (() => void)[]): Node {
  if (typeof v === "string") return document.createTextNode(v);
  const node = document.createElement(v.tag);
  for (const [name, value] of v.attrs) node.setAttribute(name, value);
  for (const [name, value] of Object.entries(v.props)) {
    (node as unknown as { [k: string]: string })[name] = value;
  }
  const state = state_of(node);
  set_handlers(node, state, v);
  if (v.html !== null) node.innerHTML = v.html;
  else patch_children(node, v.children, mounts);
  const mounted = v.mounted;
  if (mounted) mounts.push(() => mounted(node));
  return node;
}

function patch_attrs(node: HTMLElement, before: [string, string][], after: [string, string][]) {
  // Usually the same names in the same order: compare pairwise.
  if (before.length === after.length && before.every(([name], i) => name === after[i][0])) {
    for (let i = 0; i < after.length; ++i) {
      if (before[i][1] !== after[i][1]) node.setAttribute(after[i][0], after[i][1]);
    }
    return;
  }
  const old = new Map(before);
  const next = new Map(after);
  for (const name of old.keys()) {
    if (!next.has(name)) node.removeAttribute(name);
  }
  for (const [name, value] of next) {
    if (old.get(name) !== value) node.setAttribute(name, value);
  }
}

function update(live: Live, v: VElement | string, mounts: (() => void)[]): void {
  const old = live.vnode;
  // The same node as last time: nothing under it changed.
  if (old === v) return;
  live.vnode = v;
  if (typeof v === "string") {
    if (old !== v) (live.node as Text).data = v;
    return;
  }
  const o = old as VElement;
  const node = live.node as HTMLElement;
  patch_attrs(node, o.attrs, v.attrs);
  const fields = node as unknown as { [k: string]: string };
  for (const [name, value] of Object.entries(v.props)) {
    if (fields[name] !== value && !held(node)) fields[name] = value;
  }
  set_handlers(node, state_of(node), v);
  if (v.html !== null) {
    if (o.html !== v.html) node.innerHTML = v.html;
    state_of(node).kids = [];
  } else {
    if (o.html !== null) node.innerHTML = "";
    patch_children(node, v.children, mounts);
  }
}

// The usual render: the same kinds of children in the same order as last
// time. Each is updated where it stands and the page's order is already
// right, so no lookup tables are built and no sibling is walked.
function patch_in_place(kids: Live[], next: VNode[], mounts: (() => void)[]): boolean {
  let k = 0;
  for (const v of next) {
    if (v === null) continue;
    const live = kids[k++];
    if (live === undefined || !same_kind(live.vnode, v)) return false;
  }
  if (k !== kids.length) return false;
  k = 0;
  for (const v of next) if (v !== null) update(kids[k++], v, mounts);
  return true;
}

function patch_children(parent: Node, next: VNode[], mounts: (() => void)[]): void {
  const state = state_of(parent);
  if (patch_in_place(state.kids, next, mounts)) return;
  const keyed = new Map<string, Live>();
  const unkeyed: Live[] = [];
  for (const live of state.kids) {
    const v = live.vnode;
    if (typeof v !== "string" && v.key !== null) keyed.set(v.key, live);
    else unkeyed.push(live);
  }
  const kids: Live[] = [];
  for (const v of next) {
    if (v === null) continue;
    let live: Live | undefined;
    if (typeof v !== "string" && v.key !== null) {
      live = keyed.get(v.key);
      if (live && !same_kind(live.vnode, v)) live = undefined;
      if (live) keyed.delete(v.key);
    } else {
      const at = unkeyed.findIndex((l) => same_kind(l.vnode, v));
      if (at >= 0) live = unkeyed.splice(at, 1)[0];
    }
    if (live) update(live, v, mounts);
    else live = { vnode: v, node: create(v, mounts) };
    kids.push(live);
  }
  for (const gone of [...keyed.values(), ...unkeyed]) gone.node.parentNode?.removeChild(gone.node);
  let cursor = parent.firstChild;
  for (const live of kids) {
    if (live.node === cursor) {
      cursor = cursor.nextSibling;
    } else {
      parent.insertBefore(live.node, cursor);
    }
  }
  state.kids = kids;
}

// Makes the children of `root` match `nodes`; mount callbacks run once the
// new elements are in the page.
export function render(root: HTMLElement, nodes: VNode[]): void {
  const mounts: (() => void)[] = [];
  patch_children(root, nodes, mounts);
  for (const fn of mounts) fn();
}
