#include "JVAScriptModel.h"

// Kinds passed to learn(): 1 embedded (images, backgrounds), 2 navigable.
// Members that only exist so that scripts written for browsers run to their
// end hold plain values; the members through which a browser would fetch or
// navigate are accessors that call the natives.
//
// Every page builds the model afresh and mirrors its elements into it, and
// the engine interprets scripts without compiling them, so objects are cheap
// literals: the members common to a kind of element live once per page on
// the kind's prototype (made when the page first has one), and an element
// holds only its own values (URLs under symbols, out of scripts' way).
// Defining members one by one costs tens of times more; only registrations
// of named elements, which must replace whatever a name held, may define.
const char* const JVAScript_model_source = R"JS(
(function (N, G) {
"use strict";
const EMB = 1, NAV = 2;
const def = (o, k, v) =>
  Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
const hidden = (o, k, v) =>
  Object.defineProperty(o, k, { value: v, writable: true, enumerable: false, configurable: true });
const noop = function () {};
// A value's string form: a template does what String() does without making
// the page's String class, which most pages never need.
const str = (x) => (x === null || x === undefined) ? "" : `${x}`;
const URL_ = Symbol("url"), LOW = Symbol("lowsrc"), VALUE = Symbol("value"), SELECT = Symbol("select");
const BG = Symbol("background"), BGIMAGE = Symbol("backgroundImage");
// The members of a kind of element go on its constructor's prototype when
// the page first has one; a constructor makes an object far faster than
// Object.create does.
const kind = (Ctor, members) => { let done = false; return () => { if (!done) { done = true; Ctor.prototype = members(); } }; };

function Style() { this[BG] = ""; this[BGIMAGE] = ""; }
const styleKind = kind(Style, () => ({
  get background() { return this[BG]; }, set background(x) { this[BG] = N.style(x); },
  get backgroundImage() { return this[BGIMAGE]; }, set backgroundImage(x) { this[BGIMAGE] = N.style(x); },
}));
function makeStyle() { styleKind(); return new Style(); }

// Names a page element may not take: they would hide the real objects.
const RESERVED = { __proto__: null, location: 1, opener: 1, navigator: 1, parent: 1, clientInformation: 1,
  window: 1, top: 1, document: 1, body: 1, style: 1, styleSheets: 1, event: 1, screen: 1 };
const reserved = (name) => RESERVED[name] === 1;

let all;  // document.all, only for browsers that have it
const toAll = (name, o) => { if (all && name) all[name] = o; };
const globalName = (name, o) => { if (name && !(name in G)) G[name] = o; };

// The parts of a parsed URL, in the order parse() gives them.
const setParts = (o, p) => {
  o.protocol = p[0]; o.hostname = p[1]; o.port = p[2]; o.host = p[3];
  o.pathname = p[4]; o.hash = p[5]; o.search = p[6];
};

function makeLocation(href) {
  let h = "";
  const loc = {
    protocol: "", hostname: "", port: "", host: "", pathname: "", hash: "", search: "",
    get href() { return h; }, set href(x) { fill(N.learn(x, NAV)); },
    assign(u) { if (u !== undefined) N.learn(u, NAV); },
    replace(u) { if (u !== undefined) N.learn(u, NAV); },
    reload: noop,
    toString() { return h; },
  };
  const fill = (text) => {
    const p = N.parse(text);
    if (!p) { h = text; return; }
    setParts(loc, p);
    h = p[7];
  };
  if (href) fill(href);
  return { loc, fill };
}

const showModelessDialog = (u) => { const nw = makeWindow(); if (u !== undefined) N.learn(u, NAV); return nw; };
// The members every window has; the page's own window takes them too.
const WINDOW = {
  focus: noop, close: noop, attachEvent: noop, back: noop, blur: noop, captureEvents: noop, clearInterval: noop,
  clearTimeout: noop, createPopup: noop, detachEvent: noop, disableExternalCapture: noop,
  enableExternalCapture: noop, execScript: noop, find: noop, fireEvent: noop, forward: noop, handleEvent: noop,
  home: noop, moveBy: noop, moveTo: noop, print: noop, prompt: noop, releaseEvents: noop, resizeBy: noop,
  resizeTo: noop, routeEvent: noop, scroll: noop, scrollBy: noop, scrollTo: noop, setActive: noop,
  setInterval: noop, setTimeout: noop, stop: noop, alert: noop, addEventListener: noop,
  removeEventListener: noop,
  confirm: () => 1,
  open: openWindow, navigate: openWindow, AddDesktopComponent: openWindow, AddFavorite: openWindow,
  NavigateAndFind: openWindow,
  showHelp: (u) => { if (u !== undefined) N.learn(u, NAV); },
  showModalDialog: (u) => { if (u !== undefined) N.learn(u, NAV); return 1; },
  showModelessDialog,
  defaultStatus: "", status: "", name: "", closed: false,
};

// A window other than the page's own: a frame or an opened window.
function makeWindow() {
  const w = Object.create(WINDOW);
  w.window = w; w.self = w;
  w.parent = G; w.top = G; w.opener = null;
  w.location = makeLocation("").loc;
  w.document = doc; w.navigator = navigator; w.history = history;
  w.screen = screen; w.event = event; w.frames = [];
  return w;
}

function openWindow(u, name) {
  const w = makeWindow();
  w.opener = this;
  if (u !== undefined && u !== null && String(u) !== "") w.location.href = u;
  if (name !== undefined) {
    w.name = String(name);
    if (!reserved(w.name)) globalName(w.name, w);
  }
  return w;
}

// ---- navigator, history, screen, event ----
const navigator = { userAgent: "", appCodeName: "", appVersion: "", appName: "", language: "", platform: "",
  securityPolicy: "", javaEnabled: noop, preference: noop, taintEnabled: noop };
const history = { current: "", next: "", previous: "", length: 0, back: noop, forward: noop, go: noop,
  pushState: noop, replaceState: noop };
const screen = {};
const event = {};

// ---- document ----
const images = [], forms = [], links = [], styleSheets = [], frames = [];
// Unnamed images and links (most of a page's elements) are made only when a
// script first reaches their collection: until then their URLs wait here.
let imagesWaiting = [], linksWaiting = [];
const flushImages = () => {
  if (!imagesWaiting.length) return;
  const w = imagesWaiting;
  imagesWaiting = [];
  for (let i = 0; i < w.length; i++) images.push(makeImage(w[i]));
};
const flushLinks = () => {
  if (!linksWaiting.length) return;
  const w = linksWaiting;
  linksWaiting = [];
  for (let i = 0; i < w.length; i++) links.push(makeLink(w[i]));
};
const page = makeLocation("");
const pageLocation = page.loc;
let pageURL = "";
let cookies = "";
const write = function (...texts) { for (const t of texts) N.write(String(t)); };
const doc = {
  activeElement: "", alinkColor: "", bgColor: "", charset: "", defaultCharset: "", domain: "", expando: "",
  fgColor: "", lastModified: "", linkColor: "", readyState: "", referrer: "", selection: "", title: "",
  vlinkColor: "", classes: "", ids: "", tags: "",
  anchors: [], applets: [], embeds: [], plugins: [], scripts: [],
  get images() { flushImages(); return images; },
  get links() { flushLinks(); return links; },
  forms, styleSheets, frames, parentWindow: G,
  get URL() { return pageURL; }, set URL(x) { N.learn(x, NAV); },
  get location() { return pageLocation; }, set location(x) { pageLocation.href = x; },
  get cookie() { return cookies; },
  set cookie(x) {
    const text = N.cookie(x);
    const pair = text.split(";")[0].trim();
    const name = pair.split("=")[0];
    const kept = cookies ? cookies.split("; ").filter((c) => c.split("=")[0] !== name) : [];
    if (pair) kept.push(pair);
    cookies = kept.join("; ");
  },
  write, writeln: write,
  createElement(tag) {
    if (tag === undefined) return undefined;
    return String(tag).toLowerCase() === "option" ? makeOption() : undefined;
  },
  getElementById: noop, captureEvents: noop, clear: noop, close: noop, getSelection: noop, handleEvent: noop,
  open: noop, releaseEvents: noop, routeEvent: noop,
};
let background = "";
doc.body = {
  alink: "", bgcolor: "", bgproperties: "", leftmargin: "", link: "", nowrap: "", rightmargin: "", scroll: "",
  scrollleft: "", scrolltop: "", text: "", topmargin: "", vlink: "",
  get background() { return background; }, set background(x) { background = N.learn(x, EMB); },
  style: makeStyle(),
};

// ---- the page's window: the global object ----
// Copied, not inherited: a global whose prototype was changed makes every
// later global name slow to find.
Object.assign(G, WINDOW);
const self = { get: () => G, set: noop, enumerable: true, configurable: true };
Object.defineProperties(G, {
  window: self, self, top: self, parent: self,
  location: { get: () => pageLocation, set: (x) => { pageLocation.href = x; }, enumerable: true, configurable: true },
});
G.opener = null;
G.navigator = navigator; G.clientInformation = navigator;
G.history = history; G.screen = screen;
G.event = event; G.Event = event;
G.frames = frames;
G.document = doc;

// ---- elements ----
// Replaces what a name held unless it is a plain member a script may set.
const put = (o, k, v) => {
  const d = Object.getOwnPropertyDescriptor(o, k);
  if (d === undefined || ("value" in d && d.writable && d.enumerable && d.configurable)) o[k] = v;
  else def(o, k, v);
};

function register(collection, name, o, global) {
  if (name && !reserved(name)) {
    o.name = name;
    put(collection, name, o);
    put(doc, name, o);
    toAll(name, o);
    if (global) globalName(name, o);
  }
}

function Img(src) { this[URL_] = src; this[LOW] = ""; }
const imageKind = kind(Img, () => ({
  border: "", height: "", hspace: "", name: "", vspace: "", width: "", complete: true,
  get src() { return this[URL_]; }, set src(x) { this[URL_] = N.learn(x, EMB); },
  get lowsrc() { return this[LOW]; }, set lowsrc(x) { this[LOW] = N.learn(x, EMB); },
}));
function makeImage(src) {
  imageKind();
  const img = new Img(str(src));
  doc.Image = img;
  return img;
}
function Image() { return makeImage(""); }
hidden(G, "Image", Image);

function Link(href) { this[URL_] = href; }
const linkKind = kind(Link, () => {
  const p = { disabled: "", media: "", readyState: "", rel: "", rev: "", type: "", target: "", text: "",
    protocol: "", hostname: "", port: "", host: "", pathname: "", hash: "", search: "",
    get href() { return this[URL_]; }, set href(x) { this[URL_] = N.learn(x, NAV); } };
  hidden(p, "toString", function () { return this.href; });
  return p;
});
function makeLink(href) {
  linkKind();
  const p = href ? N.parse(href) : null;
  const a = new Link(str(p ? p[7] : href));
  if (p) setParts(a, p);
  doc.link = a;
  return a;
}

function Sheet(href) { this[URL_] = href; this.imports = []; }
const sheetKind = kind(Sheet, () => ({ cssRules: "", cssText: "", disabled: "", id: "", media: "", ownerNode: "",
  ownerRule: "", owningElement: "", pages: "", parentStyleSheet: "", readonly: "", title: "", type: "",
  name: "",
  get href() { return this[URL_]; }, set href(x) { this[URL_] = N.learn(x, NAV); },
  addImport(u) { if (u !== undefined) N.learn(u, NAV); },
  addRule: noop, deleteRule: noop, insertRule: noop, removeRule: noop }));
function makeStyleSheet(href) {
  sheetKind();
  return new Sheet(str(href));
}

function Form(action) { this[URL_] = action; this.elements = []; }
const formKind = kind(Form, () => ({ encoding: "", method: "", name: "", target: "", length: 0,
  get action() { return this[URL_]; }, set action(x) { this[URL_] = N.learn(x, NAV); },
  handleEvent: noop, reset: noop, submit: noop }));
function makeForm(index, action) {
  formKind();
  const f = new Form(str(action));
  Object.defineProperty(f, "index", { value: index, configurable: true });
  doc.form = f;
  return f;
}

const markSelect = (sel) => { if (sel) N.mark(str(sel.name), sel.form ? sel.form.index : -1, 1); };

function Input(form, type, value) { this.type = type; this.form = form; this[VALUE] = value; this.style = makeStyle(); }
const inputKind = kind(Input, () => {
  const p = { name: "", defaultValue: "", checked: "", defaultChecked: "", disabled: "", readonly: "",
    selectedIndex: "",
    get value() { return this[VALUE]; },
    set value(x) {
      this[VALUE] = str(x);
      if (str(this.type).toLowerCase() === "hidden" && this.form) N.mark(str(this.name), this.form.index, 0);
    },
    blur: noop, focus: noop, select: noop, click: noop };
  hidden(p, "status", "");
  hidden(p, "defaultStatus", "");
  return p;
});
function makeInput(form, type, value) {
  inputKind();
  return new Input(form, str(type), str(value));
}

function Opt(value) { this[VALUE] = value; this.style = makeStyle(); }
const optionKind = kind(Opt, () => {
  const p = { index: "", text: "", defaultSelected: false, selected: false,
    get value() { return this[VALUE]; }, set value(x) { this[VALUE] = str(x); markSelect(this[SELECT]); } };
  Object.defineProperty(p, "select", { get() { return this[SELECT] || null; }, set(s) { this[SELECT] = s; },
    configurable: true });
  return p;
});
function makeOption(value) {
  optionKind();
  const o = new Opt(str(value));
  doc.Option = o;
  return o;
}
function Option(text, value, defaultSelected, selected) {
  const o = makeOption();
  if (arguments.length >= 4) {
    if (typeof selected !== "boolean") throw new TypeError("Option: selected is not a boolean");
    o.selected = selected;
  }
  if (arguments.length >= 3) {
    if (typeof defaultSelected !== "boolean") throw new TypeError("Option: defaultSelected is not a boolean");
    o.defaultSelected = defaultSelected;
  }
  if (arguments.length >= 2) o.value = value;
  if (arguments.length >= 1) o.text = String(text);
  return o;
}
hidden(G, "Option", Option);

// An option (or whatever a script took for one) now belongs to sel.
const own = (o, sel) => { if (SELECT in o) o[SELECT] = sel; else hidden(o, "select", sel); };

// The options of a select: whatever a script puts in frees the field.
function makeOptions(sel, raw) {
  const add = (o) => { if (o && typeof o === "object") { own(o, sel); raw.push(o); } markSelect(sel); };
  hidden(raw, "add", add);
  hidden(sel, "add", add);
  hidden(sel, "remove", (i) => { raw.splice(Number(i) | 0, 1); markSelect(sel); });
  return new Proxy(raw, {
    set(t, k, v) {
      t[k] = v;
      if (v && typeof v === "object" && k !== "length") own(v, sel);
      markSelect(sel);
      return true;
    },
  });
}

const currentForm = () => {
  if (!forms.length) throw new Error("no form");
  return forms[forms.length - 1];
};
const addElement = (f, el, name) => {
  if (name) {
    el.name = name;
    def(f.elements, name, el);
    def(f, name, el);
    toAll(name, el);
  }
  f.elements.push(el);
  f.length = f.length + 1;
};

// ---- the page side's bridge ----
const bridge = {
  setURL(href) {
    page.fill(str(href));
    pageURL = pageLocation.href;
  },
  setTitle(t) { doc.title = str(t); },
  setReferrer(r) { doc.referrer = str(r); },
  setCookieStr(c) { cookies = str(c); },
  // The page side reads the browser's family from the text (1 Internet
  // Explorer, 2 Opera, 3 another that names Netscape, Mozilla or
  // "compatible") and its version, the text after the first "/".
  setUserAgent(ua, version, family) {
    navigator.userAgent = ua;
    if (family === 1 || family === 2) {
      navigator.appCodeName = "Mozilla";
      navigator.appName = family === 1 ? "Microsoft Internet Explorer" : "Opera";
      all = [];
      def(doc, "all", all);
    } else if (family === 3) {
      navigator.appCodeName = "Mozilla";
      navigator.appName = "Netscape";
    }
    if (version !== null) navigator.appVersion = version;
  },
  addImage(name, src) {
    if (!name || reserved(name)) { imagesWaiting.push(src); return; }
    flushImages();
    const img = makeImage(src);
    register(images, name, img, true);
    images.push(img);
  },
  addLink(name, href) {
    if (!name || reserved(name)) { linksWaiting.push(href); return; }
    flushLinks();
    const a = makeLink(href);
    register(links, name, a, true);
    links.push(a);
  },
  addFrame(name) {
    const w = makeWindow();
    if (name) {
      w.name = name;
      def(frames, name, w);
      globalName(name, w);
    }
    frames.push(w);
  },
  addForm(name, action) {
    const f = makeForm(forms.length, action);
    register(forms, name, f, true);
    forms.push(f);
  },
  addInput(name, type, value) {
    const f = currentForm();
    const el = makeInput(f, type, value);
    addElement(f, el, name);
  },
  addRadio(name, value, checked) {
    const f = currentForm();
    const group = name && Array.isArray(f[name]) ? f[name] : [];
    const el = makeInput(f, "radio", value);
    hidden(el, "form", undefined);
    el.checked = !!checked;
    if (name) {
      el.name = name;
      if (!group.length) { def(f, name, group); toAll(name, group); }
    }
    group.push(el);
    f.elements.push(el);
    f.length = f.length + 1;
  },
  addSelect(name, multiple) {
    const f = currentForm();
    const sel = makeInput(f, "select-" + (multiple ? "multiple" : "single"));
    const raw = [];
    def(sel, "options", makeOptions(sel, raw));
    hidden(sel, "rawOptions", raw);
    Object.defineProperty(sel, "length", { get: () => raw.length, set: noop, enumerable: true, configurable: true });
    sel.selectedIndex = 0;
    addElement(f, sel, name);
  },
  addOption(select, text, value) {
    const f = currentForm();
    const sel = select ? f[select] : undefined;
    if (!sel || !sel.rawOptions) throw new Error("no select list " + select);
    const o = makeOption(value === null ? text : value);
    o[SELECT] = sel;
    o.selected = 1;
    if (text !== null) o.text = text;
    o.index = sel.rawOptions.length;
    sel.rawOptions.push(o);
  },
  addStyleSheet(name, href) {
    const s = makeStyleSheet(href);
    if (name && !reserved(name)) {
      s.name = name;
      def(styleSheets, name, s);
      def(doc, name, s);
      toAll(name, s);
    }
    def(doc, "styleSheet", s);
    styleSheets.push(s);
  },
  addImport(name, href) {
    // An import in a style attribute has no sheet to belong to; its URL
    // was learned all the same.
    if (!styleSheets.length) return;
    const owner = styleSheets[styleSheets.length - 1];
    const s = makeStyleSheet(href);
    if (name) { s.name = name; def(owner.imports, name, s); }
    def(owner, "styleSheet", s);
    owner.imports.push(s);
  },
  allAddObject(id) {
    if (!all) return;
    const o = { document: doc, style: makeStyle() };
    def(all, id, o);
    all.push(o);
  },
  counts() {
    const f = forms.length ? forms[forms.length - 1] : null;
    return [links.length + linksWaiting.length, images.length + imagesWaiting.length, forms.length,
      f ? f.elements.length : 0];
  },
};
// What the page announced since the last call, in one call: the kind (the
// order of the names below; -1: the counts where the page stands now, for
// counted()), the number of arguments and the arguments of each. An element
// the model cannot take is reported to failed() and left out.
const KINDS = ["setURL", "setUserAgent", "setReferrer", "setCookieStr", "setTitle", "addImage", "addLink",
  "addFrame", "addForm", "addInput", "addRadio", "addSelect", "addOption", "addStyleSheet", "addImport",
  "allAddObject"];
bridge.apply = (ops) => {
  for (let i = 0; i < ops.length; i += 2 + ops[i + 1]) {
    const kind = ops[i];
    try {
      if (kind < 0) {
        const c = bridge.counts();
        N.counted(c[0], c[1], c[2], c[3]);
        continue;
      }
      const f = bridge[KINDS[kind]];
      switch (ops[i + 1]) {
        case 1: f(ops[i + 2]); break;
        case 2: f(ops[i + 2], ops[i + 3]); break;
        default: f(ops[i + 2], ops[i + 3], ops[i + 4]); break;
      }
    } catch (e) {
      let text = "";
      try { text = String(e); } catch (e2) { text = "error"; }
      N.failed(kind, text);
    }
  }
};
return bridge;
})
)JS";
