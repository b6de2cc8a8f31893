#include "JVAScriptModel.h"

// Kinds passed to learn(): 1 embedded (images, backgrounds), 2 navigable.
// Members that only exist so that scripts written for browsers run to their
// end hold plain values; the members through which a browser would fetch or
// navigate are accessors that call the natives.
const char* const JVAScript_model_source = R"JS(
(function (N, G) {
"use strict";
const EMB = 1, NAV = 2;
const def = (o, k, v, en = true, w = true) =>
  Object.defineProperty(o, k, { value: v, writable: w, enumerable: en, configurable: true });
const acc = (o, k, get, set) =>
  Object.defineProperty(o, k, { get, set, enumerable: true, configurable: true });
const noop = function () {};
const noops = (o, names) => { for (const n of names) def(o, n, noop, false); };
const plain = (o, names, v = "") => { for (const n of names) def(o, n, v); };
const str = (x) => (x === null || x === undefined) ? "" : String(x);
const urlMember = (o, k, init, kind) => {
  let v = str(init);
  acc(o, k, () => v, (x) => { v = N.learn(x, kind); });
};
// Names a page element may not take: they would hide the real objects.
const RESERVED = new Set(["location", "opener", "navigator", "parent", "clientInformation", "window",
  "top", "document", "body", "style", "styleSheets", "event", "screen"]);
const PARTS = ["protocol", "hostname", "port", "host", "pathname", "hash", "search"];

let all;  // document.all, only for browsers that have it
const toAll = (name, o) => { if (all && name) all[name] = o; };
const globalName = (name, o) => { if (name && !(name in G)) def(G, name, o); };

function makeStyle() {
  const s = {};
  let bg = "", bgImage = "";
  acc(s, "background", () => bg, (x) => { bg = N.style(x); });
  acc(s, "backgroundImage", () => bgImage, (x) => { bgImage = N.style(x); });
  return s;
}

const fills = new WeakMap();
function makeLocation(href) {
  const loc = {};
  let h = "";
  plain(loc, PARTS);
  const fill = (text) => {
    const p = N.parse(text);
    if (!p) { h = text; return; }
    PARTS.forEach((k, i) => { loc[k] = p[i]; });
    h = p[7];
  };
  acc(loc, "href", () => h, (x) => { fill(N.learn(x, NAV)); });
  def(loc, "assign", (u) => { if (u !== undefined) N.learn(u, NAV); }, false);
  def(loc, "replace", (u) => { if (u !== undefined) N.learn(u, NAV); }, false);
  def(loc, "reload", noop, false);
  def(loc, "toString", () => h, false);
  if (href) fill(href);
  fills.set(loc, fill);
  return loc;
}

const WINDOW_NOOPS = ["focus", "close", "attachEvent", "back", "blur", "captureEvents", "clearInterval",
  "clearTimeout", "createPopup", "detachEvent", "disableExternalCapture", "enableExternalCapture",
  "execScript", "find", "fireEvent", "forward", "handleEvent", "home", "moveBy", "moveTo", "print", "prompt",
  "releaseEvents", "resizeBy", "resizeTo", "routeEvent", "scroll", "scrollBy", "scrollTo", "setActive",
  "setInterval", "setTimeout", "stop", "alert", "addEventListener", "removeEventListener"];

function windowMembers(w) {
  noops(w, WINDOW_NOOPS);
  def(w, "confirm", () => 1, false);
  for (const n of ["open", "navigate", "AddDesktopComponent", "AddFavorite", "NavigateAndFind"])
    def(w, n, openWindow, false);
  def(w, "showHelp", (u) => { if (u !== undefined) N.learn(u, NAV); }, false);
  def(w, "showModalDialog", (u) => { if (u !== undefined) N.learn(u, NAV); return 1; }, false);
  def(w, "showModelessDialog", (u) => { const nw = makeWindow(); if (u !== undefined) N.learn(u, NAV); return nw; }, false);
  plain(w, ["defaultStatus", "status", "name"]);
  def(w, "closed", false);
}

// A window other than the page's own: a frame or an opened window.
function makeWindow() {
  const w = {};
  windowMembers(w);
  def(w, "window", w); def(w, "self", w);
  def(w, "parent", G); def(w, "top", G); def(w, "opener", null);
  def(w, "location", makeLocation(""));
  def(w, "document", doc); def(w, "navigator", navigator); def(w, "history", history);
  def(w, "screen", screen); def(w, "event", event); def(w, "frames", []);
  return w;
}

function openWindow(u, name) {
  const w = makeWindow();
  w.opener = this;
  if (u !== undefined && u !== null && String(u) !== "") w.location.href = u;
  if (name !== undefined) {
    w.name = String(name);
    if (!RESERVED.has(w.name)) globalName(w.name, w);
  }
  return w;
}

// ---- navigator, history, screen, event ----
const navigator = {};
plain(navigator, ["userAgent", "appCodeName", "appVersion", "appName", "language", "platform", "securityPolicy"]);
noops(navigator, ["javaEnabled", "preference", "taintEnabled"]);
const history = {};
plain(history, ["current", "next", "previous"]);
def(history, "length", 0);
noops(history, ["back", "forward", "go", "pushState", "replaceState"]);
const screen = {};
const event = {};

// ---- the page's window: the global object ----
windowMembers(G);
const pageLocation = makeLocation("");
const frames = [];
for (const n of ["window", "self", "top", "parent"]) acc(G, n, () => G, noop);
acc(G, "location", () => pageLocation, (x) => { pageLocation.href = x; });
def(G, "opener", null);
def(G, "navigator", navigator); def(G, "clientInformation", navigator);
def(G, "history", history); def(G, "screen", screen);
def(G, "event", event); def(G, "Event", event);
def(G, "frames", frames);

// ---- document ----
const images = [], forms = [], links = [], styleSheets = [];
const doc = {};
plain(doc, ["activeElement", "alinkColor", "bgColor", "charset", "defaultCharset", "domain", "expando", "fgColor",
  "lastModified", "linkColor", "readyState", "referrer", "selection", "title", "vlinkColor", "classes", "ids", "tags"]);
for (const n of ["anchors", "applets", "embeds", "plugins", "scripts"]) def(doc, n, []);
def(doc, "images", images); def(doc, "forms", forms); def(doc, "links", links);
def(doc, "styleSheets", styleSheets); def(doc, "frames", frames); def(doc, "parentWindow", G);
let pageURL = "";
acc(doc, "URL", () => pageURL, (x) => { N.learn(x, NAV); });
acc(doc, "location", () => pageLocation, (x) => { pageLocation.href = x; });
let cookies = "";
acc(doc, "cookie", () => cookies, (x) => {
  const text = N.cookie(x);
  const pair = text.split(";")[0].trim();
  const name = pair.split("=")[0];
  const kept = cookies ? cookies.split("; ").filter((c) => c.split("=")[0] !== name) : [];
  if (pair) kept.push(pair);
  cookies = kept.join("; ");
});
const write = function (...texts) { for (const t of texts) N.write(String(t)); };
def(doc, "write", write, false);
def(doc, "writeln", write, false);
def(doc, "createElement", (tag) => {
  if (tag === undefined) return undefined;
  return String(tag).toLowerCase() === "option" ? makeOption() : undefined;
}, false);
noops(doc, ["getElementById", "captureEvents", "clear", "close", "getSelection", "handleEvent", "open",
  "releaseEvents", "routeEvent"]);
const body = {};
plain(body, ["alink", "bgcolor", "bgproperties", "leftmargin", "link", "nowrap", "rightmargin", "scroll",
  "scrollleft", "scrolltop", "text", "topmargin", "vlink"]);
urlMember(body, "background", "", EMB);
def(body, "style", makeStyle());
def(doc, "body", body);
def(G, "document", doc);

// ---- elements ----
function register(collection, name, o, global) {
  if (name && !RESERVED.has(name)) {
    o.name = name;
    def(collection, name, o);
    def(doc, name, o);
    toAll(name, o);
    if (global) globalName(name, o);
  }
}

function makeImage(src) {
  const img = {};
  plain(img, ["border", "height", "hspace", "name", "vspace", "width"]);
  def(img, "complete", true);
  urlMember(img, "src", src, EMB);
  urlMember(img, "lowsrc", "", EMB);
  def(doc, "Image", img);
  return img;
}
function Image() { return makeImage(""); }
def(G, "Image", Image, false);

function makeLink(href) {
  const a = {};
  plain(a, ["disabled", "media", "readyState", "rel", "rev", "type", "target", "text"]);
  plain(a, PARTS);
  const p = href ? N.parse(href) : null;
  if (p) PARTS.forEach((k, i) => { a[k] = p[i]; });
  urlMember(a, "href", p ? p[7] : href, NAV);
  def(a, "toString", function () { return this.href; }, false);
  def(doc, "link", a);
  return a;
}

function makeStyleSheet(href) {
  const s = {};
  plain(s, ["cssRules", "cssText", "disabled", "id", "media", "ownerNode", "ownerRule", "owningElement", "pages",
    "parentStyleSheet", "readonly", "title", "type", "name"]);
  urlMember(s, "href", href, NAV);
  def(s, "imports", []);
  def(s, "addImport", (u) => { if (u !== undefined) N.learn(u, NAV); }, false);
  noops(s, ["addRule", "deleteRule", "insertRule", "removeRule"]);
  return s;
}

function makeForm(index, action) {
  const f = {};
  plain(f, ["encoding", "method", "name", "target"]);
  urlMember(f, "action", action, NAV);
  def(f, "length", 0);
  def(f, "elements", []);
  def(f, "index", index, false, false);
  noops(f, ["handleEvent", "reset", "submit"]);
  def(doc, "form", f);
  return f;
}

const markSelect = (sel) => { if (sel) N.mark(str(sel.name), sel.form ? sel.form.index : -1, 1); };

function makeInput(form, type, value) {
  const el = {};
  plain(el, ["name", "defaultValue", "checked", "defaultChecked", "disabled", "readonly", "selectedIndex"]);
  def(el, "type", str(type));
  def(el, "form", form);
  def(el, "status", "", false); def(el, "defaultStatus", "", false);
  let v = str(value);
  acc(el, "value", () => v, (x) => {
    v = str(x);
    if (el.type.toLowerCase() === "hidden" && el.form) N.mark(str(el.name), el.form.index, 0);
  });
  noops(el, ["blur", "focus", "select", "click"]);
  def(el, "style", makeStyle());
  return el;
}

function makeOption(value) {
  const o = {};
  plain(o, ["index", "text"]);
  def(o, "defaultSelected", false); def(o, "selected", false);
  def(o, "select", null, false);
  let v = str(value);
  acc(o, "value", () => v, (x) => { v = str(x); markSelect(o.select); });
  def(o, "style", makeStyle());
  def(doc, "Option", o);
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
def(G, "Option", Option, false);

// The options of a select: whatever a script puts in frees the field.
function makeOptions(sel, raw) {
  const add = (o) => { if (o && typeof o === "object") { def(o, "select", sel, false); raw.push(o); } markSelect(sel); };
  def(raw, "add", add, false);
  def(sel, "add", add, false);
  def(sel, "remove", (i) => { raw.splice(Number(i) | 0, 1); markSelect(sel); }, false);
  return new Proxy(raw, {
    set(t, k, v) {
      t[k] = v;
      if (v && typeof v === "object" && k !== "length") def(v, "select", sel, false);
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
return {
  setURL(href) {
    fills.get(pageLocation)(str(href));
    pageURL = pageLocation.href;
  },
  setTitle(t) { doc.title = str(t); },
  setReferrer(r) { doc.referrer = str(r); },
  setCookieStr(c) { cookies = str(c); },
  setUserAgent(ua) {
    navigator.userAgent = ua;
    const ie = ua.includes("MSIE"), opera = ua.includes("Opera");
    if (ie || opera) {
      navigator.appCodeName = "Mozilla";
      navigator.appName = ie ? "Microsoft Internet Explorer" : "Opera";
      all = [];
      def(doc, "all", all);
    } else if (ua.includes("Netscape") || ua.includes("Mozilla") || ua.includes("compatible")) {
      navigator.appCodeName = "Mozilla";
      navigator.appName = "Netscape";
    }
    const slash = ua.indexOf("/");
    if (slash >= 0) navigator.appVersion = ua.slice(slash + 1);
  },
  addImage(name, src) {
    const img = makeImage(src);
    register(images, name, img, true);
    def(images, images.length, img);
  },
  addLink(name, href) {
    const a = makeLink(href);
    register(links, name, a, true);
    def(links, links.length, a, true, false);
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
    def(forms, forms.length, f);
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
    def(el, "form", undefined, false);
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
    def(sel, "rawOptions", raw, false);
    acc(sel, "length", () => raw.length, noop);
    sel.selectedIndex = 0;
    addElement(f, sel, name);
  },
  addOption(select, text, value) {
    const f = currentForm();
    const sel = select ? f[select] : undefined;
    if (!sel || !sel.rawOptions) throw new Error("no select list " + select);
    const o = makeOption(value === null ? text : value);
    def(o, "select", sel, false);
    o.selected = 1;
    if (text !== null) o.text = text;
    o.index = sel.rawOptions.length;
    sel.rawOptions.push(o);
  },
  addStyleSheet(name, href) {
    const s = makeStyleSheet(href);
    if (name && !RESERVED.has(name)) {
      s.name = name;
      def(styleSheets, name, s);
      def(doc, name, s);
      toAll(name, s);
    }
    def(doc, "styleSheet", s);
    def(styleSheets, styleSheets.length, s);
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
    return [links.length, images.length, forms.length, f ? f.elements.length : 0];
  },
};
})
)JS";
