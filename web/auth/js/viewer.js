// Shows a file in the page: pictures (with the folder's other pictures one key away),
// audio and video (the browser seeks with byte ranges), PDF and text.
import { t } from "./i18n.js";
import * as api from "./api.js";
import { kindOf } from "./listing.js";

const kTextLimit = 2 * 1024 * 1024;
const $ = (id) => document.getElementById(id);

let current = null;  // { entries, index, linkOf, leave, returnFocus }
let wired = false;

export function open(entries, entry, linkOf, leave) {
  const viewable = entries.filter((item) => !item.isFolder && kindOf(item) !== "file");
  current = { entries: viewable, index: viewable.indexOf(entry), linkOf, leave, returnFocus: document.activeElement };
  if (!wired)
    wire();
  $("viewer").hidden = false;
  showCurrent();
  $("viewer-close").focus();
}

function wire() {
  wired = true;
  $("viewer-close").addEventListener("click", close);
  $("viewer-prev").addEventListener("click", () => step(-1));
  $("viewer-next").addEventListener("click", () => step(1));
  $("viewer").addEventListener("keydown", (event) => {
    if (event.target.closest("video, audio") && (event.key === "ArrowLeft" || event.key === "ArrowRight"))
      return;  // the player seeks with these
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "ArrowRight" || event.key === "PageDown") {
      event.preventDefault();
      step(1);
    } else if (event.key === "ArrowLeft" || event.key === "PageUp") {
      event.preventDefault();
      step(-1);
    } else if (event.key === "Tab") {
      // Focus stays inside the viewer while it is open.
      const stops = [...$("viewer").querySelectorAll("a[href], button:not([hidden]), video, audio, iframe, pre")];
      const at = stops.indexOf(document.activeElement);
      const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
      event.preventDefault();
      stops[next].focus();
    }
  });
  let touchX = null;
  $("viewer-body").addEventListener("touchstart", (event) => { touchX = event.touches[0].clientX; }, { passive: true });
  $("viewer-body").addEventListener("touchend", (event) => {
    if (touchX === null)
      return;
    const moved = event.changedTouches[0].clientX - touchX;
    touchX = null;
    if (Math.abs(moved) > 60 && kindOf(current.entries[current.index]) === "image")
      step(moved < 0 ? 1 : -1);
  });
}

// Next and previous walk through the pictures only, the way a photo album does.
function step(direction) {
  const { entries } = current;
  const images = entries.filter((item) => kindOf(item) === "image");
  const at = images.indexOf(entries[current.index]);
  if (at < 0 || images.length < 2)
    return;
  const next = images[(at + direction + images.length) % images.length];
  current.index = entries.indexOf(next);
  showCurrent();
}

function close() {
  $("viewer").hidden = true;
  $("viewer-body").replaceChildren();  // stops playback
  const entry = current.entries[current.index];
  current.leave(entry);
  $("list").focus();
}

async function showCurrent() {
  const entry = current.entries[current.index];
  const url = current.linkOf(entry);
  const kind = kindOf(entry);
  const body = $("viewer-body");
  $("viewer-title").textContent = entry.label;
  $("viewer-download").href = url + "?disposition=download";
  $("viewer-download").download = entry.name;
  const images = current.entries.filter((item) => kindOf(item) === "image").length;
  $("viewer-prev").hidden = $("viewer-next").hidden = !(kind === "image" && images > 1);
  body.replaceChildren();
  body.dataset.kind = kind;
  let element;
  if (kind === "image") {
    element = document.createElement("img");
    element.alt = entry.label;
    element.src = url;
  } else if (kind === "video" || kind === "audio") {
    element = document.createElement(kind);
    element.controls = true;
    element.preload = "metadata";
    element.src = url;
  } else if (kind === "pdf") {
    element = document.createElement("iframe");
    element.title = entry.label;
    element.src = url;
  } else {
    element = document.createElement("pre");
    element.tabIndex = 0;
    element.textContent = t("loading");
    body.append(element);
    if (entry.size > kTextLimit) {
      element.textContent = t("textTooLarge");
      return;
    }
    try {
      const response = await api.request(url);
      if (!response.ok)
        throw new api.ApiError(response.status, api.reasonFor(response.status));
      if (current.entries[current.index] === entry)
        element.textContent = await response.text();
    } catch (error) {
      element.textContent = t("failed", { reason: error.message });
    }
    return;
  }
  body.append(element);
  if (kind !== "image")
    element.focus?.();
  // Fetch the neighbouring pictures ahead so that stepping through an album feels instant.
  if (kind === "image")
    for (const direction of [1, -1]) {
      const next = current.entries[(current.index + direction + current.entries.length) % current.entries.length];
      if (next && kindOf(next) === "image")
        new Image().src = current.linkOf(next);
    }
}
