// The folder listing: entries from the node's answer, sorting, filtering, and a list view
// that draws only the rows in sight, so that a folder of many thousands of entries opens and
// scrolls as quickly as a small one.
import { t, lang } from "./i18n.js";
import { unescapeU } from "./api.js";

const units = { Byte: 1, KB: 1e3, MB: 1e6, GB: 1e9 };

// The listing gives sizes as rounded text ("12MB"); this is the number it stands for.
export function sizeFromText(text) {
  const match = /^(\d+)(Byte|KB|MB|GB)$/.exec(text || "");
  return match ? Number(match[1]) * units[match[2]] : 0;
}

// "2024-05-01 10:00:00" in UTC, as the listing writes it.
function dateFromText(text) {
  if (!text)
    return 0;
  const time = Date.parse(text.replace(" ", "T") + "Z");
  return Number.isNaN(time) ? 0 : time;
}

export function entriesFrom(document) {
  const items = (document && document.items) || [];
  return items.map((item) => {
    const prop = item.prop || {};
    const isFolder = prop.contenttype === "httpd/unix-directory";
    const name = unescapeU(item.name);
    return {
      name,
      label: unescapeU(item.displayname) || name,
      href: item.href,
      isFolder,
      type: isFolder ? "" : prop.contenttype || "",
      sizeText: isFolder ? "" : (prop.size || "").replace(/^(\d+)(Byte|KB|MB|GB)$/, (whole, n, unit) => n + "\u00a0" + (unit === "Byte" ? "B" : unit)),
      size: isFolder ? -1 : sizeFromText(prop.size),
      time: dateFromText(prop.datetime),
    };
  });
}

const collator = new Intl.Collator(lang, { numeric: true, sensitivity: "base" });
const dateFormat = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" });

export function sortEntries(entries, key, ascending) {
  const direction = ascending ? 1 : -1;
  const byName = (a, b) => collator.compare(a.label, b.label);
  const compare = {
    name: byName,
    size: (a, b) => a.size - b.size || byName(a, b),
    date: (a, b) => a.time - b.time || byName(a, b),
  }[key] || byName;
  // Folders stay before files whichever way the list is turned.
  return entries.slice().sort((a, b) => (b.isFolder - a.isFolder) || direction * compare(a, b));
}

export function filterEntries(entries, filter) {
  const needle = filter.trim().toLocaleLowerCase();
  if (!needle)
    return entries;
  return entries.filter((entry) => entry.label.toLocaleLowerCase().includes(needle));
}

export function kindOf(entry) {
  if (entry.isFolder)
    return "folder";
  const type = entry.type;
  if (type.startsWith("image/"))
    return "image";
  if (type.startsWith("video/"))
    return "video";
  if (type.startsWith("audio/"))
    return "audio";
  if (type === "application/pdf")
    return "pdf";
  if (type.startsWith("text/") || /\.(txt|md|log|json|xml|csv|ini|conf|yaml|yml|js|mjs|css|c|cc|cpp|h|hpp|py|sh|rs|go|java)$/i.test(entry.name))
    return "text";
  return "file";
}

const kSvg = "http://www.w3.org/2000/svg";
function icon(kind) {
  const svg = document.createElementNS(kSvg, "svg");
  svg.setAttribute("class", "kind");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(kSvg, "use");
  use.setAttribute("href", "#i-" + kind);
  svg.append(use);
  return svg;
}

// The scrolling list. It keeps a pool of row elements and places them over the rows in
// sight; the list's height comes from a spacer as tall as all rows together.
export class ListView {
  constructor(container, space, handlers) {
    this.container = container;
    this.space = space;
    this.handlers = handlers;
    this.entries = [];
    this.selected = new Set();
    this.cursor = -1;
    this.rows = new Map();  // index -> element
    this.rowHeight = 44;
    this.frame = 0;
    container.addEventListener("scroll", () => this.schedule(), { passive: true });
    new ResizeObserver(() => { this.measure(); this.schedule(); }).observe(container);
    container.addEventListener("click", (event) => this.onClick(event));
    container.addEventListener("dblclick", (event) => {
      const index = this.indexOf(event.target);
      if (index >= 0 && !event.target.closest("a,input"))
        this.handlers.open(this.entries[index]);
    });
  }

  measure() {
    const value = parseFloat(getComputedStyle(this.container).getPropertyValue("--row"));
    if (value > 0 && value !== this.rowHeight) {
      this.rowHeight = value;
      this.clearRows();
      this.space.style.height = this.entries.length * this.rowHeight + "px";
    }
  }

  setEntries(entries, keepSelection = false) {
    this.entries = entries;
    if (!keepSelection)
      this.selected.clear();
    else
      this.selected = new Set([...this.selected].filter((name) => entries.some((entry) => entry.name === name)));
    this.cursor = Math.min(this.cursor, entries.length - 1);
    if (this.cursor < 0 && entries.length)
      this.cursor = 0;
    this.space.style.height = entries.length * this.rowHeight + "px";
    this.clearRows();
    this.render();
  }

  clearRows() {
    for (const row of this.rows.values())
      row.remove();
    this.rows.clear();
  }

  schedule() {
    if (!this.frame)
      this.frame = requestAnimationFrame(() => { this.frame = 0; this.render(); });
  }

