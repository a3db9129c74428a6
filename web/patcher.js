// The page side of a window: applies the application's DOM edits (op
// batches, see src/ui/core/dom_ops.h), reports events of the listeners they
// install (src/ui/core/page_event.h) and carries the values of evaluated
// scripts back. Everything it posts is one JSON text on one ordered channel:
// the WebKit message handler "qv" of the application's script world, or the
// WebSocket of the test transport.
//
// Messages to the application, besides events (which carry "handler"):
//   {"type":"ready"}                           the document is parsed
//   {"type":"channel","id":N,"value":V}        send(V) of evaluation N
//   {"type":"done","id":N,"value":V}           evaluation N's awaited value
//   {"type":"failed","id":N,"error":"..."}     evaluation N threw
//   {"type":"drop_begin"}                      a drop reached the page; the drops
//                                              reported next carry its files
//
// Scripts the application evaluates reach these helpers as `__qv`:
//   __qv.send(id, v), __qv.settle(id, promise)       evaluation plumbing
//   __qv.rect(node), __qv.scrollSize(node), __qv.focus(node)   element requests;
//                                                    null when the node is gone
//   __qv.listenPage(send) / __qv.unlistenPage(send)  joins `send` to the page
//                                                    channel; __qv.sendPage(v)
//                                                    delivers v to every one
//   __qv.onScreen, __qv.setOnScreen(v)               whether the window is on the
//                                                    screen (shown, not minimised,
//                                                    not wholly covered), as the
//                                                    application tells it; a change
//                                                    fires "qvscreenchange" on window
//   __qv.behaviours[name] = function (event, flags)  a listener's conditional
//                                                    preventDefault/stopPropagation
//                                                    ("slider_thumb", "slider_touchmove")
(function () {
  'use strict';
  if (globalThis.__qv) return;

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const nodes = new Map();  // op id -> Node
  const ids = new WeakMap();  // Node -> op id
  const listeners = new Map();  // handler id -> {node, event, fn}
  const pendingMounted = new Map();  // handler id -> node
  const pageSenders = new Set();
  let resizeObserver = null;
  const resizeHandlers = new Map();  // Element -> Set of handler ids

  let transport = null;
  const queued = [];

  function post(message) {
    const text = JSON.stringify(message);
    if (transport) transport(text); else queued.push(text);
  }

  function node(id) {
    return id === 0 ? document.body : nodes.get(id);
  }

  function modifiers(e, out) {
    out.ctrlKey = !!e.ctrlKey;
    out.shiftKey = !!e.shiftKey;
    out.altKey = !!e.altKey;
    out.metaKey = !!e.metaKey;
    return out;
  }

  function pointer(e) {
    const fields = modifiers(e, {
      pageX: e.pageX || 0, pageY: e.pageY || 0, clientX: e.clientX || 0,
      clientY: e.clientY || 0, offsetX: e.offsetX || 0, offsetY: e.offsetY || 0,
      button: e.button || 0,
    });
    const current = e.currentTarget;
    if (current && current.getBoundingClientRect) {
      const box = current.getBoundingClientRect();
      fields.localX = (e.clientX || 0) - box.left;
      fields.localY = (e.clientY || 0) - box.top;
    }
    // The nearest grip from the target up to the listening element.
    const target = e.target && e.target.closest ? e.target.closest('[data-grip]') : null;
    if (target && current && current.contains && current.contains(target)) {
      fields.grip = target.getAttribute('data-grip');
      if (target.hasAttribute('data-index')) {
        const index = Number(target.getAttribute('data-index'));
        if (Number.isFinite(index)) fields.gripIndex = index;
      }
    }
    return fields;
  }

  function point(t) {
    return {pageX: t.pageX, pageY: t.pageY, clientX: t.clientX, clientY: t.clientY};
  }

  function eventFields(type, e, el) {
    switch (type) {
      case 'keydown': case 'keyup':
        return modifiers(e, {key: e.key || '', code: e.code || '', repeat: !!e.repeat});
      case 'input': case 'change':
        return {value: 'value' in el ? String(el.value) : el.textContent || ''};
      case 'scroll':
        return {scrollTop: el.scrollTop, clientHeight: el.clientHeight};
      case 'touchstart': case 'touchmove': case 'touchend': case 'touchcancel':
        return modifiers(e, {touches: Array.from(e.changedTouches || [], point)});
      case 'focus': case 'focusout': case 'blur': case 'copy': case 'cut': case 'paste':
        return {};
      case 'wheel':
        return {deltaX: e.deltaX || 0, deltaY: e.deltaY || 0, deltaMode: e.deltaMode || 0};
      case 'drop': {
        const fields = pointer(e);
        fields.paths = [];  // the application adds the native paths
        return fields;
      }
      default:
        return pointer(e);
    }
  }

  function retire(root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ALL);
    for (let n = root; n; n = walker.nextNode()) {
      const id = ids.get(n);
      if (id === undefined) continue;
      nodes.delete(id);
      ids.delete(n);
      if (resizeHandlers.has(n)) {
        resizeHandlers.delete(n);
        resizeObserver.unobserve(n);
      }
    }
    for (const [handler, l] of listeners) {
      if (l.node === root || root.contains(l.node)) listeners.delete(handler);
    }
    for (const [handler, n] of pendingMounted) {
      if (n === root || root.contains(n)) pendingMounted.delete(handler);
    }
  }

  function observeResize(el, handler) {
    if (!resizeObserver) {
      resizeObserver = new ResizeObserver(function (entries) {
        for (const entry of entries) {
          const handlers = resizeHandlers.get(entry.target);
          if (!handlers) continue;
          const box = entry.borderBoxSize && entry.borderBoxSize[0];
          const rect = entry.target.getBoundingClientRect();
          const width = box ? box.inlineSize : rect.width;
          const height = box ? box.blockSize : rect.height;
          for (const h of handlers) post({handler: h, type: 'resize', width: width, height: height});
        }
      });
    }
    let handlers = resizeHandlers.get(el);
    if (!handlers) {
      handlers = new Set();
      resizeHandlers.set(el, handlers);
      resizeObserver.observe(el, {box: 'border-box'});
    }
    handlers.add(handler);
  }

  function listen(op) {
    const el = node(op.id);
    if (!el) return;
    if (op.event === 'mounted') {
      pendingMounted.set(op.handler, el);
      listeners.set(op.handler, {node: el, event: 'mounted', fn: null});
      return;
    }
    if (op.event === 'resize') {
      listeners.set(op.handler, {node: el, event: 'resize', fn: null});
      observeResize(el, op.handler);
      return;
    }
    const flags = {preventDefault: !!op.prevent_default, stopPropagation: !!op.stop_propagation};
    const behaviour = op.behaviour ? api.behaviours[op.behaviour] : null;
    const handler = op.handler;
    const type = op.event;
    const fn = function (e) {
      if (behaviour) {
        behaviour(e, flags);
      } else {
        if (flags.preventDefault) e.preventDefault();
        if (flags.stopPropagation) e.stopPropagation();
      }
      const message = eventFields(type, e, el);
      message.handler = handler;
      message.type = type;
      post(message);
    };
    el.addEventListener(type, fn);
    listeners.set(handler, {node: el, event: type, fn: fn});
  }

  function unlisten(op) {
    const l = listeners.get(op.handler);
    if (!l) return;
    listeners.delete(op.handler);
    pendingMounted.delete(op.handler);
    if (l.fn) l.node.removeEventListener(l.event, l.fn);
    if (l.event === 'resize') {
      const handlers = resizeHandlers.get(l.node);
      if (handlers) {
        handlers.delete(op.handler);
        if (handlers.size === 0) {
          resizeHandlers.delete(l.node);
          resizeObserver.unobserve(l.node);
        }
      }
    }
  }

  function setProp(el, name, value) {
    // The user's drag of a range thumb wins over the re-sent value.
    if (name === 'value' && el instanceof HTMLInputElement && el.type === 'range' &&
        el.matches(':active')) {
      return;
    }
    el[name] = value;
  }

  function applyOp(op) {
    switch (op.op) {
      case 'create': {
        const el = op.ns === 'svg' ? document.createElementNS(SVG_NS, op.tag)
                                   : document.createElement(op.tag);
        nodes.set(op.id, el);
        ids.set(el, op.id);
        return;
      }
      case 'create_text': {
        const t = document.createTextNode(op.text);
        nodes.set(op.id, t);
        ids.set(t, op.id);
        return;
      }
      case 'set_attr': {
        const el = node(op.id);
        if (el) el.setAttribute(op.name, op.value);
        return;
      }
      case 'remove_attr': {
        const el = node(op.id);
        if (el) el.removeAttribute(op.name);
        return;
      }
      case 'set_text': {
        const t = node(op.id);
        if (t) t.data = op.text;
        return;
      }
      case 'set_prop': {
        const el = node(op.id);
        if (el) setProp(el, op.name, op.value);
        return;
      }
      case 'insert': case 'move': {
        const n = node(op.id);
        const parent = node(op.parent);
        if (!n || !parent) return;
        const before = op.before === null || op.before === undefined ? null : node(op.before);
        parent.insertBefore(n, before || null);
        return;
      }
      case 'remove': {
        const n = node(op.id);
        if (!n || op.id === 0) return;
        retire(n);
        n.remove();
        return;
      }
      case 'inner_html': {
        const el = node(op.id);
        if (!el) return;
        for (const child of Array.from(el.childNodes)) retire(child);
        el.innerHTML = op.html;
        return;
      }
      case 'listen':
        listen(op);
        return;
      case 'unlisten':
        unlisten(op);
        return;
    }
  }

  function apply(batch) {
    for (const op of batch) {
      try {
        applyOp(op);
      } catch (e) {
        console.error('op failed', op.op, e);
      }
    }
    for (const [handler, n] of pendingMounted) {
      if (!n.isConnected) continue;
      pendingMounted.delete(handler);
      post({handler: handler, type: 'mounted'});
    }
  }

  function send(id, value) {
    let message;
    try {
      message = JSON.stringify({type: 'channel', id: id, value: value === undefined ? null : value});
    } catch (e) {
      return;  // not JSON: dropped, like a send to a closed channel
    }
    if (transport) transport(message); else queued.push(message);
  }

  function settle(id, promise) {
    Promise.resolve(promise).then(function (value) {
      let message;
      try {
        // A function or symbol would vanish from the message: not JSON.
        if (value !== undefined && JSON.stringify(value) === undefined) throw typeof value;
        message = JSON.stringify({type: 'done', id: id, value: value === undefined ? null : value});
      } catch (e) {
        post({type: 'failed', id: id, error: 'value is not JSON: ' + e});
        return;
      }
      if (transport) transport(message); else queued.push(message);
    }, function (error) {
      post({type: 'failed', id: id, error: String(error)});
    });
  }

  const api = {
    apply: apply,
    send: send,
    settle: settle,
    behaviours: Object.create(null),
    rect: function (id) {
      const el = node(id);
      if (!el || !el.isConnected || !el.getBoundingClientRect) return null;
      const r = el.getBoundingClientRect();
      return {x: r.x, y: r.y, width: r.width, height: r.height};
    },
    scrollSize: function (id) {
      const el = node(id);
      if (!el || !el.isConnected) return null;
      return {width: el.scrollWidth, height: el.scrollHeight};
    },
    focus: function (id) {
      const el = node(id);
      if (!el || !el.isConnected || !el.focus) return null;
      el.focus();
      return true;
    },
    listenPage: function (fn) { pageSenders.add(fn); },
    unlistenPage: function (fn) { pageSenders.delete(fn); },
    sendPage: function (value) {
      for (const fn of Array.from(pageSenders)) fn(value);
    },
    onScreen: true,
    setOnScreen: function (value) {
      if (api.onScreen === value) return;
      api.onScreen = value;
      window.dispatchEvent(new Event('qvscreenchange'));
    },
  };
  Object.defineProperty(globalThis, '__qv', {value: api});

  // A slider's thumb test: a press that is not on the thumb is refused now,
  // during the event, so the native range neither jumps nor drags. The
  // widget writes the measured width and the fill percent into data
  // attributes; 22 px thumb, 14 px reach.
  api.behaviours.slider_thumb = function (e) {
    const el = e.currentTarget;
    const width = Number(el.dataset.width);
    const percent = Number(el.dataset.percent);
    const centre = (width - 22) * percent / 100 + 11;
    if (width > 0 && Math.abs(e.offsetX - centre) > 14) e.preventDefault();
  };
  // A touch drag on a slider's wrapper: the page must not scroll meanwhile.
  api.behaviours.slider_touchmove = function (e) {
    if (e.touches.length > 0 && e.currentTarget.querySelector('.slider.dragging')) {
      e.preventDefault();
    }
  };

  // A file dropped anywhere must never make the page open it.
  window.addEventListener('dragover', function (e) { e.preventDefault(); }, true);
  window.addEventListener('drop', function (e) {
    e.preventDefault();
    post({type: 'drop_begin'});
  }, true);

  function ready() { post({type: 'ready'}); }

  function start(sendText) {
    transport = sendText;
    for (const text of queued.splice(0)) transport(text);
  }

  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.qv) {
    start(function (text) { handlers.qv.postMessage(text); });
  } else {
    // The test transport: commands come in as JSON, scripts as text run in
    // the page's global scope.
    const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') +
                                 location.host + '/ws');
    socket.onopen = function () { start(function (text) { socket.send(text); }); };
    socket.onmessage = function (m) {
      let command;
      try {
        command = JSON.parse(m.data);
      } catch (e) {
        return;
      }
      if (command.type === 'apply') {
        apply(command.batch);
      } else if (command.type === 'eval') {
        try {
          (0, eval)(command.script);
        } catch (e) {
          post({type: 'failed', id: command.id, error: String(e)});
        }
      }
    };
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, {once: true});
  } else {
    ready();
  }
})();
