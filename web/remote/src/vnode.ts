// A virtual node tree with the desktop components' markup rules: attributes
// in the order they are declared, text and attribute escaping as the desktop
// serialiser does it, inner HTML inserted as it is.

export type Handler = (e: Event) => void;

export class VElement {
  key: string | null = null;
  readonly attrs: [string, string][] = [];
  readonly props: { [name: string]: string } = {};
  readonly on: { [event: string]: Handler } = {};
  readonly children: VNode[] = [];
  html: string | null = null;
  mounted: ((el: HTMLElement) => void) | null = null;

  constructor(readonly tag: string) {}

  with_key(key: string): this {
    this.key = key;
    return this;
  }
  attr(name: string, value: string): this {
    this.attrs.push([name, value]);
    return this;
  }
  // A property written to the element, not shown in its markup ("value").
  prop(name: string, value: string): this {
    this.props[name] = value;
    return this;
  }
  listen(event: string, handler: Handler): this {
    this.on[event] = handler;
    return this;
  }
  child(...nodes: VNode[]): this {
    this.children.push(...nodes);
    return this;
  }
  inner_html(html: string): this {
    this.html = html;
    return this;
  }
  // Called once the element is in the page.
  on_mount(fn: (el: HTMLElement) => void): this {
    this.mounted = fn;
    return this;
  }
}

export type VNode = VElement | string | null;

export function el(tag: string): VElement {
  return new VElement(tag);
}

const VOID = new Set([
  "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track",
  "wbr",
]);

function escape(text: string, attribute: boolean): string {
  let out = "";
  for (const c of text) {
    if (c === "&") out += "&amp;";
    else if (c === "\u00a0") out += "&nbsp;";
    else if (attribute && c === '"') out += "&quot;";
    else if (!attribute && c === "<") out += "&lt;";
    else if (!attribute && c === ">") out += "&gt;";
    else out += c;
  }
  return out;
}

// The markup of a tree, as the desktop's headless page writes it.
export function to_html(node: VNode): string {
  if (node === null) return "";
  if (typeof node === "string") return escape(node, false);
  let out = "<" + node.tag;
  for (const [name, value] of node.attrs) out += " " + name + '="' + escape(value, true) + '"';
  out += ">";
  if (VOID.has(node.tag)) return out;
  if (node.html !== null) out += node.html;
  else for (const c of node.children) out += to_html(c);
  return out + "</" + node.tag + ">";
}