  render() {
    const top = this.container.scrollTop;
    const height = this.container.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - 8);
    const last = Math.min(this.entries.length - 1, Math.ceil((top + height) / this.rowHeight) + 8);
    for (const [index, row] of this.rows) {
      if (index < first || index > last) {
        row.remove();
        this.rows.delete(index);
      }
    }
    const fragment = document.createDocumentFragment();
    for (let index = first; index <= last; ++index) {
      let row = this.rows.get(index);
      if (!row) {
        row = this.makeRow(index);
        this.rows.set(index, row);
        fragment.append(row);
      }
      this.paint(row, index);
    }
    this.space.append(fragment);
    const current = this.rows.get(this.cursor);
    if (current)
      this.container.setAttribute("aria-activedescendant", current.id);
    else
      this.container.removeAttribute("aria-activedescendant");
  }

  makeRow(index) {
    const entry = this.entries[index];
    const row = document.createElement("div");
    row.className = "row";
    row.setAttribute("role", "option");
    row.id = "row-" + index;
    row.dataset.index = index;
    row.style.transform = `translateY(${index * this.rowHeight}px)`;
    const check = document.createElement("input");
    check.type = "checkbox";
    check.tabIndex = -1;
    check.setAttribute("aria-label", entry.label);
    const name = document.createElement("a");
    name.className = "name";
    name.tabIndex = -1;
    name.textContent = entry.label;
    name.href = this.handlers.linkOf(entry);
    name.title = entry.isFolder ? entry.label : entry.label + " \u2013 " + (entry.type || t("type"));
    const size = document.createElement("span");
    size.className = "size";
    size.textContent = entry.sizeText;
    const date = document.createElement("span");
    date.className = "date";
    date.textContent = entry.time ? dateFormat.format(entry.time) : "";
    row.append(check, icon(kindOf(entry)), name, size, date);
    return row;
  }

  paint(row, index) {
    const entry = this.entries[index];
    const selected = this.selected.has(entry.name);
    row.classList.toggle("selected", selected);
    row.classList.toggle("cursor", index === this.cursor);
    row.setAttribute("aria-selected", String(selected));
    row.firstChild.checked = selected;
  }

  repaint() {
    for (const [index, row] of this.rows)
      this.paint(row, index);
    const current = this.rows.get(this.cursor);
    if (current)
      this.container.setAttribute("aria-activedescendant", current.id);
    this.handlers.selectionChanged();
  }

  indexOf(target) {
    const row = target.closest && target.closest(".row");
    return row ? Number(row.dataset.index) : -1;
  }

  onClick(event) {
    const index = this.indexOf(event.target);
    if (index < 0)
      return;
    const entry = this.entries[index];
    if (event.target.closest("a")) {
      if (event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0)
        return;  // the browser opens the link in a new tab or window as asked
      event.preventDefault();
      this.cursor = index;
      this.handlers.open(entry);
      return;
    }
    if (event.shiftKey && this.cursor >= 0) {
      const [from, to] = index < this.cursor ? [index, this.cursor] : [this.cursor, index];
      for (let i = from; i <= to; ++i)
        this.selected.add(this.entries[i].name);
    } else if (event.target.type === "checkbox" || event.ctrlKey || event.metaKey) {
      this.toggle(entry);
    } else {
      const only = this.selected.size === 1 && this.selected.has(entry.name);
      this.selected.clear();
      if (!only)
        this.selected.add(entry.name);
    }
    this.cursor = index;
    this.container.focus({ preventScroll: true });
    this.repaint();
  }

  toggle(entry) {
    if (this.selected.has(entry.name))
      this.selected.delete(entry.name);
    else
      this.selected.add(entry.name);
  }

  moveCursor(index, extend) {
    if (!this.entries.length)
      return;
    const next = Math.max(0, Math.min(this.entries.length - 1, index));
    if (extend) {
      if (this.entries[this.cursor])
        this.selected.add(this.entries[this.cursor].name);
      this.selected.add(this.entries[next].name);
    }
    this.cursor = next;
    const top = next * this.rowHeight;
    const view = this.container;
    if (top < view.scrollTop)
      view.scrollTop = top;
    else if (top + this.rowHeight > view.scrollTop + view.clientHeight)
      view.scrollTop = top + this.rowHeight - view.clientHeight;
    this.render();
    this.repaint();
  }

  // Keys of the list: arrows, Home/End, Page Up/Down move; Space selects; Enter opens;
  // Ctrl+A selects all. The rest belongs to the caller.
  onKey(event) {
    const page = Math.max(1, Math.floor(this.container.clientHeight / this.rowHeight) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves) {
      this.moveCursor(this.cursor + moves[event.key], event.shiftKey);
    } else if (event.key === "Home") {
      this.moveCursor(0, event.shiftKey);
    } else if (event.key === "End") {
      this.moveCursor(this.entries.length - 1, event.shiftKey);
    } else if (event.key === " " && this.cursor >= 0) {
      this.toggle(this.entries[this.cursor]);
      this.repaint();
    } else if (event.key === "Escape" && this.selected.size) {
      this.selected.clear();
      this.repaint();
    } else if (event.key === "Enter" && this.cursor >= 0) {
      this.handlers.open(this.entries[this.cursor]);
    } else if (event.key.toLowerCase() === "a" && (event.ctrlKey || event.metaKey)) {
      const all = this.selected.size === this.entries.length;
      this.selected = all ? new Set() : new Set(this.entries.map((entry) => entry.name));
      this.repaint();
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  }

  selectedEntries() {
    return this.entries.filter((entry) => this.selected.has(entry.name));
  }

  // The selection, or the entry under the cursor when nothing is selected.
  targets() {
    const chosen = this.selectedEntries();
    if (chosen.length || this.cursor < 0 || !this.entries[this.cursor])
      return chosen;
    return [this.entries[this.cursor]];
  }

  focusName(name) {
    const index = this.entries.findIndex((entry) => entry.name === name);
    if (index >= 0)
      this.moveCursor(index, false);
  }
}

export function describeCount(n) {
  return t("items", { n });
}
