'use strict';
// Made by scripts/web-bundle.sh from web/src; edit those modules instead.
const { Shell, Side, Viewer, Navigate, AI } = (() => {
// inline: tables.js
var page = (() => {
  var __defProp = Object.defineProperty;
  var __getOwnPropDesc = Object.getOwnPropertyDescriptor;
  var __getOwnPropNames = Object.getOwnPropertyNames;
  var __hasOwnProp = Object.prototype.hasOwnProperty;
  var __export = (target, all) => {
    for (var name in all)
      __defProp(target, name, { get: all[name], enumerable: true });
  };
  var __copyProps = (to, from, except, desc) => {
    if (from && typeof from === "object" || typeof from === "function") {
      for (let key of __getOwnPropNames(from))
        if (!__hasOwnProp.call(to, key) && key !== except)
          __defProp(to, key, { get: () => from[key], enumerable: !(desc = __getOwnPropDesc(from, key)) || desc.enumerable });
    }
    return to;
  };
  var __toCommonJS = (mod) => __copyProps(__defProp({}, "__esModule", { value: true }), mod);

  // src/main.js
  var main_exports = {};
  __export(main_exports, {
    AI: () => AI2,
    Navigate: () => Navigate2,
    Shell: () => Shell,
    Side: () => Side2,
    Viewer: () => Viewer2
  });

  // src/tables.js
  var tables = TABLES;

  // src/panels.js
  var Side = null;
  var Viewer = null;
  var Navigate = null;
  var AI = null;
  function provide(panels) {
    if (panels.Side) Side = panels.Side;
    if (panels.Viewer) Viewer = panels.Viewer;
    if (panels.Navigate) Navigate = panels.Navigate;
    if (panels.AI) AI = panels.AI;
  }

  // src/lib/dom.js
  var $ = (id) => document.getElementById(id);
  var ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  function esc(value) {
    if (value === void 0 || value === null) return "";
    return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }
  function icon(name, cls) {
    return `<svg${cls ? ` class="${cls}"` : ""}><use href="#${name}"/></svg>`;
  }
  function inField(el) {
    return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
  }
  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
    }
    try {
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      area.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0";
      document.body.appendChild(area);
      area.select();
      const ok = document.execCommand("copy");
      area.remove();
      return !!ok;
    } catch (e) {
      return false;
    }
  }
  function dispatch(table, e) {
    for (const [selector, handler] of table) {
      const el = e.target.closest(selector);
      if (el) {
        handler(el, e);
        return true;
      }
    }
    return false;
  }

  // src/lib/text.js
  function plural(n, one, few, many) {
    if (Array.isArray(one)) [one, few, many] = one;
    const v = Math.abs(Math.trunc(Number(n) || 0));
    const a = v % 10, b = v % 100;
    if (a === 1 && b !== 11) return one;
    if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return few;
    return many;
  }
  function num(n) {
    return Number(n || 0).toLocaleString("ru-RU");
  }
  function caseFirst(text, upper) {
    const chars = Array.from(String(text ?? ""));
    if (!chars.length) return "";
    return (upper ? chars[0].toUpperCase() : chars[0].toLowerCase()) + chars.slice(1).join("");
  }
  function lc(text) {
    return caseFirst(text, false);
  }
  function cap(text) {
    return caseFirst(text, true);
  }
  function segs(path) {
    return String(path ?? "").split(/[\\/]/);
  }

  // src/lib/events.js
  var subscribers = /* @__PURE__ */ new Map();
  function on(name, fn) {
    if (!subscribers.has(name)) subscribers.set(name, []);
    subscribers.get(name).push(fn);
    return () => {
      const list = subscribers.get(name);
      const i = list ? list.indexOf(fn) : -1;
      if (i >= 0) list.splice(i, 1);
    };
  }
  function emit(name, detail) {
    for (const fn of [...subscribers.get(name) || []]) {
      try {
        fn(detail);
      } catch (e) {
        console.error(name, e);
      }
    }
  }

  // src/lib/http.js
  var UNREACHABLE = "Студия не отвечает. Проверьте, что она запущена, и повторите.";
  var down = false;
  function unreachable() {
    const e = new Error(UNREACHABLE);
    e.unreachable = true;
    if (!down) {
      down = true;
      emit("studio-down", { message: UNREACHABLE });
    }
    return e;
  }
  function reached() {
    if (down) {
      down = false;
      emit("studio-up", {});
    }
  }
  async function send(url, init) {
    let reply;
    try {
      reply = await fetch(url, init);
    } catch (e) {
      if (e && e.name === "AbortError") throw e;
      throw unreachable();
    }
    reached();
    return reply;
  }
  async function bodyText(reply, signal) {
    try {
      return await reply.text();
    } catch (e) {
      if (signal && signal.aborted || e && e.name === "AbortError") throw e;
      throw unreachable();
    }
  }
  function replyFailure(reply, text, out) {
    let data;
    try {
      data = JSON.parse(text);
    } catch (e) {
      return new Error("Сервер вернул некорректный ответ (" + reply.status + ")");
    }
    if (!reply.ok) return new Error(data && data.error || "Ошибка запроса");
    out.data = data;
    return null;
  }
  function jsonInit(options) {
    const init = { method: options.method || "GET", headers: {} };
    if (options.body !== void 0) {
      init.method = options.method || "POST";
      init.headers["Content-Type"] = "application/json";
      init.body = typeof options.body === "string" ? options.body : JSON.stringify(options.body);
    }
    if (options.signal) init.signal = options.signal;
    return init;
  }
  async function api(url, options = {}) {
    const reply = await send(url, jsonInit(options));
    const text = await bodyText(reply, options.signal);
    const out = {};
    const failure = replyFailure(reply, text, out);
    if (failure) throw failure;
    return out.data;
  }
  async function apiOrSay(url) {
    try {
      return await api(url);
    } catch (e) {
      emit("request-failed", { url, message: e.message });
      return null;
    }
  }
  async function stream(url, body, signal, onEvent) {
    const reply = await send(url, jsonInit({ body, signal }));
    if (!reply.ok) throw replyFailure(reply, await bodyText(reply, signal), {});
    const reader = reply.body.getReader();
    const decoder = new TextDecoder("utf-8");
    let buffer = "";
    for (; ; ) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (e) {
        if (signal.aborted || e && e.name === "AbortError") throw e;
        throw unreachable();
      }
      if (chunk.done) break;
      buffer += decoder.decode(chunk.value, { stream: true });
      let i;
      while ((i = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, i).trim();
        buffer = buffer.slice(i + 1);
        if (line) onEvent(JSON.parse(line));
      }
    }
  }
  function query(params) {
    return Object.entries(params).map(([k, v]) => encodeURIComponent(k) + "=" + encodeURIComponent(v ?? "")).join("&");
  }

  // src/lib/storage.js
  function guarded(name) {
    const area = () => window[name];
    return Object.freeze({
      get(key) {
        try {
          return area().getItem(key);
        } catch (e) {
          return null;
        }
      },
      set(key, value) {
        try {
          area().setItem(key, value);
        } catch (e) {
        }
      },
      remove(key) {
        try {
          area().removeItem(key);
        } catch (e) {
        }
      }
    });
  }
  var store = guarded("localStorage");
  var session = guarded("sessionStorage");

  // src/shell.js
  var Shell = (() => {
    const state = {
      tab: "tree",
      // side panel shown: tree, search, deps, meta, subs
      features: {},
      // the reply of /api/features
      categories: [],
      // the reply of /api/categories
      catLabel: {},
      // category key -> its label, from the same reply
      notifyTimer: 0,
      sideScroll: {},
      // side view -> the scroll offset it had when left
      history: { address: null, applying: 0, recorded: "" },
      // see "Address and history"
      focus: { key: "", held: false, typed: "", typedAt: 0 },
      // see "Trees and lists"
      quick: { mode: "", modules: null, more: false, shown: [], active: 0, back: null }
    };
    function modKind(path) {
      const s = segs(path).filter((x) => x !== "Ext");
      const stem = (s[s.length - 1] || "").replace(/\.bsl$/i, "");
      for (const [word, prefix] of [["Forms", "Форма "], ["Commands", "Команда "]]) {
        const i = s.indexOf(word);
        if (i >= 0 && i + 1 < s.length) return prefix + s[i + 1];
      }
      return Object.hasOwn(tables.MODULE_KINDS, stem) ? cap(tables.MODULE_KINDS[stem]) : stem;
    }
    function categoryLabel(key) {
      return state.catLabel[key] || key;
    }
    function pathTitle(path) {
      const s = segs(path);
      const label = categoryLabel(s[0]);
      return label + "." + (s[1] || "") + ", " + lc(modKind(path));
    }
    function msg(text, kind) {
      const n = $("notify");
      text = text || "";
      n.textContent = text;
      n.title = text;
      n.className = "item" + (kind === "err" ? " err" : "");
      clearTimeout(state.notifyTimer);
      state.notifyTimer = 0;
      if (text && kind !== "sticky") {
        state.notifyTimer = setTimeout(() => {
          n.textContent = "";
          n.title = "";
          state.notifyTimer = 0;
        }, kind === "err" ? 1e4 : 5e3);
      }
    }
    on("request-failed", ({ message }) => msg(message, "err"));
    on("studio-down", ({ message }) => msg(message, "err"));
    const PANEL_TITLES = {
      tree: "Конфигурация",
      search: "Результаты поиска",
      deps: "Обращения к объекту",
      meta: "Состав объекта",
      subs: "Подсистемы",
      usages: "Где вызывается"
    };
    function sideShown() {
      return !$("app").classList.contains("no-side");
    }
    function aiShown() {
      return !$("app").classList.contains("no-ai");
    }
    function showSide(visible2) {
      $("app").classList.toggle("no-side", !visible2);
      markRail();
    }
    function showAI(visible2, remember) {
      $("app").classList.toggle("no-ai", !visible2);
      $("aitoggle").classList.toggle("active", !!visible2);
      if (remember && window.innerWidth >= 1100) store.set("ai-hidden", visible2 ? "0" : "1");
      markRail();
    }
    function markRail() {
      const side = sideShown();
      for (const p of Object.keys(PANEL_TITLES)) $("tab-" + p).setAttribute("aria-pressed", String(side && p === state.tab));
      $("aitoggle").setAttribute("aria-pressed", String(aiShown()));
    }
    function railClick(name) {
      if (name === state.tab && sideShown()) {
        showSide(false);
      } else {
        showSide(true);
        setTab(name);
      }
    }
    const SIDE_KEEPS_PLACE = { tree: true, search: true };
    function setTab(name, options = {}) {
      const body = $("sidebar");
      state.sideScroll[state.tab] = body.scrollTop;
      if (options.top) state.sideScroll[name] = 0;
      state.tab = name;
      for (const p of Object.keys(PANEL_TITLES)) $("tab-" + p).classList.toggle("active", p === name);
      markRail();
      $("sidetitle").textContent = PANEL_TITLES[name];
      setMeta("");
      emit("tab-changed", { tab: name });
      body.scrollTop = SIDE_KEEPS_PLACE[name] ? state.sideScroll[name] || 0 : 0;
      sideChanged();
    }
    function setMeta(text) {
      $("sidemeta").textContent = text || "";
    }
    function toggleTheme() {
      const next = document.documentElement.getAttribute("data-theme") === "dark" ? "light" : "dark";
      document.documentElement.setAttribute("data-theme", next);
      store.set("theme", next);
    }
    const MIN_PANEL = 220;
    const SPLIT_STEP = 10;
    function maxPanel() {
      return Math.max(window.innerWidth / 2, MIN_PANEL);
    }
    function setPanelWidth(splitter, property, width) {
      width = Math.round(Math.max(Math.min(width, window.innerWidth / 2), MIN_PANEL));
      $("app").style.setProperty(property, width + "px");
      splitter.setAttribute("aria-valuenow", String(width));
      splitter.setAttribute("aria-valuemax", String(Math.round(maxPanel())));
    }
    function storeWidth(property) {
      const value = getComputedStyle($("app")).getPropertyValue(property).trim();
      if (value) store.set(property, value);
    }
    function wireSplitter(splitter, property, panel, direction) {
      const width = () => $(panel).getBoundingClientRect().width;
      splitter.tabIndex = 0;
      splitter.setAttribute("aria-valuemin", String(MIN_PANEL));
      splitter.setAttribute("aria-valuemax", String(Math.round(maxPanel())));
      splitter.setAttribute("aria-valuenow", String(parseInt(getComputedStyle($("app")).getPropertyValue(property), 10) || MIN_PANEL));
      splitter.addEventListener("pointerdown", (e) => {
        e.preventDefault();
        splitter.setPointerCapture(e.pointerId);
        splitter.classList.add("drag");
        const startX = e.clientX;
        const startWidth = width();
        const move = (ev) => setPanelWidth(splitter, property, startWidth + direction * (ev.clientX - startX));
        const up = () => {
          splitter.removeEventListener("pointermove", move);
          splitter.removeEventListener("pointerup", up);
          splitter.removeEventListener("pointercancel", up);
          splitter.classList.remove("drag");
          storeWidth(property);
        };
        splitter.addEventListener("pointermove", move);
        splitter.addEventListener("pointerup", up);
        splitter.addEventListener("pointercancel", up);
      });
      splitter.addEventListener("keydown", (e) => {
        const step = (e.shiftKey ? 5 : 1) * SPLIT_STEP;
        let to;
        if (e.key === "ArrowRight") to = width() + direction * step;
        else if (e.key === "ArrowLeft") to = width() - direction * step;
        else if (e.key === "Home") to = MIN_PANEL;
        else if (e.key === "End") to = maxPanel();
        else return;
        e.preventDefault();
        setPanelWidth(splitter, property, to);
        storeWidth(property);
      });
    }
    function indexLine(s) {
      return "Индекс: " + num(s.modules) + " " + plural(s.modules, "модуль", "модуля", "модулей") + ", " + num(s.symbols) + " " + plural(s.symbols, "процедура", "процедуры", "процедур") + ", " + num(s.refs) + " " + plural(s.refs, "обращение", "обращения", "обращений");
    }
    function activateOnKey(e) {
      if ((e.key === "Enter" || e.key === " ") && e.target.matches(".row, .res, [role=treeitem]")) {
        e.preventDefault();
        e.target.click();
      }
    }
    function wireShell() {
      $("themebtn").addEventListener("click", toggleTheme);
      for (const p of Object.keys(PANEL_TITLES)) $("tab-" + p).addEventListener("click", () => railClick(p));
      $("aitoggle").addEventListener("click", () => {
        if (aiShown()) {
          showAI(false, true);
        } else {
          showAI(true, true);
          $("prompt").focus();
        }
      });
      $("aiclose").addEventListener("click", () => showAI(false, true));
      wireSplitter($("split-side"), "--side-size", "side", 1);
      wireSplitter($("split-ai"), "--ai-size", "aipane", -1);
      wireRows($("sidebar"));
      wireQuick();
      markRail();
      document.addEventListener("keydown", (e) => {
        if (e.key === "/" && !e.ctrlKey && !e.metaKey && !e.altKey && !inField(document.activeElement)) {
          e.preventDefault();
          showSide(true);
          $("search").focus();
          $("search").select();
        } else if ((e.ctrlKey || e.metaKey) && e.code === "KeyF" && Viewer.current()) {
          e.preventDefault();
          $("findin").focus();
          $("findin").select();
        } else if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.code === "KeyP" || e.code === "KeyG")) {
          e.preventDefault();
          openQuick(e.code === "KeyP" ? "module" : "line");
        }
      });
      document.addEventListener("keydown", escapeFloating);
      document.addEventListener("pointerdown", pressOutside);
      for (const type of ["click", "auxclick", "keydown", "change"]) document.addEventListener(type, followUser);
    }
    function floatingSide() {
      return sideShown() && window.matchMedia("(max-width: 720px)").matches;
    }
    function floatingAI() {
      return aiShown() && window.matchMedia("(max-width: 1100px)").matches;
    }
    function escapeFloating(e) {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (state.quick.mode) closeQuick();
      else if (floatingAI()) {
        showAI(false, false);
        $("aitoggle").focus();
      } else if (floatingSide()) showSide(false);
      else return;
      e.preventDefault();
    }
    function pressOutside(e) {
      const t = e.target;
      if (state.quick.mode && !t.closest("#quick")) closeQuick({ keepFocus: true });
      if (floatingAI() && !t.closest("#aipane, #aitoggle")) showAI(false, false);
      if (floatingSide() && !t.closest("#side, #rail")) showSide(false);
    }
    function addressOf(place) {
      let a = "#/" + (place.path ? segs(place.path).map(encodeURIComponent).join("/") : "");
      if (place.path && place.line) a += ":" + place.line;
      if (place.side === "search" || place.side === "deps") a += "?" + (place.side === "deps" ? "refs" : "search") + "=" + encodeURIComponent(place.q || "");
      else if (place.side === "meta") a += "?card";
      else if (place.side && place.side !== "tree") a += "?view=" + encodeURIComponent(place.side);
      return a === "#/" ? location.pathname + location.search : a;
    }
    function placeOf(hash) {
      const place = { path: "", line: 0, side: "tree", q: "" };
      if (!hash.startsWith("#/")) return place;
      const [where, params = ""] = hash.slice(2).split("?", 2);
      const m = where.match(/^(.*?)(?::(\d+))?$/);
      try {
        place.path = m[1].split("/").map(decodeURIComponent).join("/");
      } catch (e) {
        place.path = "";
      }
      place.line = place.path && m[2] ? Number(m[2]) : 0;
      for (const pair of params.split("&")) {
        const [key, value = ""] = pair.split("=");
        let q = "";
        try {
          q = decodeURIComponent(value);
        } catch (e) {
          q = "";
        }
        if (key === "search" || key === "refs") Object.assign(place, { side: key === "refs" ? "deps" : "search", q });
        else if (key === "card") place.side = "meta";
        else if (key === "view" && Object.hasOwn(PANEL_TITLES, q)) place.side = q;
      }
      return place;
    }
    function entryNow() {
      const v = Viewer.view();
      const current = v.current;
      const place = { path: current ? current.path : "", line: current ? v.curLine : 0, side: state.tab, q: "" };
      if (state.tab === "search" || state.tab === "deps") place.q = Side.term(state.tab);
      if (state.tab === "search" && !place.q) place.side = "tree";
      const term = current ? $("findin").value : "";
      const tabs = v.tabs.map((t) => current && t.id === current.id ? { path: t.path, cur: v.curLine, term, scroll: 0 } : { path: t.path, cur: t.cur, term: t.term, scroll: t.scroll });
      return { place, term, tabs };
    }
    function record(push) {
      const h = state.history;
      if (h.applying) return;
      const entry = entryNow();
      const address = addressOf(entry.place);
      const seen = JSON.stringify(entry);
      if (push && h.address !== null && address !== h.address) history.pushState(entry, "", address);
      else if (seen !== h.recorded || address !== h.address) history.replaceState(entry, "", address);
      h.address = address;
      h.recorded = seen;
    }
    function navigated() {
      record(true);
    }
    function placeMoved() {
      if (state.history.address !== null) record(false);
    }
    function sideChanged() {
      if (state.history.address !== null) record(false);
    }
    function followUser(e) {
      const h = state.history;
      if (h.address === null || !e.composedPath().some((n) => n.id === "editor" || n.id === "side")) return;
      const path = Viewer.current() ? Viewer.current().path : "";
      if (path && path !== placeOf(h.address.startsWith("#") ? h.address : "").path) return;
      record(e.type === "change" && e.target.id === "symbols");
    }
    async function openPlacePath(path, options) {
      let r;
      try {
        r = await Side.resolvePath(path);
      } catch (e) {
        msg(e.message + ": " + path, "err");
        return false;
      }
      return Viewer.openModule(r.id, options);
    }
    function lineOptions(line, term) {
      const o = {};
      if (line) o.line = line;
      if (term) o.term = term;
      return o;
    }
    async function restoreTabs(entry) {
      const open = new Set(Viewer.view().tabs.map((t) => t.path));
      const wanted = (entry && Array.isArray(entry.tabs) ? entry.tabs : []).filter((t) => t && t.path && !open.has(t.path));
      const found = await Promise.all(wanted.map((t) => Side.resolvePath(t.path).catch(() => null)));
      Viewer.addTabs(wanted.flatMap((t, i) => found[i] ? [{
        id: found[i].id,
        path: found[i].path,
        object_name: segs(found[i].path)[1] || "",
        cur: Number(t.cur) || 0,
        term: String(t.term ?? ""),
        scroll: Number(t.scroll) || 0
      }] : []));
    }
    async function applyEntry(entry, hash, withTabs) {
      const h = state.history;
      const place = placeOf(hash);
      h.applying++;
      try {
        if (withTabs) await restoreTabs(entry);
        const same = place.path && Viewer.current() && Viewer.current().path === place.path;
        if (place.path) await openPlacePath(place.path, lineOptions(place.line || (same ? 1 : 0), entry ? entry.term : ""));
        else if (Viewer.current()) Viewer.clearEditor();
        await showSidePlace(place);
      } finally {
        h.applying--;
      }
      record(false);
    }
    async function showSidePlace(place) {
      if (place.side === "search") {
        if (Side.term("search") !== place.q) {
          $("search").value = place.q;
          await Side.search();
        } else if (state.tab !== "search") {
          showSide(true);
          setTab("search");
        }
      } else if (place.side === "deps") {
        if (state.tab !== "deps" || Side.term("deps") !== place.q) {
          $("search").value = place.q;
          showSide(true);
          setTab("deps", { top: true });
        }
      } else if (state.tab !== place.side) {
        if (place.side === "meta") showSide(true);
        setTab(place.side);
      }
    }
    async function restorePlace() {
      window.addEventListener("popstate", (e) => applyEntry(e.state, location.hash));
      state.history.address = "";
      await applyEntry(history.state, location.hash, true);
    }
    const TYPE_AHEAD_MS = 600;
    const LIST_ROWS = ".res, .resline";
    const ROWS = "[role=treeitem], " + LIST_ROWS;
    function rowKey(el) {
      return JSON.stringify(Object.assign({ level: el.getAttribute("aria-level") || "" }, el.dataset));
    }
    function visible(el) {
      return el.getClientRects().length > 0;
    }
    function groupOf(row) {
      const tree = row.closest("[role=tree]");
      return [...tree ? tree.querySelectorAll("[role=treeitem]") : (row.closest("#sidebar") || row.parentElement).querySelectorAll(LIST_ROWS)];
    }
    function rowsOf(row) {
      return groupOf(row).filter(visible);
    }
    function levelOf(el) {
      const n = Number(el.getAttribute("aria-level"));
      if (n) return n;
      let level = 1;
      for (let p = el.parentElement; p && p.getAttribute("role") !== "tree"; p = p.parentElement) if (p.getAttribute("role") === "group") level++;
      return level;
    }
    function focusRow(el) {
      if (!el) return;
      el.focus();
      el.scrollIntoView({ block: "nearest" });
    }
    function typeAhead(rows, from, ch) {
      const f = state.focus;
      const now = Date.now();
      f.typed = now - f.typedAt < TYPE_AHEAD_MS ? f.typed + ch : ch;
      f.typedAt = now;
      const want = f.typed.toLocaleLowerCase();
      const start = f.typed.length > 1 ? from : from + 1;
      for (let k = 0; k < rows.length; k++) {
        const r = rows[(start + k) % rows.length];
        if (r.textContent.trim().toLocaleLowerCase().startsWith(want)) return r;
      }
      return null;
    }
    function rowKeys(e) {
      const row = e.target.closest(ROWS);
      if (!row || row !== e.target || e.altKey || e.ctrlKey || e.metaKey) return;
      const rows = rowsOf(row);
      const i = rows.indexOf(row);
      const inTree = row.getAttribute("role") === "treeitem";
      const expanded = row.getAttribute("aria-expanded");
      let to = null;
      if (e.key === "ArrowDown") to = rows[i + 1];
      else if (e.key === "ArrowUp") to = rows[i - 1];
      else if (e.key === "Home") to = rows[0];
      else if (e.key === "End") to = rows[rows.length - 1];
      else if (inTree && e.key === "ArrowRight") {
        if (expanded === "false") {
          e.preventDefault();
          row.click();
          return;
        }
        if (expanded === "true" && rows[i + 1] && levelOf(rows[i + 1]) > levelOf(row)) to = rows[i + 1];
      } else if (inTree && e.key === "ArrowLeft") {
        if (expanded === "true") {
          e.preventDefault();
          row.click();
          return;
        }
        const level = levelOf(row);
        for (let k = i - 1; k >= 0 && !to; k--) if (levelOf(rows[k]) < level) to = rows[k];
      } else if (inTree && e.key.length === 1 && e.key !== " ") {
        to = typeAhead(rows, i, e.key);
      } else if (!inTree && (e.key === "ArrowRight" || e.key === "ArrowLeft")) {
        const toggle = row.querySelector(":scope > [aria-expanded]");
        if (toggle && toggle.getAttribute("aria-expanded") === String(e.key === "ArrowLeft")) {
          e.preventDefault();
          toggle.click();
          return;
        }
        if (e.key === "ArrowRight" || row.matches(".res")) return;
        for (let k = i - 1; k >= 0 && !to; k--) if (rows[k].matches(".res")) to = rows[k];
      } else {
        return;
      }
      e.preventDefault();
      focusRow(to);
    }
    function settleRows(box) {
      const f = state.focus;
      const groups = [...box.querySelectorAll("[role=tree]")].map((t) => [...t.querySelectorAll("[role=treeitem]")]);
      const res = [...box.querySelectorAll(LIST_ROWS)];
      if (res.length) groups.push(res);
      for (const b of box.querySelectorAll(".res button")) b.tabIndex = -1;
      for (const rows of groups) {
        if (!rows.length) continue;
        const shown = rows.filter(visible);
        const stop = rows.find((r) => rowKey(r) === f.key) || shown.find((r) => r.getAttribute("aria-selected") === "true") || shown[0] || rows[0];
        for (const r of rows) r.tabIndex = r === stop ? 0 : -1;
        if (f.held && (!document.activeElement || document.activeElement === document.body)) stop.focus({ preventScroll: true });
      }
    }
    function wireRows(box) {
      box.addEventListener("keydown", rowKeys);
      box.addEventListener("focusin", (e) => {
        const row = e.target.closest(ROWS);
        if (row && row === e.target) {
          state.focus.key = rowKey(row);
          for (const r of groupOf(row)) r.tabIndex = r === row ? 0 : -1;
        }
        state.focus.held = !!row && row === e.target;
      });
      box.addEventListener("focusout", (e) => {
        if (e.relatedTarget) state.focus.held = false;
      });
      document.addEventListener("pointerdown", (e) => {
        if (!box.contains(e.target)) state.focus.held = false;
      }, true);
      new MutationObserver(() => settleRows(box)).observe(box, { childList: true, subtree: true });
    }
    const QUICK_SHOWN = 50;
    function fuzzyScore(query2, text) {
      const low = text.toLocaleLowerCase();
      let score = 0, at = 0, last = -2;
      for (const ch of query2) {
        const k = low.indexOf(ch, at);
        if (k < 0) return -1;
        const prev = k > 0 ? text[k - 1] : " ";
        const wordStart = k === 0 || !/[\p{L}\p{N}]/u.test(prev) || text[k] !== low[k] && prev === low[k - 1];
        score += 1 + (k === last + 1 ? 4 : 0) + (wordStart ? 3 : 0) - Math.min(k - at, 10) * 0.1;
        last = k;
        at = k + 1;
      }
      return score;
    }
    function pickModules(list, query2) {
      const words = query2.toLocaleLowerCase().split(/\s+/).filter(Boolean);
      const scored = [];
      for (const m of list) {
        let score = 0;
        for (const w of words) {
          const s = fuzzyScore(w, m.text);
          if (s < 0) {
            score = -1;
            break;
          }
          score += s;
        }
        if (score >= 0) scored.push([score, m]);
      }
      scored.sort((a, b) => b[0] - a[0] || a[1].text.length - b[1].text.length || (a[1].text < b[1].text ? -1 : 1));
      return scored.slice(0, QUICK_SHOWN).map((x) => x[1]);
    }
    async function moduleList() {
      const q = state.quick;
      if (!q.modules) {
        const reply = await api("/api/modules");
        q.more = !!reply.more;
        q.modules = reply.modules.map((m) => {
          const s = segs(m.path);
          return { id: m.id, path: m.path, object: s[1] || "", kind: modKind(m.path), text: (s[1] || "") + " " + modKind(m.path) + " " + categoryLabel(s[0]) };
        });
      }
      return q.modules;
    }
    async function openQuick(mode) {
      const q = state.quick;
      if (mode === "line" && !Viewer.current()) {
        msg("Откройте модуль, чтобы перейти к строке");
        return;
      }
      if (!q.mode) q.back = document.activeElement;
      q.mode = mode;
      const box = $("quick"), input = $("quickin"), list = $("quicklist");
      $("quicktitle").textContent = mode === "line" ? "Перейти к строке" : "Открыть модуль";
      input.value = "";
      if (mode === "line") {
        const n = Viewer.lineCount();
        input.placeholder = "Номер строки, от 1 до " + num(n);
        input.setAttribute("aria-label", "Номер строки");
        input.setAttribute("inputmode", "numeric");
        for (const a of ["role", "aria-controls", "aria-autocomplete", "aria-expanded", "aria-activedescendant"]) input.removeAttribute(a);
        list.hidden = true;
        list.innerHTML = "";
        const cur = Viewer.curLine();
        $("quicknote").textContent = cur ? "Сейчас строка " + num(cur) + " из " + num(n) : "";
      } else {
        input.placeholder = "Имя объекта или модуля";
        input.setAttribute("aria-label", "Имя объекта или модуля");
        input.removeAttribute("inputmode");
        input.setAttribute("role", "combobox");
        input.setAttribute("aria-controls", "quicklist");
        input.setAttribute("aria-autocomplete", "list");
        input.setAttribute("aria-expanded", "true");
        $("quicknote").textContent = "Загрузка списка модулей…";
      }
      box.hidden = false;
      input.focus();
      if (mode === "module") {
        try {
          await moduleList();
        } catch (e) {
          $("quicknote").textContent = e.message;
          return;
        }
        if (q.mode === "module") drawQuick();
      }
    }
    function drawQuick() {
      const q = state.quick, list = $("quicklist");
      q.shown = pickModules(q.modules, $("quickin").value);
      q.active = 0;
      $("quicknote").textContent = !q.shown.length ? "Модулей с таким именем нет" : q.more ? "Список модулей неполон: показаны первые " + num(q.modules.length) : "";
      list.hidden = !q.shown.length;
      list.innerHTML = q.shown.map((m, i) => `<div class="opt" role="option" id="quick-${i}" data-pick="${i}" aria-selected="${i === 0}" title="${esc(m.path)}"><b>${esc(m.object)}</b><span>${esc(m.kind)}</span><span class="note">${esc(categoryLabel(segs(m.path)[0]))}</span></div>`).join("");
      markQuick();
    }
    function markQuick() {
      const q = state.quick;
      const options = $("quicklist").children;
      for (let i = 0; i < options.length; i++) options[i].setAttribute("aria-selected", String(i === q.active));
      if (options[q.active]) {
        $("quickin").setAttribute("aria-activedescendant", options[q.active].id);
        options[q.active].scrollIntoView({ block: "nearest" });
      } else {
        $("quickin").removeAttribute("aria-activedescendant");
      }
    }
    function closeQuick(options = {}) {
      const q = state.quick;
      q.mode = "";
      $("quick").hidden = true;
      const back = q.back;
      q.back = null;
      if (!options.keepFocus && back && back.isConnected) back.focus();
    }
    async function pickQuick(i) {
      const q = state.quick;
      if (q.mode === "line") {
        const n = Number($("quickin").value.trim());
        if (!Number.isInteger(n) || n < 1 || n > Viewer.lineCount()) {
          $("quicknote").textContent = "Нет такой строки: введите число от 1 до " + num(Viewer.lineCount());
          return;
        }
        closeQuick();
        Viewer.goLine(n);
        navigated();
        return;
      }
      const m = q.shown[i];
      if (!m) return;
      closeQuick();
      await Viewer.openModule(m.id);
    }
    function wireQuick() {
      const input = $("quickin");
      input.addEventListener("input", () => {
        if (state.quick.mode === "module" && state.quick.modules) drawQuick();
      });
      input.addEventListener("keydown", (e) => {
        const q = state.quick;
        if (e.key === "Enter") {
          e.preventDefault();
          pickQuick(q.active);
        } else if (e.key === "Escape" || e.key === "Tab") {
          e.preventDefault();
          closeQuick();
        } else if (q.mode === "module" && (e.key === "ArrowDown" || e.key === "ArrowUp") && q.shown.length) {
          e.preventDefault();
          q.active = (q.active + (e.key === "ArrowDown" ? 1 : -1) + q.shown.length) % q.shown.length;
          markQuick();
        }
      });
      $("quicklist").addEventListener("click", (e) => {
        const o = e.target.closest("[data-pick]");
        if (o) pickQuick(Number(o.dataset.pick));
      });
      $("quicklist").addEventListener("mousedown", (e) => e.preventDefault());
      input.addEventListener("focusout", (e) => {
        if (state.quick.mode && !(e.relatedTarget && $("quick").contains(e.relatedTarget))) closeQuick({ keepFocus: true });
      });
    }
    function setCategories(cats) {
      state.categories = cats;
      state.catLabel = Object.fromEntries(cats.map((c) => [c.key, c.label]));
    }
    function setFeatures(f) {
      state.features = f || {};
      emit("features-changed", structuredClone(state.features));
    }
    on("navigated", navigated);
    on("place-moved", placeMoved);
    return Object.freeze({
      TABLES: tables,
      $,
      esc,
      plural,
      num,
      lc,
      cap,
      segs,
      modKind,
      categoryLabel,
      pathTitle,
      icon,
      query,
      inField,
      dispatch,
      api,
      apiOrSay,
      stream,
      UNREACHABLE,
      msg,
      copyText,
      store,
      session,
      on,
      emit,
      showSide,
      showAI,
      setTab,
      setMeta,
      indexLine,
      activateOnKey,
      wireShell,
      setCategories,
      setFeatures,
      navigated,
      placeMoved,
      restorePlace,
      openQuick,
      addressOf,
      placeOf,
      fuzzyScore,
      tab: () => state.tab,
      features: () => state.features,
      categories: () => state.categories,
      view: () => structuredClone({ tab: state.tab, features: state.features, categories: state.categories })
    });
  })();

  // src/side.js
  var Side2 = (() => {
    const {
      TABLES: TABLES2,
      $: $2,
      esc: esc2,
      plural: plural2,
      num: num2,
      lc: lc2,
      modKind,
      categoryLabel,
      pathTitle,
      icon: icon2,
      query: query2,
      api: api2,
      apiOrSay: apiOrSay2,
      msg,
      showSide,
      setTab,
      setMeta,
      activateOnKey,
      dispatch: dispatch2,
      on: on2
    } = Shell;
    const SEARCH_PAGE = 60;
    const DEPS_PAGE = 80;
    const state = {
      // The open category and object; `whole`: the whole configuration is shown
      // (/api/configuration, its categories in `wholeCats` once loaded).
      tree: {
        cat: "",
        obj: "",
        rows: [],
        query: "",
        more: false,
        timer: 0,
        whole: Shell.store.get("tree-whole") !== "0",
        wholeCats: null
      },
      // `word`, `matchCase`: the search's options; `more`: a further page may
      // follow; `lines`: result index -> its module's every matching line.
      search: { results: [], query: "", done: false, word: false, matchCase: false, more: false, lines: {} },
      // `exact`: the object a pill asked for ({kind, object_name}) while the
      // search box holds its name; `totals`: /api/deps_total of the term.
      // `asked`: the term of the last references request, as the address names it.
      deps: { rows: [], seq: 0, term: "", exact: null, more: false, totals: null, q: "", asked: "" },
      mentions: [],
      // /api/mentions of the open module
      // `pinned`: the object whose card was asked for from a tree ({cat, name,
      // module}: the module open then), shown until another module opens.
      meta: { seq: 0, card: null, pinned: null },
      subs: { tree: null, open: [] },
      // /api/subsystems; the expanded subsystems' paths
      resolved: /* @__PURE__ */ new Map(),
      // path as written -> /api/resolve reply
      // The calls of one method (/api/usages), pages appended as they come.
      // `loading`: a page is on its way, so no second one is asked for.
      // `selected`: the row whose lines around are shown under it (-1: none);
      // `around`: "module:line" -> those lines (/api/lines_around).
      usages: {
        module_id: 0,
        line: 0,
        method: null,
        total: 0,
        modules: 0,
        items: [],
        seq: 0,
        loading: false,
        selected: -1,
        around: /* @__PURE__ */ new Map()
      }
    };
    const tree = state.tree, search = state.search, deps = state.deps, meta = state.meta, subs = state.subs;
    const usages = state.usages;
    const USAGES_PAGE = 500;
    function wholeSwitch() {
      if (!Shell.features().metadata) return "";
      return '<button class="more whole" id="treewhole">' + (tree.whole ? "Показать только объекты с кодом" : "Показать всю конфигурацию") + "</button>";
    }
    function wholeShown() {
      return tree.whole && !!Shell.features().metadata;
    }
    async function renderTree() {
      const body = $2("sidebar");
      if (wholeShown() && !tree.wholeCats) {
        body.innerHTML = wholeSwitch() + '<div class="sidenote loading">Загрузка…</div>';
        const cats = await apiOrSay2("/api/configuration");
        if (!cats || Shell.tab() !== "tree" || !wholeShown()) return;
        tree.wholeCats = cats;
      }
      const categories = wholeShown() ? tree.wholeCats : Shell.categories();
      if (!categories.length) {
        setMeta("");
        body.innerHTML = '<div class="empty">Индекс пуст. Запустите 1c_indexer index.</div>';
        return;
      }
      setMeta(num2(categories.length) + " " + plural2(categories.length, "раздел", "раздела", "разделов"));
      let h = "", filter = "";
      for (const c of categories) {
        const open = c.key === tree.cat;
        const tip = num2(c.objects) + " " + plural2(c.objects, "объект", "объекта", "объектов") + ", " + num2(c.modules) + " " + plural2(c.modules, "модуль", "модуля", "модулей");
        h += `<div class="row cat${open ? " open" : ""}" role="treeitem" aria-level="1" aria-expanded="${open}" tabindex="0" data-cat="${esc2(c.key)}" title="${esc2(tip)}">${icon2("i-chev", "chev")}<span class="txt">${esc2(c.label)}</span><span class="cnt">${num2(c.objects)}</span></div>`;
        if (open) {
          filter = `<input id="treeq" class="treeq" autocomplete="off" spellcheck="false" placeholder="${esc2("Фильтр: " + lc2(c.label))}" aria-label="Фильтр объектов" value="${esc2(tree.query)}">`;
          h += '<div class="grp" role="group"><div class="treeq-slot" aria-hidden="true"></div><div id="objlist"><div class="sidenote loading">Загрузка…</div></div></div>';
        }
      }
      body.innerHTML = wholeSwitch() + `<div role="tree" aria-label="Конфигурация">${h}</div>${filter}`;
      placeFilter();
      if (tree.cat) {
        if (tree.rows.length) renderObjList();
        else loadObjects(true);
      }
    }
    function placeFilter() {
      const body = $2("sidebar"), slot = body.querySelector(".treeq-slot"), box = $2("treeq");
      if (!slot || !box) return;
      let y = 0;
      for (let el = slot; el && el !== body; el = el.offsetParent) y += el.offsetTop;
      box.style.top = y + "px";
    }
    async function loadObjects(reset) {
      const cat = tree.cat, filter = tree.query;
      const offset = reset ? 0 : tree.rows.length;
      const whole = wholeShown();
      const rows = await apiOrSay2((whole ? "/api/configuration_tree?" : "/api/tree?") + query2({ category: cat, q: filter, offset }));
      if (!rows) return;
      if (cat !== tree.cat || filter !== tree.query || Shell.tab() !== "tree" || whole !== wholeShown()) return;
      tree.rows = reset ? rows : tree.rows.concat(rows);
      tree.more = rows.length === TABLES2.TREE_PAGE;
      renderObjList();
    }
    function renderObjList() {
      const box = $2("objlist");
      if (!box) return;
      if (!tree.rows.length) {
        box.innerHTML = '<div class="empty">Ничего не найдено</div>';
        return;
      }
      let h = "";
      for (const o of tree.rows) {
        const open = o.name === tree.obj;
        if (o.modules === 0) {
          h += `<div class="row obj nocode" role="treeitem" aria-level="2" tabindex="0" data-card="${esc2(o.name)}" title="${esc2((o.synonym || o.name) + " — состав объекта")}">${icon2("i-cube", "chev")}<span class="txt">${esc2(o.name)}</span></div>`;
          continue;
        }
        h += `<div class="row obj${open ? " open" : ""}" role="treeitem" aria-level="2" aria-expanded="${open}" tabindex="0" data-obj="${esc2(o.name)}" title="${esc2(o.name)}">${icon2("i-chev", "chev")}<span class="txt">${esc2(o.name)}</span><span class="cnt">${esc2(o.modules)}</span></div>`;
        if (open) h += '<div class="grp" role="group" id="modlist"><div class="sidenote loading">Загрузка…</div></div>';
      }
      if (tree.more) h += '<div class="more" id="treemore" role="treeitem" aria-level="2" tabindex="-1">Показать ещё</div>';
      box.innerHTML = h;
      if (tree.obj) {
        const row = box.querySelector(".row.obj.open");
        if (row) row.scrollIntoView({ block: "nearest" });
        loadObjectModules(tree.cat, tree.obj);
      }
    }
    async function loadObjectModules(cat, obj) {
      const rows = await apiOrSay2("/api/object?" + query2({ category: cat, name: obj }));
      if (!rows) return;
      const box = $2("modlist");
      if (cat !== tree.cat || obj !== tree.obj || !box) return;
      if (!rows.length) {
        box.innerHTML = '<div class="empty">Нет модулей BSL</div>';
        return;
      }
      const current = Viewer.current();
      box.innerHTML = rows.map((m) => {
        const sel = current && current.id === m.id;
        return `<div class="row mod${sel ? " sel" : ""}" role="treeitem" aria-level="3" aria-selected="${!!sel}" tabindex="0" data-mod="${esc2(m.id)}" title="${esc2(m.path)}">${icon2("i-module")}<span class="txt">${esc2(modKind(m.path))}</span><span class="cnt">${num2(m.lines)}</span></div>`;
      }).join("");
    }
    function markTreeSelection(current = Viewer.current()) {
      for (const r of document.querySelectorAll("#sidebar .row.mod")) {
        const sel = !!current && Number(r.dataset.mod) === current.id;
        r.classList.toggle("sel", sel);
        r.setAttribute("aria-selected", String(sel));
      }
    }
    const TYPING_PAUSE_MS = 250;
    const typing = { timer: 0, pending: null };
    async function doSearch({ typed = false } = {}) {
      clearTimeout(typing.timer);
      const box = $2("search");
      const q = box.value.trim();
      if (!q) {
        if (typed) return;
        showSide(true);
        setTab("tree");
        return;
      }
      if (typing.pending) typing.pending.abort();
      const pending = new AbortController();
      typing.pending = pending;
      if (!typed) msg("Поиск…", "sticky");
      let rows;
      try {
        rows = await api2("/api/search?" + query2(searchParams(q, 0)), { signal: pending.signal });
      } catch (e) {
        if (!pending.signal.aborted) msg(e.message, "err");
        return;
      } finally {
        if (typing.pending === pending) typing.pending = null;
      }
      if (pending.signal.aborted) return;
      search.results = rows;
      search.query = q;
      search.done = true;
      search.more = rows.length === SEARCH_PAGE;
      search.lines = {};
      if (typed && document.activeElement !== box) {
        if (Shell.tab() === "search") renderSearch();
        return;
      }
      showSide(true);
      setTab("search", { top: true });
      if (rows.length >= 60) msg("Показаны первые 60 модулей");
      else msg("");
    }
    function searchParams(q, offset) {
      const p = { q };
      if (offset) p.offset = offset;
      if (search.word) p.word = 1;
      if (search.matchCase) p.case = 1;
      return p;
    }
    async function moreSearch() {
      const q = search.query, offset = search.results.length;
      const rows = await apiOrSay2("/api/search?" + query2(searchParams(q, offset)));
      if (!rows || q !== search.query || offset !== search.results.length) return;
      search.results = search.results.concat(rows);
      search.more = rows.length === SEARCH_PAGE;
      if (Shell.tab() === "search") renderSearch();
    }
    async function expandResult(i) {
      if (search.lines[i]) {
        delete search.lines[i];
        renderSearch();
        return;
      }
      const r = search.results[i], q = search.query;
      if (!r) return;
      const reply = await apiOrSay2("/api/search_lines?" + query2({ id: r.id, ...searchParams(q, 0) }));
      if (!reply || q !== search.query || search.results[i] !== r) return;
      search.lines[i] = reply.lines;
      if (Shell.tab() === "search") renderSearch();
    }
    function searchOptions() {
      const box = (id, on3, label) => `<label class="opt"><input type="checkbox" id="${id}"${on3 ? " checked" : ""}>${label}</label>`;
      return '<div class="searchopts">' + box("optword", search.word, "Слово целиком") + box("optcase", search.matchCase, "Учитывать регистр") + "</div>";
    }
    function renderSearch() {
      const body = $2("sidebar");
      if (search.done) setMeta(num2(search.results.length) + " " + plural2(search.results.length, "модуль", "модуля", "модулей"));
      if (!search.results.length) {
        body.innerHTML = searchOptions() + '<div class="empty">' + (search.done ? "Совпадений нет. Проверьте написание или поищите по части имени." : "Введите имя объекта, процедуры или фрагмент кода и нажмите Enter.") + "</div>";
        return;
      }
      body.innerHTML = searchOptions() + search.results.map((r, i) => {
        const where = categoryLabel(r.category) + (r.line ? ", строка " + r.line : "");
        const lines = search.lines[i];
        return `<div class="res" tabindex="0" data-res="${i}" title="${esc2(r.path)}"><div class="l1"><b>${markTerm(r.object_name, search.query)}</b><span class="note">${esc2(modKind(r.path))}</span></div><div class="l2">${esc2(where)}</div>` + (r.excerpt ? `<div class="l3">${markTerm(r.excerpt, search.query)}</div>` : "") + `<button class="expand" data-expand="${i}" aria-expanded="${!!lines}">` + (lines ? "Свернуть" : "Все строки") + "</button></div>" + (lines ? '<div class="reslines">' + (lines.length ? lines.map((l) => `<div class="resline" tabindex="0" data-resline="${i}" data-line="${l.line}"><span class="cnt">${l.line}</span>${markTerm(l.text, search.query)}</div>`).join("") : '<div class="sidenote">Нет строк</div>') + "</div>" : "");
      }).join("") + (search.more ? '<button class="more" id="searchmore">Показать ещё</button>' : "");
    }
    function markTerm(text, term2) {
      text = text === void 0 || text === null ? "" : String(text);
      term2 = String(term2 ?? "").trim();
      if (!term2) return esc2(text);
      const re = new RegExp(term2.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "giu");
      let out = "", last = 0, m;
      while ((m = re.exec(text)) !== null) {
        if (m[0] === "") {
          re.lastIndex++;
          continue;
        }
        out += esc2(text.slice(last, m.index)) + "<mark>" + esc2(m[0]) + "</mark>";
        last = m.index + m[0].length;
      }
      return out + esc2(text.slice(last));
    }
    async function loadDeps() {
      const body = $2("sidebar");
      const current = Viewer.current();
      const term2 = $2("search").value.trim() || (current ? current.object_name : "");
      if (deps.exact && deps.exact.object_name !== term2) deps.exact = null;
      const q = deps.exact ? deps.exact.kind + "." + deps.exact.object_name : term2;
      if (!term2) {
        body.innerHTML = '<div class="empty">Введите имя объекта в поле поиска, чтобы увидеть, где к нему обращаются.</div>';
        return;
      }
      body.innerHTML = '<div class="sidenote loading">Ищем обращения…</div>';
      deps.asked = q;
      const seq = ++deps.seq;
      const rows = await apiOrSay2("/api/deps?" + query2({ q }));
      if (!rows) return;
      if (Shell.tab() !== "deps" || seq !== deps.seq) return;
      deps.rows = rows;
      deps.term = term2;
      deps.q = q;
      deps.more = rows.length === DEPS_PAGE;
      deps.totals = null;
      if (!rows.length) {
        setMeta("");
        body.innerHTML = '<div class="empty">' + esc2("Прямых обращений к «" + term2 + "» не найдено. Карта строится по тексту вида Справочники.Имя, поэтому динамические обращения в неё не попадают.") + "</div>";
        return;
      }
      renderDeps();
      loadDepTotals(seq);
    }
    async function loadDepTotals(seq) {
      const totals = await apiOrSay2("/api/deps_total?" + query2({ q: deps.q }));
      if (!totals || Shell.tab() !== "deps" || seq !== deps.seq) return;
      deps.totals = totals;
      renderDeps();
    }
    async function moreDeps() {
      const seq = deps.seq, offset = deps.rows.length;
      const rows = await apiOrSay2("/api/deps?" + query2({ q: deps.q, offset }));
      if (!rows || Shell.tab() !== "deps" || seq !== deps.seq || offset !== deps.rows.length) return;
      deps.rows = deps.rows.concat(rows);
      deps.more = rows.length === DEPS_PAGE;
      renderDeps();
    }
    function renderDeps() {
      const body = $2("sidebar");
      const rows = deps.rows, term2 = deps.term, t = deps.totals;
      setMeta(num2(rows.length) + (deps.more ? "+" : ""));
      const total = t ? `<div class="deptotal">${esc2("Всего " + num2(t.uses) + " " + plural2(
        t.uses,
        "обращение",
        "обращения",
        "обращений"
      ) + " в " + num2(t.modules) + " " + plural2(t.modules, "модуле", "модулях", "модулях"))}</div>` : "";
      body.innerHTML = `<div class="sidenote">${esc2("Где упоминается «" + term2 + "»")}</div>` + total + rows.map((r, i) => {
        const missing = r.id === void 0 || r.id === null;
        const tip = missing ? "Модуль отсутствует в индексе" : r.module;
        return `<div class="res${missing ? " dis" : ""}" tabindex="0" data-dep="${i}" title="${esc2(tip)}"${missing ? ' aria-disabled="true"' : ""}><div class="l1"><b>${markTerm(r.kind + "." + r.object_name, term2)}</b>` + (r.uses > 1 ? `<span class="note">${num2(r.uses)} раза</span>` : "") + `</div><div class="l2">${esc2(pathTitle(r.module) + ", строка " + r.line)}</div></div>`;
      }).join("") + (deps.more ? '<button class="more" id="depsmore">Показать ещё</button>' : "");
    }
    function showUsages(id, line) {
      Object.assign(usages, {
        module_id: Number(id),
        line: Number(line),
        method: null,
        total: 0,
        modules: 0,
        items: [],
        loading: false,
        selected: -1,
        around: /* @__PURE__ */ new Map()
      });
      usages.seq++;
      showSide(true);
      setTab("usages");
    }
    async function loadUsages() {
      if (usages.loading) return;
      const seq = usages.seq;
      usages.loading = true;
      const reply = await apiOrSay2("/api/usages?" + query2({
        module_id: usages.module_id,
        line: usages.line,
        offset: usages.items.length,
        limit: USAGES_PAGE
      }));
      if (seq !== usages.seq) return;
      usages.loading = false;
      if (!reply) return;
      usages.method = reply.method;
      usages.total = reply.total;
      usages.modules = reply.modules;
      usages.items.push(...reply.items);
      if (Shell.tab() === "usages") renderUsages();
    }
    function markCall(text, name, col) {
      const chars = Array.from(String(text ?? ""));
      const lower = chars.map((c) => c.toLocaleLowerCase());
      const want = Array.from(String(name ?? "").toLocaleLowerCase());
      let at = -1;
      for (let i = 0; i + want.length <= lower.length && i <= col - 1; i++) {
        if (want.every((c, k) => lower[i + k] === c)) at = i;
      }
      if (at < 0 || !want.length) return esc2(text);
      return esc2(chars.slice(0, at).join("")) + "<mark>" + esc2(chars.slice(at, at + want.length).join("")) + "</mark>" + esc2(chars.slice(at + want.length).join(""));
    }
    function renderUsages() {
      const body = $2("sidebar");
      if (!usages.module_id) {
        body.innerHTML = '<div class="empty">Нажмите Shift+F12 на имени метода или на его объявлении, чтобы увидеть, где он вызывается.</div>';
        return;
      }
      if (!usages.method) {
        body.innerHTML = '<div class="sidenote loading">Ищем вызовы…</div>';
        loadUsages();
        return;
      }
      const m = usages.method;
      setMeta(num2(usages.total));
      if (!usages.total) {
        body.innerHTML = '<div class="empty">' + esc2("Вызовов «" + m.name + "» не найдено. Учитываются вызовы по имени: в своём модуле, через общий модуль и через менеджер объекта.") + "</div>";
        return;
      }
      let h = `<div class="sidenote" id="usagesum">${esc2("«" + m.name + "» вызывается " + num2(usages.total) + " " + plural2(usages.total, "раз", "раза", "раз") + " в " + num2(usages.modules) + " " + plural2(usages.modules, "модуле", "модулях", "модулях"))}</div>`;
      const counts = /* @__PURE__ */ new Map();
      for (const u of usages.items) counts.set(u.path, (counts.get(u.path) || 0) + 1);
      let path = null;
      usages.items.forEach((u, i) => {
        if (u.path !== path) {
          path = u.path;
          h += `<div class="usegroup" title="${esc2(u.path)}"><b>${esc2(pathTitle(u.path))}</b><span class="note">${num2(counts.get(u.path))}</span></div>`;
        }
        h += `<div class="res use" tabindex="0" data-use="${i}" title="${esc2(u.path + ":" + u.line)}"><span class="ul">${esc2(u.line)}</span><span class="l3">${markCall(u.text, m.name, u.col)}</span></div>`;
      });
      if (usages.items.length < usages.total) {
        const left = usages.total - usages.items.length;
        h += `<button id="usemore" class="more">${esc2("Показать ещё " + num2(Math.min(left, USAGES_PAGE)) + " из " + num2(left))}</button>`;
      }
      body.innerHTML = h;
      drawPreview();
    }
    async function selectUsage(i) {
      const u = usages.items[i];
      if (!u || usages.selected === i && $2("usepreview")) return;
      usages.selected = i;
      const old = $2("usepreview");
      if (old) old.remove();
      const key = u.module_id + ":" + u.line, seq = usages.seq;
      if (!usages.around.has(key)) {
        const reply = await apiOrSay2("/api/lines_around?" + query2({ id: u.module_id, line: u.line }));
        if (!reply || seq !== usages.seq) return;
        usages.around.set(key, reply.lines);
      }
      if (usages.selected === i && Shell.tab() === "usages") drawPreview();
    }
    function drawPreview() {
      const u = usages.items[usages.selected];
      const lines = u && usages.around.get(u.module_id + ":" + u.line);
      const row = lines && $2("sidebar").querySelector(`[data-use="${usages.selected}"]`);
      if (!row || $2("usepreview")) return;
      const leads = lines.filter((l) => l.text.trim()).map((l) => l.text.match(/^[ \t]*/)[0]);
      let cut = leads.length ? leads[0].length : 0;
      for (const w of leads) for (let k = 0; k < cut; k++) if (w[k] !== leads[0][k]) cut = k;
      row.insertAdjacentHTML("afterend", '<div class="usepreview" id="usepreview">' + lines.map((l) => `<div class="pl${l.line === u.line ? " cur" : ""}"><span class="ul">${esc2(l.line)}</span><span class="pt">` + (l.line === u.line ? markCall(l.text.slice(cut), usages.method.name, u.col - cut) : esc2(l.text.slice(cut))) + "</span></div>").join("") + "</div>");
    }
    function clearMentions() {
      $2("depbar").innerHTML = "";
      $2("depbar").hidden = true;
      state.mentions = [];
    }
    function showMentions(path) {
      clearMentions();
      loadMentions(path);
    }
    async function loadMentions(path) {
      const rows = await apiOrSay2("/api/mentions?" + query2({ path }));
      if (!rows) return;
      const current = Viewer.current();
      if (!current || current.path !== path) return;
      state.mentions = rows;
      const bar = $2("depbar");
      if (!rows.length) {
        bar.innerHTML = "";
        bar.hidden = true;
        return;
      }
      bar.innerHTML = '<span class="deplabel">Обращается к</span>' + rows.slice(0, 30).map((r, i) => `<button class="pill" data-pill="${i}" tabindex="${i ? -1 : 0}" title="Подсветить в модуле и показать все обращения к объекту">${esc2(r.kind)}.<b>${esc2(r.object_name)}</b><span class="muted">${num2(r.uses)}</span></button>`).join("");
      bar.hidden = false;
    }
    function pillKeys(e) {
      const pills = [...$2("depbar").querySelectorAll(".pill")];
      const i = pills.indexOf(e.target);
      if (i < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
      const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: pills.length - 1 }[e.key];
      if (to === void 0 || !pills[to]) return;
      e.preventDefault();
      pills[to].focus();
    }
    function pillFocused(e) {
      if (!e.target.matches(".pill")) return;
      for (const p of $2("depbar").querySelectorAll(".pill")) p.tabIndex = p === e.target ? 0 : -1;
    }
    function pillClick(i) {
      const r = state.mentions[i];
      if (!r) return;
      $2("findin").value = r.object_name;
      Viewer.findInModule(r.object_name, { line: r.line });
      $2("search").value = r.object_name;
      deps.exact = { kind: r.kind, object_name: r.object_name };
      showSide(true);
      setTab("deps");
    }
    const ROLE_TITLES = { "Реквизит": "Реквизиты", "Измерение": "Измерения", "Ресурс": "Ресурсы", "ЗначениеПеречисления": "Значения перечисления" };
    const PROP_SECTIONS = [
      "Движения",
      "Флаги",
      "ПовторноеИспользование",
      "ВидРегистра",
      "Периодичность",
      "Тип",
      "Метод",
      "Владельцы",
      "Формы",
      "Команды",
      "Макеты"
    ];
    async function renderMeta() {
      if (Shell.tab() !== "meta") return;
      const body = $2("sidebar");
      setMeta("");
      const seq = ++meta.seq;
      if (!Shell.features().metadata) {
        body.innerHTML = '<div class="empty">Метаданные не построены. Запустите update-index.ps1: он соберёт реквизиты, табличные части и подписки из XML выгрузки.</div>';
        return;
      }
      let cat, name;
      const current = Viewer.current();
      if (meta.pinned && meta.pinned.module !== (current ? current.id : null)) meta.pinned = null;
      if (meta.pinned) [cat, name] = [meta.pinned.cat, meta.pinned.name];
      else if (current) [cat, name] = [current.category, current.object_name];
      else if (tree.cat && tree.obj) [cat, name] = [tree.cat, tree.obj];
      else {
        body.innerHTML = '<div class="empty">Откройте модуль или выберите объект в дереве, чтобы увидеть его реквизиты, табличные части и подписки на события.</div>';
        return;
      }
      body.innerHTML = '<div class="sidenote loading">Загрузка…</div>';
      let card;
      try {
        card = await api2("/api/meta?" + query2({ category: cat, name }));
      } catch (e) {
        if (Shell.tab() === "meta" && seq === meta.seq) {
          body.innerHTML = e.unreachable ? failedHtml(e.message) : `<div class="empty">${esc2(e.message + ". Общие модули и формы описываются только свойствами.")}</div>`;
        }
        return;
      }
      if (Shell.tab() !== "meta" || seq !== meta.seq) return;
      meta.card = card;
      body.innerHTML = cardHtml(card);
      const n = (card.attributes || []).length + (card.tabular || []).length;
      setMeta(num2(n) + " " + plural2(n, "элемент", "элемента", "элементов"));
    }
    function section(title, inner, count) {
      if (!inner) return "";
      return `<details class="sec" open><summary>${icon2("i-chev", "chev")}<span>${esc2(title)}</span>` + (count === void 0 ? "" : `<span class="cnt">${num2(count)}</span>`) + `</summary>${inner}</details>`;
    }
    function chips(values, findable) {
      const list = (Array.isArray(values) ? values : [values]).filter((v) => v !== "" && v !== null && v !== void 0);
      if (!list.length) return "";
      return '<div class="chips">' + list.map((v) => findable ? `<button class="chip" data-find="${esc2(v)}">${esc2(v)}</button>` : `<span class="chip">${esc2(v)}</span>`).join("") + "</div>";
    }
    function attrRows(attrs) {
      return attrs.map((a) => `<div class="attr" data-find="${esc2(a.name)}" title="${esc2((a.synonym || a.name) + " — найти в открытом модуле")}"><span>${esc2(a.name)}</span><span class="ty">${esc2(a.types)}</span></div>`).join("");
    }
    function handlerLink(h) {
      return `<a class="handler" data-handler="${esc2(h)}" tabindex="0">${esc2(h)}</a>`;
    }
    function cardHtml(card) {
      const props = card.props || {};
      let h = `<div class="card-head"><div class="kind">${esc2(card.kind)}</div><div class="name">${esc2(card.name)}</div>` + (card.synonym && card.synonym !== card.name ? `<div class="syn">${esc2(card.synonym)}</div>` : "") + (card.comment ? `<div class="comm">${esc2(card.comment)}</div>` : "") + "</div>";
      h += section("Стандартные реквизиты", chips(props["Стандартные"] || [], true));
      const groups = /* @__PURE__ */ new Map();
      for (const a of card.attributes || []) {
        if (!groups.has(a.role)) groups.set(a.role, []);
        groups.get(a.role).push(a);
      }
      for (const [role, list] of groups) h += section(ROLE_TITLES[role] || role, attrRows(list), list.length);
      for (const t of card.tabular || []) {
        const attrs = t.attributes || [];
        h += section("Табличная часть " + t.name, attrs.length ? attrRows(attrs) : '<div class="sidenote">Нет реквизитов</div>', attrs.length);
      }
      const subs2 = card.subscriptions || [];
      if (subs2.length) {
        h += section("Подписки на события", subs2.map((s) => `<div class="sub">${esc2(s.event)} ${handlerLink(s.handler)}<small>${esc2(s.synonym || s.name)}</small></div>`).join(""), subs2.length);
      }
      if (card.subscription) {
        const s = card.subscription;
        h += section("Подписка", `<div class="sub">${esc2(s.event)} ${handlerLink(s.handler)}</div>` + chips(s.sources || [], false));
      }
      for (const key of PROP_SECTIONS) {
        const v = props[key];
        if (v === void 0 || v === null || Array.isArray(v) && !v.length) continue;
        h += section(key, key === "Формы" ? formChips(card, v) : chips(v, false));
      }
      return h;
    }
    function formChips(card, forms) {
      const list = (Array.isArray(forms) ? forms : [forms]).filter((v) => v);
      return '<div class="chips">' + list.map((f) => `<button class="chip" data-form="${esc2(f)}" data-path="${esc2(card.category + "/" + card.name + "/Forms/" + f + "/Ext/Form/Module.bsl")}" title="${esc2("Открыть модуль формы " + f)}">${esc2(f)}</button>`).join("") + "</div>";
    }
    function showCard(cat, name) {
      const current = Viewer.current();
      meta.pinned = { cat, name, module: current ? current.id : null };
      showSide(true);
      setTab("meta");
    }
    async function renderSubsystems() {
      const body = $2("sidebar");
      if (!Shell.features().metadata) {
        body.innerHTML = '<div class="empty">Метаданные не построены. Запустите update-index.ps1: он соберёт подсистемы и их состав из XML выгрузки.</div>';
        return;
      }
      if (!subs.tree) {
        body.innerHTML = '<div class="sidenote loading">Загрузка…</div>';
        const [list, cats] = await Promise.all([
          apiOrSay2("/api/subsystems"),
          tree.wholeCats ? tree.wholeCats : apiOrSay2("/api/configuration")
        ]);
        if (!list || !cats) return;
        subs.tree = list;
        tree.wholeCats = cats;
        if (Shell.tab() !== "subs") return;
      }
      setMeta(num2(subs.tree.length) + " " + plural2(subs.tree.length, "подсистема", "подсистемы", "подсистем"));
      if (!subs.tree.length) {
        body.innerHTML = '<div class="empty">В конфигурации нет подсистем.</div>';
        return;
      }
      const labels = Object.fromEntries(tree.wholeCats.map((c) => [c.key, c.label]));
      body.innerHTML = `<div role="tree" aria-label="Подсистемы">${subsystemRows(subs.tree, "", 1, labels)}</div>`;
    }
    function subsystemRows(level, parent, depth, labels) {
      const pad = (d) => ` style="padding-left:${8 + 14 * (d - 1)}px"`;
      let h = "";
      for (const s of level) {
        const path = parent ? parent + "/" + s.name : s.name;
        const open = subs.open.includes(path);
        const count = s.objects.length;
        h += `<div class="row sub${open ? " open" : ""}" role="treeitem" aria-level="${depth}" aria-expanded="${open}" tabindex="0" data-sub="${esc2(path)}" title="${esc2(s.name)}"${pad(depth)}>${icon2("i-chev", "chev")}<span class="txt">${esc2(s.synonym || s.name)}</span><span class="cnt">${num2(count)}</span></div>`;
        if (!open) continue;
        h += '<div class="grp" role="group">' + subsystemRows(s.subsystems, path, depth + 1, labels);
        s.objects.forEach((o, i) => {
          h += `<div class="row sobj" role="treeitem" aria-level="${depth + 1}" tabindex="0" data-sobj="${esc2(path)}" data-i="${i}" title="${esc2((labels[o.category] || o.category) + "." + o.name)}"${pad(depth + 1)}>${icon2(o.modules ? "i-module" : "i-cube")}<span class="txt">${esc2(o.name)}</span><span class="cnt">${esc2(labels[o.category] || o.category)}</span></div>`;
        });
        h += "</div>";
      }
      return h;
    }
    function subsystemAt(path) {
      let level = subs.tree || [], found = null;
      for (const name of path.split("/")) {
        found = level.find((s) => s.name === name);
        if (!found) return null;
        level = found.subsystems;
      }
      return found;
    }
    function openSubsystemObject(o) {
      if (o.modules) revealInTree(o.category, o.name);
      else showCard(o.category, o.name);
    }
    function findFromSide(name) {
      if (!Viewer.current()) {
        msg("Откройте модуль, чтобы искать в нём");
        return;
      }
      $2("findin").value = name;
      Viewer.findInModule(name);
    }
    async function resolvePath(path) {
      if (state.resolved.has(path)) return state.resolved.get(path);
      const r = await api2("/api/resolve?" + query2({ path }));
      state.resolved.set(path, r);
      return r;
    }
    async function openHandler(handler) {
      const parts = String(handler ?? "").split(".");
      if (parts.length < 3) {
        msg("Не удалось разобрать обработчик " + handler, "err");
        return;
      }
      const path = "CommonModules/" + parts[1] + "/Ext/Module.bsl";
      let r;
      try {
        r = await resolvePath(path);
      } catch (e) {
        msg(e.message + ": " + path, "err");
        return;
      }
      if (!await Viewer.openModule(r.id)) return;
      const current = Viewer.current();
      if (!current || current.id !== r.id) return;
      const want = parts[2].toLowerCase();
      const s = (current.symbols || []).find((x) => String(x.name).toLowerCase() === want);
      if (s) {
        $2("findin").value = s.name;
        Viewer.findInModule(s.name, { line: s.line });
        Shell.emit("place-moved");
      }
    }
    async function openPath(path, line) {
      let r;
      try {
        r = await resolvePath(path);
      } catch (e) {
        msg(e.message + ": " + path, "err");
        return;
      }
      await Viewer.openModule(r.id, line ? { line } : {});
    }
    function openInTree(cat, obj, filter) {
      tree.cat = cat;
      tree.obj = obj;
      tree.query = filter;
      tree.rows = [];
      tree.more = false;
    }
    function revealInTree(cat, obj) {
      openInTree(cat, obj, obj);
      showSide(true);
      setTab("tree");
    }
    function render(name) {
      if (name === "tree") renderTree();
      else if (name === "search") renderSearch();
      else if (name === "deps") loadDeps();
      else if (name === "subs") renderSubsystems();
      else if (name === "usages") renderUsages();
      else renderMeta();
    }
    const SIDE_CLICKS = [
      ["#treewhole", () => {
        tree.whole = !tree.whole;
        Shell.store.set("tree-whole", tree.whole ? "1" : "0");
        openInTree("", "", "");
        renderTree();
      }],
      ["[data-card]", (el) => showCard(tree.cat, el.dataset.card)],
      ["[data-sub]", (el) => {
        const path = el.dataset.sub;
        subs.open = subs.open.includes(path) ? subs.open.filter((p) => p !== path) : subs.open.concat([path]);
        renderSubsystems();
      }],
      ["[data-sobj]", (el) => {
        const s = subsystemAt(el.dataset.sobj);
        const o = s && s.objects[Number(el.dataset.i)];
        if (o) openSubsystemObject(o);
      }],
      ["[data-expand]", (el) => expandResult(Number(el.dataset.expand))],
      ["[data-resline]", (el) => {
        const r = search.results[Number(el.dataset.resline)];
        if (r) Viewer.openModule(r.id, { line: Number(el.dataset.line), term: search.query });
      }],
      ["#searchmore", () => moreSearch()],
      ["#depsmore", () => moreDeps()],
      ["[data-form]", (el) => openPath(el.dataset.path)],
      ["[data-cat]", (el) => {
        openInTree(el.dataset.cat === tree.cat ? "" : el.dataset.cat, "", "");
        renderTree();
      }],
      ["[data-obj]", (el) => {
        tree.obj = el.dataset.obj === tree.obj ? "" : el.dataset.obj;
        renderObjList();
      }],
      ["[data-mod]", (el) => Viewer.openModule(Number(el.dataset.mod))],
      ["#treemore", () => loadObjects(false)],
      ["[data-res]", (el) => {
        const r = search.results[Number(el.dataset.res)];
        if (r) Viewer.openModule(r.id, { line: r.line, term: search.query });
      }],
      ["[data-dep]", (el) => {
        const r = deps.rows[Number(el.dataset.dep)];
        if (r && r.id !== void 0 && r.id !== null) Viewer.openModule(r.id, { line: r.line, term: r.object_name });
      }],
      ["[data-use]", (el) => {
        const u = usages.items[Number(el.dataset.use)];
        if (u) Navigate.jump({ id: u.module_id, line: u.line });
      }],
      ["#usemore", () => loadUsages()],
      ["[data-find]", (el) => findFromSide(el.dataset.find)],
      ["[data-handler]", (el) => openHandler(el.dataset.handler)]
    ];
    function wireSide() {
      const body = $2("sidebar");
      new ResizeObserver(placeFilter).observe(body);
      body.addEventListener("click", (e) => dispatch2(SIDE_CLICKS, e));
      body.addEventListener("keydown", (e) => {
        if (e.key === "Enter" && e.target.matches("[data-handler], .resline")) {
          e.preventDefault();
          e.target.click();
          return;
        }
        activateOnKey(e);
      });
      body.addEventListener("focusin", (e) => {
        const use = e.target.closest("[data-use]");
        if (use) selectUsage(Number(use.dataset.use));
      });
      body.addEventListener("change", (e) => {
        if (e.target.id !== "optword" && e.target.id !== "optcase") return;
        search.word = $2("optword").checked;
        search.matchCase = $2("optcase").checked;
        if (!$2("search").value.trim()) $2("search").value = search.query;
        if ($2("search").value.trim()) doSearch();
      });
      body.addEventListener("input", (e) => {
        if (e.target.id !== "treeq") return;
        clearTimeout(tree.timer);
        tree.timer = setTimeout(() => {
          const box = $2("treeq");
          if (!box) return;
          tree.query = box.value.trim();
          tree.obj = "";
          loadObjects(true);
        }, 250);
      });
      $2("search").addEventListener("input", () => {
        clearTimeout(typing.timer);
        typing.timer = setTimeout(() => doSearch({ typed: true }), TYPING_PAUSE_MS);
      });
      $2("search").addEventListener("blur", () => clearTimeout(typing.timer));
      $2("search").addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          doSearch();
        } else if (e.key === "Escape") {
          e.preventDefault();
          $2("search").value = "";
          $2("search").blur();
        }
      });
      $2("depbar").addEventListener("click", (e) => {
        const pill = e.target.closest("[data-pill]");
        if (pill) pillClick(Number(pill.dataset.pill));
      });
      $2("depbar").addEventListener("keydown", pillKeys);
      $2("depbar").addEventListener("focusin", pillFocused);
    }
    function featuresArrived() {
      if (Shell.tab() === "tree" && Shell.features().metadata && !$2("treewhole") && $2("sidebar").querySelector(".row.cat")) {
        renderTree();
      } else renderMeta();
    }
    function term(name) {
      return name === "search" ? search.query : name === "deps" ? deps.asked : "";
    }
    function moduleShown(rec) {
      if (rec) showMentions(rec.path);
      else clearMentions();
      renderMeta();
      markTreeSelection(rec);
    }
    function failedHtml(message) {
      return `<div class="empty failed">${esc2(message)}</div>`;
    }
    on2("request-failed", ({ message }) => {
      for (const note of $2("sidebar").querySelectorAll(".sidenote.loading")) note.outerHTML = failedHtml(message);
    });
    on2("tab-changed", ({ tab }) => render(tab));
    on2("features-changed", featuresArrived);
    on2("module-shown", moduleShown);
    return Object.freeze({
      render,
      renderMeta,
      featuresArrived,
      term,
      search: doSearch,
      markTreeSelection,
      clearMentions,
      showMentions,
      revealInTree,
      markTerm,
      showUsages,
      resolvePath,
      openPath,
      openHandler,
      wireSide,
      view: () => structuredClone({
        tree: state.tree,
        search: state.search,
        deps: state.deps,
        mentions: state.mentions,
        meta: state.meta,
        subs: state.subs,
        usages: state.usages
      })
    });
  })();
  provide({ Side: Side2 });

  // src/viewer.js
  var Viewer2 = (() => {
    const { TABLES: TABLES2, $: $2, esc: esc2, plural: plural2, num: num2, lc: lc2, segs: segs2, modKind, categoryLabel, icon: icon2, query: query2, api: api2, msg, copyText: copyText2, showSide } = Shell;
    const MAX_TABS = 10;
    const LINE = 20;
    const TOP = 6;
    const BOTTOM = 40;
    const MARGIN = 80;
    const JUMP_MARGIN = 8;
    const LINE_FRAME = 64 + 12 + 40;
    const state = {
      current: null,
      // the open module record of /api/module
      lines: [],
      // its source, line by line
      hits: [],
      // line numbers holding the find term, ascending
      hitPos: -1,
      // index into hits of the current hit, -1 for none
      curLine: 0,
      // the current line's number, 0 for none
      hitSet: /* @__PURE__ */ new Set(),
      // the same numbers, to draw them
      tabs: [],
      // {id, path, object_name, scroll, scrollX, term, cur}
      cache: /* @__PURE__ */ new Map(),
      // id -> module record, as long as its tab lives
      views: /* @__PURE__ */ new Map(),
      // id -> {lines, html, lower, columns} of a cached record
      drawn: [0, 0],
      // the first and last line in the DOM, [0, 0] for none
      findTimer: 0
    };
    const KEYWORDS = TABLES2.KEYWORDS;
    const BSL_PATTERN = new RegExp('^\\s*\\|.*|//.*|"(?:[^"]|"")*"?|^\\s*[&#].*|(?<![\\p{L}\\p{N}_])(?:' + KEYWORDS.join("|") + ")(?![\\p{L}\\p{N}_])", "giu");
    function tokenClass(text) {
      const t = text.replace(/^\s+/, "");
      if (t.startsWith("//")) return "comment";
      if (t[0] === '"' || t[0] === "|") return "string";
      if (t[0] === "&" || t[0] === "#") return "dir";
      return "kw";
    }
    function highlight(line) {
      line = String(line ?? "");
      const re = BSL_PATTERN;
      re.lastIndex = 0;
      let out = "", last = 0, m;
      while ((m = re.exec(line)) !== null) {
        out += esc2(line.slice(last, m.index)) + `<span class="${tokenClass(m[0])}">${esc2(m[0])}</span>`;
        last = m.index + m[0].length;
      }
      return out + esc2(line.slice(last));
    }
    function lineEl(n) {
      const box = $2("codelines");
      const [first, last] = state.drawn;
      return box && n >= first && n <= last && first ? box.children[n - first] || null : null;
    }
    function lineOf(el) {
      return Number(el.dataset.line);
    }
    function viewOf(rec) {
      let v = state.views.get(rec.id);
      if (v && v.rec === rec) return v;
      const lines = String(rec.source ?? "").split("\n");
      let columns = 0;
      for (const l of lines) {
        if (l.length * 4 <= columns) continue;
        let c = 0;
        for (let i = 0; i < l.length; i++) c = l.charCodeAt(i) === 9 ? c + 4 - c % 4 : c + 1;
        if (c > columns) columns = c;
      }
      v = { rec, lines, html: new Array(lines.length), lower: null, columns };
      state.views.set(rec.id, v);
      return v;
    }
    function forget(id) {
      state.cache.delete(id);
      state.views.delete(id);
    }
    function lineHtml(v, n) {
      let h = v.html[n - 1];
      if (h === void 0) h = v.html[n - 1] = highlight(v.lines[n - 1].replace(/\r$/, "")) || " ";
      const cls = (state.hitSet.has(n) ? " hit" : "") + (n === state.curLine ? " cur" : "");
      return `<div class="ln${cls}" data-line="${n}"><span class="no">${n}</span><span class="tx">${h}</span></div>`;
    }
    function drawLines(always) {
      const box = $2("codelines");
      if (!box || !state.current) return;
      const wrap = $2("codewrap");
      const n = state.lines.length;
      const top = Math.min(n, Math.max(1, Math.floor((wrap.scrollTop - TOP) / LINE) + 1));
      const bottom = Math.min(n, Math.max(top, Math.floor((wrap.scrollTop + wrap.clientHeight - TOP) / LINE) + 1));
      let [first, last] = state.drawn;
      const near = first && (first > 1 && top - first < MARGIN / 2 || last < n && last - bottom < MARGIN / 2);
      if (!always && first && !near) return;
      const jump = !always && (!first || top > last || bottom < first);
      const margin = jump ? JUMP_MARGIN : MARGIN;
      const from = Math.max(1, top - margin);
      const to = Math.min(n, bottom + margin);
      if (jump) {
        const rec = state.current;
        requestAnimationFrame(() => setTimeout(() => {
          if (state.current === rec) drawLines(false);
        }, 0));
      }
      const v = viewOf(state.current);
      const html = (a2, b2) => {
        const out = [];
        for (let k = a2; k <= b2; k++) out.push(lineHtml(v, k));
        return out.join("");
      };
      const whole = always || !first || from > last || to < first;
      if (whole) {
        box.innerHTML = html(from, to);
      } else {
        if ((first < from || last > to) && !selectionIn(box)) {
          const drop = document.createRange();
          if (first < from) {
            drop.setStartBefore(box.firstElementChild);
            drop.setEndAfter(box.children[from - first - 1]);
            drop.deleteContents();
          }
          if (last > to) {
            drop.setStartBefore(box.children[to - Math.max(first, from) + 1]);
            drop.setEndAfter(box.lastElementChild);
            drop.deleteContents();
          }
          first = Math.max(first, from);
          last = Math.min(last, to);
        }
        if (from < first) box.insertAdjacentHTML("afterbegin", html(from, first - 1));
        if (to > last) box.insertAdjacentHTML("beforeend", html(last + 1, to));
      }
      const [a, b] = whole ? [from, to] : [Math.min(first, from), Math.max(last, to)];
      box.style.top = TOP + (a - 1) * LINE + "px";
      state.drawn = [a, b];
    }
    function selectionIn(box) {
      const sel = window.getSelection();
      return !!sel && !sel.isCollapsed && (box.contains(sel.anchorNode) || box.contains(sel.focusNode));
    }
    function markSideways() {
      const code = $2("code");
      if (code) code.classList.toggle("sideways", $2("codewrap").scrollLeft > 0);
    }
    function setTools(enabled) {
      for (const id of ["copy", "select", "findin", "symbols"]) $2(id).disabled = !enabled;
    }
    function codePoints(s) {
      let n = s.length;
      for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (c >= 55296 && c <= 56319) {
          const d = s.charCodeAt(i + 1);
          if (d >= 56320 && d <= 57343) {
            n--;
            i++;
          }
        }
      }
      return n;
    }
    async function wholeModule(rec) {
      const parts = [String(rec.source ?? "")];
      let from = codePoints(parts[0]);
      msg("Открываем модуль…", "sticky");
      try {
        while (from !== null && from !== void 0) {
          const piece = await api2("/api/module_text?" + query2({ id: rec.id, from }));
          parts.push(String(piece.text ?? ""));
          from = piece.next;
        }
      } catch (e) {
        msg(e.message, "err");
        return { ...rec, source: parts.join("") };
      }
      msg("");
      return { ...rec, source: parts.join(""), truncated: false };
    }
    async function openModule(id, options = {}) {
      const shown = await showOrOpen(id, options);
      if (shown) Shell.navigated();
      return shown;
    }
    async function showOrOpen(id, options) {
      id = Number(id);
      const hasLine = options.line !== void 0 && options.line !== null && options.line !== "";
      const hasTerm = options.term !== void 0 && options.term !== null && options.term !== "";
      if (!state.current || state.current.id !== id) {
        let rec = state.cache.get(id);
        if (!rec) {
          msg("Открываем модуль…", "sticky");
          try {
            rec = await api2("/api/module?" + query2({ id }));
          } catch (e) {
            msg(e.message, "err");
            return false;
          }
          msg("");
          if (rec.truncated) rec = await wholeModule(rec);
        }
        saveTabState();
        const saved = state.tabs.find((x) => x.id === id);
        if (hasLine) showModule(rec, scrollFor(Number(options.line)), 0);
        else showModule(rec, hasTerm ? 0 : saved?.scroll || 0, hasTerm ? 0 : saved?.scrollX || 0);
        if (!hasLine && !hasTerm) {
          const t = state.tabs.find((x) => x.id === id);
          $2("findin").value = t.term || "";
          findInModule(t.term || "", { line: t.cur || void 0, scroll: false });
          updateCursor();
          return true;
        }
      } else if (!hasLine && !hasTerm) {
        return true;
      }
      $2("findin").value = hasTerm ? options.term : "";
      findInModule(hasTerm ? options.term : "", { line: hasLine ? Number(options.line) : void 0 });
      return true;
    }
    function showModule(rec, top, left) {
      const id = rec.id;
      state.cache.set(id, rec);
      state.current = rec;
      const view = viewOf(rec);
      state.lines = view.lines;
      state.hits = [];
      state.hitSet = /* @__PURE__ */ new Set();
      state.hitPos = -1;
      state.curLine = 0;
      if (!state.tabs.some((t) => t.id === id)) {
        state.tabs.push({ id, path: rec.path, object_name: rec.object_name, scroll: 0, scrollX: 0, term: "", cur: 0 });
      }
      while (state.tabs.length > MAX_TABS) {
        const i = state.tabs.findIndex((t) => t.id !== id);
        const [gone] = state.tabs.splice(i, 1);
        forget(gone.id);
      }
      renderTabs();
      renderCrumbs();
      setTools(true);
      AI.updatePin();
      const wrap = $2("codewrap");
      wrap.innerHTML = `<div class="code" id="code" style="height: ${TOP + state.lines.length * LINE + BOTTOM}px; width: calc(${view.columns}ch + ${LINE_FRAME}px)"><div class="lines" id="codelines"></div></div>` + (rec.truncated ? '<div class="truncated">Модуль очень длинный и показан не полностью.</div>' : "");
      state.drawn = [0, 0];
      wrap.scrollTop = top;
      wrap.scrollLeft = left;
      markSideways();
      drawLines(true);
      fillProcedures(rec);
      Side2.showMentions(rec.path);
      AI.refreshExtTarget();
      Side2.renderMeta();
      Side2.markTreeSelection();
      if (window.innerWidth < 720) showSide(false);
    }
    const LONG_LIST = 200;
    function fillProcedures(rec) {
      const syms = rec.symbols || [];
      const head = `<option value="">${esc2("Процедуры и функции: " + syms.length)}</option>`;
      const fill = () => {
        if (state.current !== rec) return;
        $2("symbols").innerHTML = head + syms.map((s) => `<option value="${esc2(s.line)}">${esc2(s.name + " — " + lc2(s.kind) + ", строка " + s.line)}</option>`).join("");
      };
      if (syms.length <= LONG_LIST) {
        fill();
        return;
      }
      $2("symbols").innerHTML = head;
      requestAnimationFrame(() => setTimeout(fill, 0));
    }
    function renderTabs() {
      const strip = $2("tabs");
      strip.innerHTML = state.tabs.map((t) => {
        const active2 = state.current && state.current.id === t.id;
        return `<div class="tab${active2 ? " active" : ""}" role="listitem" data-tab="${t.id}" title="${esc2(t.path)}"><button class="tb" data-tab="${t.id}" aria-current="${active2 ? "true" : "false"}"><span class="tn">${esc2(t.object_name)}</span><span class="tk">${esc2(modKind(t.path))}</span></button><button class="tx" data-close="${t.id}" title="Закрыть" aria-label="Закрыть вкладку">${icon2("i-x")}</button></div>`;
      }).join("");
      const active = strip.querySelector(".tab.active");
      if (active) active.scrollIntoView({ block: "nearest", inline: "nearest" });
    }
    function saveTabState() {
      if (!state.current) return;
      const t = state.tabs.find((x) => x.id === state.current.id);
      if (!t) return;
      t.scroll = $2("codewrap").scrollTop;
      t.scrollX = $2("codewrap").scrollLeft;
      t.term = $2("findin").value;
      t.cur = state.curLine;
    }
    function closeTab(id) {
      id = Number(id);
      const i = state.tabs.findIndex((t) => t.id === id);
      if (i < 0) return;
      state.tabs.splice(i, 1);
      forget(id);
      if (state.current && state.current.id === id) {
        const next = state.tabs[i] || state.tabs[i - 1];
        if (next) openModule(next.id);
        else clearEditor();
      } else {
        renderTabs();
      }
    }
    function renderCrumbs() {
      const box = $2("crumbs");
      if (!state.current) {
        box.innerHTML = "";
        return;
      }
      const cat = state.current.category || segs2(state.current.path)[0];
      box.innerHTML = `<button id="crumbcat" title="Показать раздел в дереве">${esc2(categoryLabel(cat))}</button>` + icon2("i-chev", "sep") + `<button id="crumbobj" title="Показать объект в дереве">${esc2(state.current.object_name)}</button>` + icon2("i-chev", "sep") + `<b title="${esc2(state.current.path)}">${esc2(modKind(state.current.path))}</b>`;
    }
    function crumbClick(withObject) {
      if (!state.current) return;
      Side2.revealInTree(state.current.category || segs2(state.current.path)[0], withObject ? state.current.object_name : "");
    }
    const WELCOME = '<div class="welcome"><h2>Откройте модуль</h2><p>Выберите объект в дереве конфигурации или найдите его по имени, процедуре или фрагменту кода.</p><table><tr><td><kbd>/</kbd></td><td>Поиск по конфигурации</td></tr><tr><td><kbd>Ctrl</kbd> <kbd>F</kbd></td><td>Поиск внутри модуля</td></tr><tr><td><kbd>Enter</kbd></td><td>Следующее совпадение, с <kbd>Shift</kbd> — предыдущее</td></tr><tr><td><kbd>Ctrl</kbd> <kbd>Enter</kbd></td><td>Отправить вопрос ИИ</td></tr><tr><td>Номер строки</td><td>Клик копирует ссылку вида путь:строка</td></tr></table></div>';
    function clearEditor() {
      state.current = null;
      state.lines = [];
      state.hits = [];
      state.hitSet = /* @__PURE__ */ new Set();
      state.hitPos = -1;
      state.curLine = 0;
      state.drawn = [0, 0];
      $2("codewrap").innerHTML = WELCOME;
      Side2.clearMentions();
      $2("symbols").innerHTML = '<option value="">Процедуры и функции</option>';
      $2("findin").value = "";
      updateFindCount();
      setTools(false);
      AI.updatePin();
      renderTabs();
      renderCrumbs();
      updateCursor();
      AI.refreshExtTarget();
      Side2.markTreeSelection();
      Side2.renderMeta();
    }
    function addTabs(list) {
      for (const t of list) {
        if (state.tabs.length >= MAX_TABS || state.tabs.some((x) => x.id === t.id)) continue;
        state.tabs.push({ id: t.id, path: t.path, object_name: t.object_name, scroll: t.scroll, scrollX: 0, term: t.term, cur: t.cur });
      }
      renderTabs();
    }
    function closeAll() {
      state.tabs.length = 0;
      state.cache.clear();
      state.views.clear();
      clearEditor();
    }
    function scrollFor(n) {
      return TOP + (n - 1) * LINE - $2("codewrap").clientHeight / 2 + LINE / 2;
    }
    function goLine(n, options = {}) {
      n = Number(n);
      if (!state.current || !Number.isInteger(n) || n < 1 || n > state.lines.length) return;
      const prev = lineEl(state.curLine);
      if (prev) prev.classList.remove("cur");
      state.curLine = n;
      if (options.scroll !== false) {
        $2("codewrap").scrollTop = scrollFor(n);
        drawLines(false);
      }
      const el = lineEl(n);
      if (el) el.classList.add("cur");
      updateCursor();
    }
    function updateCursor() {
      const item = $2("cursorstat");
      if (!state.current) {
        item.innerHTML = "";
        item.hidden = true;
        return;
      }
      let proc = null;
      if (state.curLine) {
        for (const s of state.current.symbols || []) if (s.line <= state.curLine && (!proc || s.line >= proc.line)) proc = s;
      }
      AI.cursorMoved(proc ? proc.name : "");
      const n = state.lines.length;
      const where = state.curLine ? "Строка " + num2(state.curLine) + " из " + num2(n) : num2(n) + " " + plural2(n, "строка", "строки", "строк");
      item.innerHTML = (proc ? `<span>${esc2(proc.name)}</span>` : "") + `<span>${esc2(where)}</span><span>BSL</span>`;
      item.hidden = false;
    }
    function findInModule(term, options = {}) {
      if (!state.current) return;
      state.hits = [];
      state.hitPos = -1;
      const t = String(term ?? "").trim().toLocaleLowerCase();
      if (t) {
        const v = viewOf(state.current);
        if (!v.lower) v.lower = String(state.current.source ?? "").toLocaleLowerCase().split("\n");
        const lower = v.lower;
        for (let i = 0; i < lower.length; i++) if (lower[i].includes(t)) state.hits.push(i + 1);
      }
      state.hitSet = new Set(state.hits);
      for (const el of $2("codelines")?.children || []) el.classList.toggle("hit", state.hitSet.has(lineOf(el)));
      const scroll = options.scroll !== false;
      if (options.line !== void 0 && options.line !== null && options.line !== "") {
        const line = Number(options.line);
        state.hitPos = state.hits.indexOf(line);
        if (state.hitPos < 0) state.hitPos = state.hits.findIndex((h) => h > line);
        goLine(line, { scroll });
      } else if (state.hits.length) {
        state.hitPos = 0;
        goLine(state.hits[0], { scroll });
      }
      updateFindCount();
    }
    function stepHit(d) {
      if (!state.hits.length) return;
      if (state.hitPos < 0) state.hitPos = d > 0 ? 0 : state.hits.length - 1;
      else state.hitPos = (state.hitPos + d + state.hits.length) % state.hits.length;
      goLine(state.hits[state.hitPos]);
      updateFindCount();
    }
    function updateFindCount() {
      const c = $2("findcount");
      let text = "";
      if ($2("findin").value.trim()) {
        if (!state.hits.length) text = "нет";
        else if (state.hitPos >= 0) text = state.hitPos + 1 + " из " + state.hits.length;
        else text = String(state.hits.length);
      }
      c.textContent = text;
      c.hidden = !text;
    }
    function positionAt(e) {
      let node, offset;
      if (e && typeof e.clientX === "number") {
        const r = document.caretRangeFromPoint ? document.caretRangeFromPoint(e.clientX, e.clientY) : null;
        if (!r) return null;
        node = r.startContainer;
        offset = r.startOffset;
        if (node.nodeType === Node.TEXT_NODE && offset > 0) {
          const ch = document.createRange();
          ch.setStart(node, offset - 1);
          ch.setEnd(node, offset);
          const box = ch.getBoundingClientRect();
          if (e.clientX >= box.left && e.clientX < box.right) offset -= 1;
        }
      } else {
        const sel = window.getSelection();
        if (!sel || !sel.focusNode) return null;
        node = sel.focusNode;
        offset = sel.focusOffset;
      }
      const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
      const tx = el && el.closest(".tx");
      const ln = tx && tx.closest(".ln");
      if (!ln || !$2("codewrap").contains(ln)) return null;
      const before = document.createRange();
      before.setStart(tx, 0);
      before.setEnd(node, offset);
      return { line: Number(ln.querySelector(".no").textContent), col: Array.from(before.toString()).length + 1 };
    }
    function wireViewer() {
      const strip = $2("tabs");
      strip.addEventListener("click", (e) => {
        const close = e.target.closest("[data-close]");
        if (close) {
          e.stopPropagation();
          closeTab(close.dataset.close);
          return;
        }
        const t = e.target.closest("[data-tab]");
        if (t) openModule(Number(t.dataset.tab));
      });
      strip.addEventListener("mousedown", (e) => {
        if (e.button === 1 && e.target.closest("[data-tab]")) e.preventDefault();
      });
      strip.addEventListener("auxclick", (e) => {
        const t = e.target.closest("[data-tab]");
        if (t && e.button === 1) {
          e.preventDefault();
          closeTab(t.dataset.tab);
        }
      });
      strip.addEventListener("keydown", (e) => {
        if (!e.target.matches("[data-tab]")) return;
        if (e.key === "Enter") {
          e.preventDefault();
          openModule(Number(e.target.dataset.tab));
        } else if (e.key === "Delete") {
          e.preventDefault();
          closeTab(e.target.dataset.tab);
        }
      });
      $2("crumbs").addEventListener("click", (e) => {
        if (e.target.closest("#crumbcat")) crumbClick(false);
        else if (e.target.closest("#crumbobj")) crumbClick(true);
      });
      const find = $2("findin");
      find.addEventListener("input", () => {
        clearTimeout(state.findTimer);
        state.findTimer = setTimeout(() => findInModule(find.value), 200);
      });
      find.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          clearTimeout(state.findTimer);
          if (!state.hits.length) findInModule(find.value);
          else stepHit(e.shiftKey ? -1 : 1);
        } else if (e.key === "Escape") {
          e.preventDefault();
          clearTimeout(state.findTimer);
          find.value = "";
          findInModule("");
        }
      });
      $2("findprev").addEventListener("click", () => stepHit(-1));
      $2("findnext").addEventListener("click", () => stepHit(1));
      $2("symbols").addEventListener("change", () => {
        const v = $2("symbols").value;
        if (v) goLine(Number(v));
      });
      $2("codewrap").addEventListener("click", async (e) => {
        if (!state.current) return;
        const ln = e.target.closest(".ln");
        if (!ln) return;
        const n = lineOf(ln);
        if (e.target.closest(".no")) {
          const ref = state.current.path + ":" + n;
          goLine(n, { scroll: false });
          msg(await copyText2(ref) ? "Скопировано: " + ref : "Копирование недоступно");
        } else if (!String(window.getSelection() || "")) {
          goLine(n, { scroll: false });
        }
      });
      $2("codewrap").addEventListener("scroll", () => {
        markSideways();
        drawLines(false);
      }, { passive: true });
      new ResizeObserver(() => drawLines(false)).observe($2("codewrap"));
      $2("copy").addEventListener("click", async () => {
        if (!state.current) return;
        msg(await copyText2(state.current.source) ? "Модуль скопирован" : "Копирование недоступно в этом браузере");
      });
    }
    return Object.freeze({
      KEYWORDS,
      highlight,
      openModule,
      closeTab,
      closeAll,
      addTabs,
      clearEditor,
      goLine,
      findInModule,
      positionAt,
      wireViewer,
      current: () => state.current,
      curLine: () => state.curLine,
      lineCount: () => state.lines.length,
      view: () => structuredClone({
        current: state.current && {
          id: state.current.id,
          path: state.current.path,
          object_name: state.current.object_name,
          category: state.current.category,
          symbols: state.current.symbols || []
        },
        curLine: state.curLine,
        hits: state.hits,
        hitPos: state.hitPos,
        tabs: state.tabs,
        cached: [...state.cache.keys()]
      })
    });
  })();
  provide({ Viewer: Viewer2 });

  // src/navigate.js
  var Navigate2 = (() => {
    const { $: $2, esc: esc2, pathTitle, query: query2, api: api2, msg } = Shell;
    const state = {
      back: [],
      forward: [],
      choices: []
      // the candidates of the list shown, [] when none is
    };
    function here() {
      const c = Viewer2.current();
      return c ? { id: c.id, line: Viewer2.curLine() || 1 } : null;
    }
    async function show(place) {
      return Viewer2.openModule(place.id, { line: place.line });
    }
    async function jump(place) {
      const from = here();
      Shell.emit("place-moved");
      const shown = await show(place);
      if (!shown) return false;
      if (from && !(from.id === place.id && from.line === place.line)) state.back.push(from);
      state.forward.length = 0;
      return true;
    }
    function step(from, to, go) {
      if (from.length) {
        from.pop();
        const now = here();
        if (now) to.push(now);
      }
      go();
    }
    function back() {
      step(state.back, state.forward, () => history.back());
    }
    function forward() {
      step(state.forward, state.back, () => history.forward());
    }
    function closeChoices() {
      state.choices = [];
      const box = $2("navchoices");
      if (box) box.remove();
    }
    function showChoices(list, name) {
      closeChoices();
      state.choices = list;
      const box = document.createElement("div");
      box.id = "navchoices";
      box.setAttribute("role", "listbox");
      box.setAttribute("aria-label", "Куда перейти");
      box.innerHTML = `<div class="navhead">${esc2("«" + name + "»: метод не определён однозначно, выберите")}</div>` + list.map((m, i) => `<button class="navpick" role="option" data-pick="${i}" title="${esc2(m.path + ":" + m.line)}"><b>${esc2(m.name)}</b><span>${esc2(pathTitle(m.path) + ", строка " + m.line)}</span></button>`).join("");
      $2("editor").appendChild(box);
      box.querySelector("button").focus();
    }
    async function definitionAt(c, pos) {
      try {
        return await api2("/api/definition?" + query2({ module_id: c.id, line: pos.line, col: pos.col }));
      } catch (e) {
        msg(e.message, "err");
        return null;
      }
    }
    async function goDefinition(pos) {
      const c = Viewer2.current();
      if (!c || !pos) {
        msg("Поставьте курсор на имя вызываемого метода");
        return;
      }
      const found = await definitionAt(c, pos);
      if (!found) return;
      if (!found.length) {
        msg("Определение не найдено");
      } else if (found.length === 1 && found[0].resolved) {
        await jump({ id: found[0].module_id, line: found[0].line });
      } else {
        showChoices(found, found[0].name);
      }
    }
    async function usagesAt(pos) {
      const c = Viewer2.current();
      if (!c || !pos) {
        msg("Поставьте курсор на имя метода или его объявление");
        return;
      }
      if ((c.symbols || []).some((s) => s.line === pos.line)) {
        Side2.showUsages(c.id, pos.line);
        return;
      }
      const found = await definitionAt(c, pos);
      if (!found) return;
      if (found.length === 1 && found[0].resolved) Side2.showUsages(found[0].module_id, found[0].line);
      else msg("Метод не найден: поставьте курсор на имя метода или его объявление");
    }
    function usagesOfListed() {
      const c = Viewer2.current();
      if (!c) return;
      const chosen = Number($2("symbols").value);
      let line = chosen;
      if (!line) {
        const cur = Viewer2.curLine();
        for (const s of c.symbols || []) if (s.line <= cur && s.line > line) line = s.line;
      }
      if (line) Side2.showUsages(c.id, line);
      else msg("Выберите процедуру в списке");
    }
    function inField2(el) {
      return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
    }
    function wireNavigate() {
      document.addEventListener("keydown", (e) => {
        if (e.key === "Escape" && state.choices.length) {
          e.preventDefault();
          closeChoices();
          return;
        }
        if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
          if (inField2(document.activeElement)) return;
          e.preventDefault();
          if (e.key === "ArrowLeft") back();
          else forward();
          return;
        }
        if (e.key !== "F12" || e.ctrlKey || e.metaKey || e.altKey || !Viewer2.current()) return;
        if (inField2(document.activeElement)) return;
        e.preventDefault();
        const pos = Viewer2.positionAt();
        if (e.shiftKey) usagesAt(pos);
        else goDefinition(pos);
      });
      $2("codewrap").addEventListener("click", (e) => {
        if (!(e.ctrlKey || e.metaKey) || !Viewer2.current()) return;
        e.preventDefault();
        goDefinition(Viewer2.positionAt(e));
      });
      $2("editor").addEventListener("click", (e) => {
        const pick = e.target.closest("[data-pick]");
        if (pick) {
          const m = state.choices[Number(pick.dataset.pick)];
          closeChoices();
          if (m) jump({ id: m.module_id, line: m.line });
        } else if (state.choices.length && !e.target.closest("#navchoices")) {
          closeChoices();
        }
      });
      $2("usagesbtn").addEventListener("click", usagesOfListed);
    }
    return Object.freeze({
      goDefinition,
      usagesAt,
      jump,
      back,
      forward,
      wireNavigate,
      view: () => structuredClone({ back: state.back, forward: state.forward, choices: state.choices })
    });
  })();
  provide({ Navigate: Navigate2 });

  // src/ai.js
  var AI2 = (() => {
    const { $: $2, esc: esc2, plural: plural2, num: num2, lc: lc2, modKind, pathTitle, icon: icon2, api: api2, stream: stream2, msg, copyText: copyText2, store: store2, session: session2, dispatch: dispatch2, on: on2 } = Shell;
    const { highlight } = Viewer2;
    const MAX_PINS = 8;
    const state = {
      mode: "ask",
      // ask: questions; ext: extension jobs
      pins: /* @__PURE__ */ new Map(),
      // pinned modules: id -> {path, object_name}, in pin order
      controller: null,
      // abort handle of the running AI request
      lastQuestion: "",
      lastAnswer: "",
      lastSources: [],
      // The conversation as drawn, kept in the tab's session storage (CHAT_KEY)
      // so that a reload brings it back: {role: 'user', text} and
      // {role: 'ai', who, label, text, note, stage, sources, ext: {result, task}}.
      log: [],
      ext: {
        listModule: null,
        // the module the method list was filled for
        kept: false,
        // the refill kept the chosen method
        proc: null
        // the procedure at the cursor last reported, null after a refill
      }
    };
    const ASK_PLACEHOLDER = "Например: где при записи контрагента проверяется ИНН и куда безопаснее добавить свою проверку?";
    const EXT_PLACEHOLDER = "Что нужно изменить? Например: не записывать юрлицо без КПП и показывать понятное сообщение";
    const CUT_NOTE = "Ответ оборван: соединение закрылось до завершения.";
    const STOP_NOTE = "Генерация остановлена.";
    const MODE_HINT = {
      "Перед": "Ваш код выполнится до исходного метода, затем исходный метод отработает как обычно.",
      "После": "Ваш код выполнится после исходного метода.",
      "Вместо": "Метод заменяется целиком; исходную логику можно вызвать через ПродолжитьВызов.",
      "ИзменениеИКонтроль": "Точечные вставки и удаления в теле исходного метода. Платформа сверяет тело с оригиналом."
    };
    function setAIStat(ok, text, title) {
      const item = $2("ollamastat");
      item.className = "item " + (ok ? "ok" : "err");
      item.querySelector(".label").textContent = text;
      item.title = title;
    }
    async function loadModels() {
      const list = $2("model");
      const keep = store2.get("model") || list.value;
      try {
        const data = await api2("/api/models");
        const models = data && data.models || [];
        if (!models.length) {
          list.innerHTML = '<option value="">Нет ИИ-движков</option>';
        } else {
          list.innerHTML = models.map((m) => `<option value="${esc2(m.id)}">${esc2(m.label)}</option>`).join("");
          list.value = models.some((m) => m.id === keep) ? keep : models[0].id;
        }
        setAIStat(
          models.length > 0,
          models.length ? "ИИ: " + num2(models.length) + " доступно" : "ИИ: не подключён",
          Shell.features().remote_ai ? "ИИ-сервер Korvalis" : "ИИ-движки"
        );
      } catch (e) {
        setAIStat(false, "ИИ недоступен", "Не удалось подключиться");
        list.innerHTML = '<option value="">ИИ недоступен</option>';
      }
    }
    on2("studio-down", ({ message }) => setAIStat(false, "ИИ недоступен", message));
    on2("studio-up", () => loadModels());
    function modelLabel() {
      const opt = $2("model").selectedOptions[0];
      return opt && opt.value && opt.textContent || "ИИ";
    }
    function modTitle(objectName, path) {
      return (objectName || "") + ", " + lc2(modKind(path));
    }
    function togglePin() {
      const current = Viewer2.current();
      if (!current) return;
      if (state.pins.has(current.id)) {
        state.pins.delete(current.id);
      } else if (state.pins.size >= MAX_PINS) {
        msg("Можно закрепить не больше 8 модулей", "err");
        return;
      } else {
        state.pins.set(current.id, { path: current.path, object_name: current.object_name });
      }
      renderPins();
      updatePinBtn();
    }
    function renderPins() {
      const box = $2("pins");
      box.innerHTML = [...state.pins].map(([id, p]) => `<span class="pin" data-id="${esc2(id)}" title="${esc2("Передаётся ИИ всегда: " + p.path)}">${icon2("i-pin")}<span class="pname">${esc2(modTitle(p.object_name, p.path))}</span><button class="icon unpin" title="Открепить" aria-label="Открепить">${icon2("i-x")}</button></span>`).join("");
      box.hidden = state.pins.size === 0 || state.mode === "ext";
    }
    function updatePinBtn(current = Viewer2.current()) {
      const btn = $2("select");
      const on3 = !!current && state.pins.has(current.id);
      btn.disabled = !current;
      btn.classList.toggle("on", on3);
      btn.querySelector(".txt").textContent = on3 ? "Закреплён" : "Закрепить";
    }
    function updatePin(current = Viewer2.current()) {
      updatePinBtn(current);
    }
    function addMsg(role, text, label) {
      const m = document.createElement("div");
      if (role === "user") {
        m.className = "msg user";
        m.innerHTML = '<div class="mhead"><span class="who">Вы</span></div><div class="qbox"></div>';
        m.querySelector(".qbox").textContent = text;
      } else {
        m.className = "msg ai";
        m.innerHTML = `<div class="mhead"><span class="who">Ответ</span><span class="mlabel">${esc2(label || "ИИ")}</span></div><div class="stage" hidden></div><div class="md"></div><div class="note" hidden></div><div class="sources" hidden></div>`;
        if (text) m.querySelector(".md").innerHTML = renderMarkdown(text);
      }
      const chat = $2("chat");
      chat.appendChild(m);
      chat.scrollTop = chat.scrollHeight;
      return m;
    }
    function setNote(m, text) {
      const n = m.querySelector(".note");
      n.textContent = text || "";
      n.hidden = !text;
    }
    function setStage(m, text) {
      const s = m.querySelector(".stage");
      s.textContent = text || "";
      s.hidden = !text;
    }
    function setSources(m, sources) {
      const box = m.querySelector(".sources");
      const list = Array.isArray(sources) ? sources : [];
      if (!list.length) {
        box.innerHTML = "";
        box.hidden = true;
        return;
      }
      box.innerHTML = `<div class="slabel">${esc2("Контекст: " + list.length + " " + plural2(list.length, "модуль", "модуля", "модулей"))}</div>` + list.map((s) => `<a class="src" href="#" data-id="${esc2(s.id)}" title="${esc2(s.path + (s.reason ? "\n" + s.reason : ""))}">${esc2(pathTitle(s.path))}</a>`).join("");
      box.hidden = false;
    }
    function setAskButton(busy) {
      const b = $2("askbtn");
      b.textContent = busy ? "Остановить" : state.mode === "ext" ? "Написать доработку" : "Спросить";
      b.title = busy ? "Остановить генерацию" : "Ctrl+Enter";
      b.className = busy ? "stop" : "primary";
    }
    const CHAT_KEY = "chat";
    function saveChat() {
      if (!state.log.length) {
        session2.remove(CHAT_KEY);
        return;
      }
      session2.set(CHAT_KEY, JSON.stringify({
        log: state.log,
        last: { question: state.lastQuestion, answer: state.lastAnswer, sources: state.lastSources }
      }));
    }
    function drawEntry(e) {
      if (e.role === "user") {
        addMsg("user", e.text);
        return;
      }
      const m = addMsg("ai", "", e.label);
      if (e.who) m.querySelector(".who").textContent = e.who;
      setStage(m, e.stage);
      if (e.ext) renderExtResult(m, e.ext.result, e.ext.task);
      else m.querySelector(".md").innerHTML = e.text ? renderMarkdown(e.text) : "";
      setSources(m, e.sources);
      setNote(m, e.note);
    }
    function restoreChat() {
      let saved = null;
      try {
        saved = JSON.parse(session2.get(CHAT_KEY) || "null");
      } catch (e) {
        saved = null;
      }
      if (!saved || !Array.isArray(saved.log)) return;
      state.log = saved.log;
      for (const e of state.log) drawEntry(e);
      const last = saved.last || {};
      state.lastQuestion = String(last.question ?? "");
      state.lastAnswer = String(last.answer ?? "");
      state.lastSources = Array.isArray(last.sources) ? last.sources : [];
      $2("savebtn").disabled = !state.lastAnswer;
    }
    function newChat() {
      if (state.controller) state.controller.abort();
      state.log = [];
      state.lastQuestion = "";
      state.lastAnswer = "";
      state.lastSources = [];
      $2("savebtn").disabled = true;
      for (const m of $2("chat").querySelectorAll(".msg")) m.remove();
      saveChat();
      $2("prompt").focus();
    }
    const BSL_LANGS = ["bsl", "1c", "1с", "onec", "sdbl"];
    const LANG_LINE = /^[\p{L}\p{N}_+#.-]*\s*$/u;
    const PATH_RE = new RegExp("(?<![\\p{L}\\p{N}_.\\\\/-])([\\p{L}\\p{N}_.-]+(?:[\\\\/][\\p{L}\\p{N}_.-]+)+?\\.bsl)(?:\\s*[:,(]\\s*(?:строк(?:(?=\\p{Script=Cyrillic})\\p{L})*\\.?\\s*|стр\\.\\s*|line\\s*)?(\\d+))?", "giu");
    function codeBlock(piece) {
      let lang = "", code = piece;
      const nl = piece.indexOf("\n");
      if (nl >= 0 && LANG_LINE.test(piece.slice(0, nl))) {
        lang = piece.slice(0, nl).trim();
        code = piece.slice(nl + 1);
      }
      if (code.endsWith("\n")) code = code.slice(0, -1);
      const bsl = !lang || BSL_LANGS.includes(lang.toLowerCase());
      const body = bsl ? code.split("\n").map((l) => highlight(l.replace(/\r$/, ""))).join("\n") : esc2(code);
      return codeBox(lang || "bsl", body);
    }
    function codeBox(head, body) {
      return `<div class="cblock"><div class="cbhead"><span class="cblang">${esc2(head)}</span><button class="cbcopy">Копировать</button></div><pre class="cbcode" tabindex="0" role="group" aria-label="${esc2("Фрагмент кода: " + head)}"><code>${body}</code></pre></div>`;
    }
    function renderMarkdown(text) {
      const pieces = String(text ?? "").split("```");
      return pieces.map((piece, i) => {
        if (i % 2) return codeBlock(piece);
        if (i > 0 && piece.startsWith("\n")) piece = piece.slice(1);
        if (i < pieces.length - 1 && piece.endsWith("\n")) piece = piece.slice(0, -1);
        return inlineMd(esc2(piece));
      }).join("");
    }
    function inlineMd(text) {
      return text.replace(/`([^`\n]+)`/g, '<code class="ic">$1</code>').replace(/\*\*([^*\n]+)\*\*/g, "<b>$1</b>").replace(/^#{1,6}[^\S\n]+(.*)$/gm, '<b class="mdh">$1</b>').replace(PATH_RE, (all, path, line) => `<a class="codelink" href="#" data-path="${path}"${line ? ` data-line="${line}"` : ""} title="Открыть в студии">${all}</a>`);
    }
    function failNote(e, signal) {
      return signal.aborted || e && e.name === "AbortError" ? STOP_NOTE : "Ошибка: " + (e && e.message);
    }
    async function streamJob(m, url, payload, paint, onEvent, complete) {
      m.classList.add("streaming");
      const ctl = new AbortController();
      state.controller = ctl;
      setAskButton(true);
      let note = "";
      try {
        await stream2(url, payload, ctl.signal, onEvent);
        if (!complete()) note = CUT_NOTE;
      } catch (e) {
        note = failNote(e, ctl.signal);
      }
      paint.cancel();
      state.controller = null;
      setAskButton(false);
      m.classList.remove("streaming");
      return note;
    }
    function painter(body, getText, waiting) {
      let frame = 0;
      const paint = () => {
        frame = 0;
        const chat = $2("chat");
        const near = chat.scrollHeight - chat.scrollTop - chat.clientHeight <= 80;
        const text = getText();
        if (text) body.innerHTML = renderMarkdown(text);
        else body.innerHTML = waiting ? `<span class="muted">${esc2(waiting)}</span>` : "";
        if (near) chat.scrollTop = chat.scrollHeight;
      };
      return {
        now: paint,
        later() {
          if (!frame) frame = requestAnimationFrame(paint);
        },
        cancel() {
          if (frame) cancelAnimationFrame(frame);
          frame = 0;
        }
      };
    }
    function finish(m, draw) {
      const chat = $2("chat");
      const near = chat.scrollHeight - chat.scrollTop - chat.clientHeight <= 80;
      draw();
      if (near) chat.scrollTop = chat.scrollHeight;
    }
    function typedPrompt(hint) {
      const text = $2("prompt").value.trim();
      if (!text) {
        $2("prompt").focus();
        msg(hint);
      }
      return text;
    }
    function chosenModel(missing) {
      const model = $2("model").value;
      if (!model) msg(missing, "err");
      return model;
    }
    async function askAI() {
      if (state.controller) {
        state.controller.abort();
        return;
      }
      if (state.mode === "ext") {
        runExtension();
        return;
      }
      const question = typedPrompt("Напишите вопрос");
      if (!question) return;
      const model = chosenModel("Нет доступной модели Ollama");
      if (!model) return;
      state.lastQuestion = question;
      state.lastAnswer = "";
      state.lastSources = [];
      $2("savebtn").disabled = true;
      addMsg("user", question);
      const m = addMsg("ai", "", modelLabel());
      const body = m.querySelector(".md");
      body.innerHTML = '<span class="muted">Ищу подходящий код…</span>';
      let text = "", done = false;
      const paint = painter(body, () => text, "Модель читает контекст…");
      const note = await streamJob(m, "/api/ask_stream", {
        question,
        model,
        ids: [...state.pins.keys()],
        auto: $2("auto").checked,
        agent: $2("agent").checked
      }, paint, (ev) => {
        if (ev.type === "sources") {
          state.lastSources = Array.isArray(ev.sources) ? ev.sources : [];
          setSources(m, state.lastSources);
          paint.now();
        } else if (ev.type === "tool") {
          body.textContent = "Исследую конфигурацию: " + ev.name + " (шаг " + ev.step + ")…";
        } else if (ev.type === "delta") {
          text += ev.text ?? "";
          paint.later();
        } else if (ev.type === "error") {
          throw new Error(ev.error);
        } else if (ev.type === "done") {
          done = true;
        }
      }, () => done);
      finish(m, () => {
        body.innerHTML = text ? renderMarkdown(text) : "";
        setNote(m, note);
      });
      state.lastAnswer = text;
      $2("savebtn").disabled = !text;
      state.log.push(
        { role: "user", text: question },
        { role: "ai", label: m.querySelector(".mlabel").textContent, text, note, sources: state.lastSources }
      );
      saveChat();
    }
    async function saveDraft() {
      if (!state.lastAnswer) return;
      const title = window.prompt("Название черновика:", Array.from(state.lastQuestion).slice(0, 85).join(""));
      if (title === null) return;
      try {
        const r = await api2("/api/draft", { body: { title, question: state.lastQuestion, answer: state.lastAnswer, sources: state.lastSources } });
        msg("Ответ сохранён: " + r.path);
      } catch (e) {
        msg(e.message, "err");
      }
    }
    function setAIMode(mode) {
      state.mode = mode === "ext" ? "ext" : "ask";
      store2.set("ai-mode", state.mode);
      const ext = state.mode === "ext";
      for (const [id, on3] of [["mode-ask", !ext], ["mode-ext", ext]]) {
        $2(id).classList.toggle("on", on3);
        $2(id).setAttribute("aria-selected", on3 ? "true" : "false");
      }
      $2("extrow").hidden = !ext;
      $2("agentrow").hidden = ext;
      $2("savebtn").hidden = ext;
      renderPins();
      $2("prompt").placeholder = ext ? EXT_PLACEHOLDER : ASK_PLACEHOLDER;
      if (!state.controller) setAskButton(false);
      refreshExtTarget();
    }
    function refreshExtTarget() {
      if (state.mode !== "ext") return;
      const list = $2("extmethod");
      const current = Viewer2.current();
      if (!current) {
        $2("exttarget").textContent = "Откройте модуль, который нужно доработать";
        list.innerHTML = '<option value="">Метод не выбран</option>';
        list.disabled = true;
        state.ext.listModule = null;
        syncExtMode();
        return;
      }
      $2("exttarget").innerHTML = `<b>${esc2(current.object_name)}</b>${esc2(", " + lc2(modKind(current.path)))}`;
      const keep = state.ext.listModule === current.id ? list.value : "";
      const syms = current.symbols || [];
      let atCursor = null;
      const curLine = Viewer2.curLine();
      if (curLine) {
        for (const s of syms) if (s.line <= curLine) atCursor = s;
      }
      if (!syms.length) {
        list.innerHTML = '<option value="">В модуле нет методов</option>';
        list.disabled = true;
      } else {
        list.innerHTML = syms.map((s) => `<option value="${esc2(s.name)}" data-kind="${esc2(s.kind)}" data-line="${esc2(s.line)}">${esc2(s.name + " — " + lc2(s.kind))}</option>`).join("");
        list.disabled = false;
        const pick = [keep, atCursor && atCursor.name, syms[0].name].find((n) => n && syms.some((s) => s.name === n));
        list.value = pick;
      }
      state.ext.kept = !!keep && list.value === keep;
      state.ext.proc = null;
      state.ext.listModule = current.id;
      syncExtMode();
    }
    function cursorMoved(procedure) {
      const current = Viewer2.current();
      if (state.mode !== "ext" || !current || state.ext.listModule !== current.id) return;
      const first = state.ext.proc === null;
      if (!first && procedure === state.ext.proc) return;
      state.ext.proc = procedure;
      if (!procedure || first && state.ext.kept || document.activeElement === $2("extmethod")) return;
      const list = $2("extmethod");
      if (list.value !== procedure && [...list.options].some((o) => o.value === procedure)) {
        list.value = procedure;
        syncExtMode();
      }
    }
    function syncExtMode() {
      const opt = $2("extmethod").selectedOptions[0];
      const fn = /функц|function/iu.test(opt && opt.dataset.kind || "");
      const kinds = $2("extmode");
      for (const o of kinds.options) if (o.value === "Перед" || o.value === "После") o.disabled = fn;
      if (fn && (kinds.value === "Перед" || kinds.value === "После")) kinds.value = "Вместо";
      let hint = MODE_HINT[kinds.value] || "";
      if (fn) hint += " Для функций &Перед и &После недоступны.";
      if (Shell.features().bsl_ls === false) hint += " BSL Language Server не настроен: будет только базовая проверка.";
      $2("exthint").textContent = hint;
    }
    function featuresArrived() {
      setAIMode(store2.get("ai-mode") === "ext" ? "ext" : "ask");
      syncExtMode();
    }
    async function runExtension() {
      const current = Viewer2.current();
      if (!current) {
        msg("Откройте модуль, который нужно доработать", "err");
        return;
      }
      const method = $2("extmethod").value;
      if (!method) {
        msg("Выберите метод", "err");
        return;
      }
      const task = typedPrompt("Опишите, что нужно изменить");
      if (!task) return;
      const model = chosenModel("ИИ недоступен");
      if (!model) return;
      const mode = $2("extmode").value;
      const moduleId = current.id;
      const asked = task + "\n\n" + modTitle(current.object_name, current.path) + ": &" + mode + '("' + method + '")';
      addMsg("user", asked);
      const m = addMsg("ai", "", modelLabel());
      m.querySelector(".who").textContent = "Доработка";
      setStage(m, "Отправляю задачу");
      const body = m.querySelector(".md");
      let text = "", result = null;
      const paint = painter(body, () => text, "");
      const note = await streamJob(m, "/api/extension_stream", {
        module_id: moduleId,
        method,
        mode,
        task,
        model,
        auto: $2("auto").checked
      }, paint, (ev) => {
        if (ev.type === "stage") {
          setStage(m, ev.text + "…");
        } else if (ev.type === "round") {
          text = "";
          paint.cancel();
          body.innerHTML = "";
          setStage(m, (Number(ev.n) > 1 ? "Попытка " + ev.n + ". " : "") + ev.text + "…");
        } else if (ev.type === "delta") {
          text += ev.text ?? "";
          paint.later();
        } else if (ev.type === "checks") {
          const checks = Array.isArray(ev.checks) ? ev.checks : [];
          const diags = ev.bsl && Array.isArray(ev.bsl.diagnostics) ? ev.bsl.diagnostics : [];
          const e = checks.filter((c) => c.level === "error").length + diags.filter((d) => d.severity === "Error").length;
          setStage(m, e > 0 ? "Проверка нашла ошибок: " + e : "Проверка пройдена");
        } else if (ev.type === "result") {
          result = ev;
        } else if (ev.type === "error") {
          throw new Error(ev.error);
        }
      }, () => result !== null);
      finish(m, () => {
        if (result) {
          setStage(m, result.status === "errors" ? "Автоисправление не помогло, нужна ручная правка" : "");
          renderExtResult(m, result, task);
        } else {
          setStage(m, "");
          body.innerHTML = text ? renderMarkdown(text) : "";
        }
        setNote(m, note);
      });
      state.log.push({ role: "user", text: asked }, {
        role: "ai",
        who: "Доработка",
        label: m.querySelector(".mlabel").textContent,
        text,
        note,
        stage: m.querySelector(".stage").textContent,
        ext: result ? { result, task } : null
      });
      saveChat();
    }
    const BADGES = {
      ok: "Проверки пройдены",
      warnings: "Готово, есть замечания",
      errors: "Есть ошибки: код не готов к вставке"
    };
    const CHECK_MARKS = { ok: "✓", warn: "!", error: "✗" };
    const MAX_DIAGNOSTICS = 25;
    function renderExtResult(m, result, task) {
      m.extResult = result;
      m.extTask = task;
      m.classList.add("result");
      const r = result || {};
      const head = "&" + (r.mode || "") + '("' + (r.method || "") + '"), ' + (r.object_name || "");
      const code = String(r.code ?? "");
      let html = `<div class="badge ${esc2(r.status)}">${esc2(BADGES[r.status] || r.status || "")}</div>`;
      html += code ? codeBox(head, code.replace(/\n$/, "").split("\n").map((l) => highlight(l.replace(/\r$/, ""))).join("\n")) : `<div class="cblock"><div class="cbhead"><span class="cblang">${esc2(head)}</span></div><div class="nocode">Модель не вернула код</div></div>`;
      const checks = Array.isArray(r.checks) ? r.checks : [];
      if (checks.length) {
        html += '<ul class="checks">' + checks.map((c) => `<li class="${esc2(c.level)}"><span class="ckmark">${esc2(CHECK_MARKS[c.level] || "•")}</span><span>${esc2(c.text)}</span></li>`).join("") + "</ul>";
      }
      const bsl = r.bsl || {};
      const diags = Array.isArray(bsl.diagnostics) ? bsl.diagnostics : [];
      html += '<div class="bslbox"><b>BSL Language Server:</b> ';
      if (bsl.status === "ok" && diags.length) {
        html += esc2(diags.length + " " + plural2(diags.length, "замечание", "замечания", "замечаний")) + '<ul class="diags">' + diags.slice(0, MAX_DIAGNOSTICS).map((d) => `<li class="${d.severity === "Error" ? "error" : ""}">${esc2("Строка " + d.line + ": " + d.message)} <small>${esc2(d.code)}</small></li>`).join("") + "</ul>";
      } else if (bsl.status === "ok") {
        html += "замечаний нет";
      } else {
        html += esc2(bsl.message || "не запускался");
      }
      html += "</div>";
      if (r.explanation) html += `<div class="explain">${renderMarkdown(r.explanation)}</div>`;
      html += '<div class="actions">' + (code ? '<button class="primary" data-act="save">Сохранить доработку</button>' : "") + '<button data-act="show">Показать исходный метод</button></div>';
      m.querySelector(".md").innerHTML = html;
    }
    async function extAction(button) {
      const m = button.closest(".msg");
      const r = m && m.extResult;
      if (!r) return;
      if (button.dataset.act === "show") {
        $2("findin").value = "";
        Viewer2.openModule(r.module_id, { line: r.method_line });
        return;
      }
      button.disabled = true;
      try {
        const reply = await api2("/api/extension_save", {
          body: { module_id: r.module_id, method: r.method, mode: r.mode, code: r.code, explanation: r.explanation, bsl: r.bsl, task: m.extTask }
        });
        button.textContent = "Сохранено";
        msg("Доработка сохранена: " + reply.path);
      } catch (e) {
        button.disabled = false;
        msg(e.message, "err");
      }
    }
    async function copyBlock(button) {
      const code = button.closest(".cblock").querySelector(".cbcode");
      const ok = await copyText2(code ? code.textContent : "");
      button.textContent = ok ? "Скопировано" : "Не удалось";
      setTimeout(() => {
        button.textContent = "Копировать";
      }, 1200);
    }
    const CHAT_CLICKS = [
      [".cbcopy", (el) => copyBlock(el)],
      ["button[data-act]", (el) => extAction(el)],
      ["a.src", (el, e) => {
        e.preventDefault();
        Viewer2.openModule(el.dataset.id);
      }],
      ["a.codelink", (el, e) => {
        e.preventDefault();
        Side2.openPath(el.dataset.path, el.dataset.line ? Number(el.dataset.line) : void 0);
      }]
    ];
    const PIN_CLICKS = [
      [".unpin", (el) => {
        state.pins.delete(Number(el.closest(".pin").dataset.id));
        renderPins();
        updatePinBtn();
      }],
      [".pin", (el) => Viewer2.openModule(Number(el.dataset.id))]
    ];
    function wireAI() {
      $2("model").addEventListener("change", () => store2.set("model", $2("model").value));
      $2("refresh").addEventListener("click", loadModels);
      $2("select").addEventListener("click", togglePin);
      $2("pins").addEventListener("click", (e) => dispatch2(PIN_CLICKS, e));
      $2("askbtn").addEventListener("click", askAI);
      $2("savebtn").addEventListener("click", saveDraft);
      $2("prompt").addEventListener("keydown", (e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          if (!state.controller) askAI();
        }
      });
      $2("chat").addEventListener("click", (e) => dispatch2(CHAT_CLICKS, e));
      $2("mode-ask").addEventListener("click", () => setAIMode("ask"));
      $2("mode-ext").addEventListener("click", () => setAIMode("ext"));
      $2("extmethod").addEventListener("change", syncExtMode);
      $2("extmode").addEventListener("change", syncExtMode);
      $2("newchat").addEventListener("click", newChat);
      $2("prompt").placeholder = ASK_PLACEHOLDER;
      updatePinBtn();
      restoreChat();
    }
    on2("module-shown", (rec) => {
      updatePin(rec);
      refreshExtTarget();
    });
    on2("cursor-moved", ({ procedure }) => cursorMoved(procedure));
    on2("features-changed", featuresArrived);
    return Object.freeze({
      loadModels,
      updatePin,
      refreshExtTarget,
      cursorMoved,
      featuresArrived,
      renderMarkdown,
      wireAI,
      view: () => structuredClone({
        mode: state.mode,
        pins: [...state.pins.keys()],
        busy: state.controller !== null,
        lastQuestion: state.lastQuestion,
        lastAnswer: state.lastAnswer,
        lastSources: state.lastSources
      })
    });
  })();
  provide({ AI: AI2 });

  // src/start.js
  (() => {
    const { $: $2, api: api2, msg, store: store2, showAI, showSide, setTab, indexLine } = Shell;
    const AI_ROOM = 1600;
    function aiShownAtStart() {
      if (window.innerWidth < 1100) return false;
      const chosen = store2.get("ai-hidden");
      return chosen === "0" || chosen !== "1" && window.innerWidth >= AI_ROOM;
    }
    function start() {
      Shell.wireShell();
      Side2.wireSide();
      Viewer2.wireViewer();
      Navigate2.wireNavigate();
      AI2.wireAI();
      for (const prop of ["--side-size", "--ai-size"]) {
        const v = store2.get(prop);
        if (v) $2("app").style.setProperty(prop, v);
      }
      showAI(aiShownAtStart(), false);
      if (window.innerWidth < 720) showSide(false);
      Viewer2.clearEditor();
      Promise.all([api2("/api/status"), api2("/api/categories")]).then(([status, cats]) => {
        $2("stats").textContent = indexLine(status);
        Shell.setCategories(cats);
        setTab("tree");
        return Shell.restorePlace();
      }, (e) => {
        msg(e.message, "err");
        $2("sidebar").innerHTML = '<div class="empty">Не удалось загрузить индекс. Проверьте путь ONEC_ANALYSIS и перезапустите студию.</div>';
      });
      api2("/api/branding").then((b) => {
        if (b && b.service_name) {
          $2("brandname").textContent = b.service_name;
          $2("pagename").textContent = b.service_name;
          document.title = b.service_name;
        }
      }, () => {
      });
      AI2.loadModels();
      api2("/api/features").then(Shell.setFeatures, () => {
      });
    }
    window.studio = Object.freeze({
      openPath: Side2.openPath,
      // (path as written, line?) -> Promise
      openHandler: Side2.openHandler,
      // ('ОбщийМодуль.Модуль.Процедура') -> Promise
      resolvePath: Side2.resolvePath,
      // (path) -> Promise of the /api/resolve reply
      openModule: Viewer2.openModule,
      // (id, {line, term}?) -> Promise of true when shown
      goLine: (n) => {
        Viewer2.goLine(n);
        Shell.navigated();
      },
      // (n), a jump of its own in the history
      findInModule: Viewer2.findInModule,
      // (term)
      closeTab: Viewer2.closeTab,
      // (id)
      closeAll: Viewer2.closeAll,
      // every tab closed, the module cache emptied
      current: () => Viewer2.view().current,
      // {id, path, object_name, category, symbols} or null
      curLine: Viewer2.curLine,
      // the current line, 0 for none
      setFeatures: Shell.setFeatures,
      // features as if /api/features had answered them
      goDefinition: Navigate2.goDefinition,
      // ({line, col}) -> Promise: F12 at that place of the open module
      showUsages: Side2.showUsages,
      // (module id, declaration line): the usages view
      back: Navigate2.back,
      // Alt+Left
      forward: Navigate2.forward,
      // Alt+Right
      state: Object.freeze({
        get shell() {
          return Shell.view();
        },
        get side() {
          return Side2.view();
        },
        get viewer() {
          return Viewer2.view();
        },
        get ai() {
          return AI2.view();
        },
        get navigate() {
          return Navigate2.view();
        }
      }),
      text: Object.freeze({
        plural: Shell.plural,
        markTerm: Side2.markTerm,
        highlight: Viewer2.highlight,
        renderMarkdown: AI2.renderMarkdown,
        fuzzyScore: Shell.fuzzyScore,
        addressOf: Shell.addressOf,
        placeOf: Shell.placeOf,
        keywords: Object.freeze([...Viewer2.KEYWORDS])
      })
    });
    start();
  })();
  return __toCommonJS(main_exports);
})();
return page;
})();
