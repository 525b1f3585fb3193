// The file manager page. One page serves every folder: the server tells which one in
// g_path, and from then on the page moves between folders itself, keeping the address bar
// in step so that back, forward and reload behave as in any web site.
import { t, translatePage } from "./i18n.js";
import * as api from "./api.js";
import { ask, confirmAction, toast } from "./dialog.js";
import { ListView, entriesFrom, sortEntries, filterEntries, kindOf } from "./listing.js";

const $ = (id) => document.getElementById(id);
const kSharePrefix = "/@vn.ticket.get/";

const state = {
  path: "/",          // the folder shown, without the node segment, ending in "/"
  share: null,        // a share link's root ("/@vn.ticket.get/<code>/") for a visitor
  all: [],            // the folder's entries as listed
  sort: { key: "name", ascending: true },
  filter: "",
  loadToken: 0,
};

let list;
let uploads = null;

export function start() {
  translatePage();
  const path = typeof g_path !== "undefined" ? g_path : "/";
  if (path.startsWith(kSharePrefix)) {
    const code = path.slice(kSharePrefix.length).split("/")[0];
    state.share = kSharePrefix + code + "/";
    document.body.classList.add("visitor");
  }
  api.onUnauthorized(() => { if (!state.share) signIn(); });
  if (typeof g_signin !== "undefined" && g_signin === "1") {
    signIn();
    return;
  }
  $("app").hidden = false;
  setUp();
  show(path, { replace: true });
}

async function signIn() {
  if (!$("signin-root").hidden)
    return;
  $("app").hidden = true;
  $("viewer").hidden = true;
  const root = $("signin-root");
  root.hidden = false;
  try {
    const module = await import(api.nodeBase + "/.auth/signin.js");
    module.mountSignIn(root);
  } catch (error) {
    root.textContent = t("failed", { reason: error.message });
  }
}

function setUp() {
  list = new ListView($("list"), $("list-space"), {
    open: (entry) => openEntry(entry),
    linkOf: (entry) => linkOf(entry),
    selectionChanged: () => updateTools(),
  });
  list.measure();

  $("list").addEventListener("keydown", onListKey);
  document.addEventListener("keydown", onPageKey);
  window.addEventListener("popstate", () => show(pathOfLocation(), { history: false }));

  $("filter").addEventListener("input", () => { state.filter = $("filter").value; redraw(true); });
  $("filter").addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" || event.key === "Enter") {
      event.preventDefault();
      $("list").focus();
    } else if (event.key === "Escape") {
      $("filter").value = "";
      state.filter = "";
      redraw(true);
    }
  });
  for (const button of document.querySelectorAll(".head [data-sort]"))
    button.addEventListener("click", () => {
      const key = button.dataset.sort;
      state.sort = { key, ascending: state.sort.key === key ? !state.sort.ascending : true };
      redraw(true);
    });

  $("home").href = api.nodeBase + (state.share || "/");
  $("home").addEventListener("click", (event) => { event.preventDefault(); go(state.share || "/"); });
  $("download").addEventListener("click", () => downloadSelected());
  if (state.share)
    return;  // a visitor browses, views and downloads; nothing else

  $("menu-button").addEventListener("click", () => toggleMenu());
  for (const button of $("menu").querySelectorAll("[data-view]"))
    button.addEventListener("click", () => { toggleMenu(false); switchView(button.dataset.view); });
  $("sign-out").addEventListener("click", async () => {
    const module = await import(api.nodeBase + "/.auth/signin.js");
    await module.signOut();
  });
  $("new-folder").addEventListener("click", () => newFolder());
  $("rename").addEventListener("click", () => renameSelected());
  $("move").addEventListener("click", () => moveSelected());
  $("delete").addEventListener("click", () => deleteSelected());
  $("share").addEventListener("click", async () => {
    const [entry] = list.targets();
    if (entry)
      (await import("./shares.js")).createShare(entry, pathWithNode(entry));
  });
  $("upload-button").addEventListener("click", () => $("upload-input").click());
  $("upload-input").addEventListener("change", async () => {
    const files = [...$("upload-input").files];
    $("upload-input").value = "";
    (await uploader()).add(files, state.path);
  });
  setUpDrop();
  if (typeof g_usegds !== "undefined" && g_usegds === "1") {
    $("search-form").hidden = false;
    $("search-form").addEventListener("submit", (event) => {
      event.preventDefault();
      const query = $("search").value.trim();
      if (query)
        search(query);
    });
  }
}

async function uploader() {
  if (!uploads)
    uploads = new (await import("./upload.js")).Uploads({
      finished: (folder) => { if (folder === state.path) load(state.path, { keep: true }); },
    });
  return uploads;
}

function setUpDrop() {
  const view = $("files-view");
  let depth = 0;
  const hasFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes("Files");
  view.addEventListener("dragenter", (event) => {
    if (!hasFiles(event) || !canWrite())
      return;
    ++depth;
    $("drop").hidden = false;
  });
  view.addEventListener("dragleave", () => { if (--depth <= 0) { depth = 0; $("drop").hidden = true; } });
  view.addEventListener("dragover", (event) => { if (hasFiles(event) && canWrite()) event.preventDefault(); });
  view.addEventListener("drop", async (event) => {
    depth = 0;
    $("drop").hidden = true;
    if (!hasFiles(event) || !canWrite())
      return;
    event.preventDefault();
    (await uploader()).add([...event.dataTransfer.files], state.path);
  });
}

// Files can be written in a mapped folder, not in the list of mappings itself.
function canWrite() {
  return !state.share && state.path !== "/";
}

function toggleMenu(open) {
  const menu = $("menu");
  const show = open ?? menu.hidden;
  menu.hidden = !show;
  $("menu-button").setAttribute("aria-expanded", String(show));
  if (show)
    menu.querySelector("button").focus();
}

async function switchView(view) {
  for (const name of ["files", "search", "shares", "settings"])
    $(name + "-view").hidden = name !== view;
  if (view === "shares")
    (await import("./shares.js")).showShares($("share-rows"));
  else if (view === "settings")
    (await import("./settings.js")).showSettings();
  else if (view === "files")
    $("list").focus();
}

// The folder the address bar names, without the node segment.
function pathOfLocation() {
  const rest = location.pathname.slice(api.nodeBase.length) || "/";
  try {
    return rest.split("/").map(decodeURIComponent).join("/");
  } catch {
    return rest;
  }
}

// The node-relative URL path of an entry, as a link to it.
function linkOf(entry) {
  return api.nodeBase + entry.href + (entry.isFolder && !entry.href.endsWith("/") ? "/" : "");
}

// The path with the node segment, as tickets and Destination headers name files.
function pathWithNode(entry) {
  return "/" + api.node + state.path + entry.name + (entry.isFolder ? "/" : "");
}

function go(path) {
  if ($("files-view").hidden)
    switchView("files");
  return show(path, {});
}

// Shows the folder at path; history decides whether the address bar gets a new entry.
async function show(path, { replace = false, history = true } = {}) {
  if (!path.endsWith("/"))
    path += "/";
  if (state.share && !path.startsWith(state.share))
    path = state.share;
  const url = api.nodeBase + api.encodePath(path);
  if (history && location.pathname !== url)
    (replace ? window.history.replaceState : window.history.pushState).call(window.history, { path }, "", url);
  state.path = path;
  $("filter").value = state.filter = "";
  renderCrumbs();
  await load(path, {});
}

async function load(path, { keep = false }) {
  const token = ++state.loadToken;
  $("empty").hidden = true;
  if (!keep) {
    list.setEntries([]);
    $("empty").textContent = t("loading");
    $("empty").hidden = false;
  }
  performance.mark("listing-asked");
  let document;
  try {
    document = state.share
      ? await api.callUrl(api.nodeBase + api.encodePath(path))
      : await api.call("vn.file.getList", { path: "/" + api.node + path });
  } catch (error) {
    if (token !== state.loadToken)
      return;
    if (error.status === 401 && state.share) {
      $("empty").textContent = t("sharePassword");
      $("empty").hidden = false;
      await askSharePassword();
      return;
    }
    $("empty").textContent = t("failed", { reason: error.message });
    $("empty").hidden = false;
    return;
  }
  if (token !== state.loadToken)
    return;
  performance.mark("listing-answered");
  state.all = entriesFrom(document);
  redraw(keep);
  // The rows are on screen once the frame after this one starts.
  requestAnimationFrame(() => {
    performance.measure("listing-drawn", "listing-answered");
    performance.measure("listing-total", "listing-asked");
  });
  if (!keep)
    $("list").focus({ preventScroll: true });
}

function redraw(keepSelection) {
  const entries = sortEntries(filterEntries(state.all, state.filter), state.sort.key, state.sort.ascending);
  list.setEntries(entries, keepSelection);
  const empty = $("empty");
  empty.hidden = entries.length > 0;
  empty.textContent = state.all.length ? t("noMatch") : t("empty");
  for (const button of document.querySelectorAll(".head [data-sort]")) {
    const active = button.dataset.sort === state.sort.key;
    button.classList.toggle("sorted", active);
    button.dataset.dir = active ? (state.sort.ascending ? "up" : "down") : "";
    button.setAttribute("aria-label", t("sortBy", { col: t(button.dataset.sort) }));
  }
  updateTools();
}

function renderCrumbs() {
  const crumbs = $("crumbs");
  crumbs.replaceChildren();
  const root = state.share || "/";
  const parts = state.path.slice(root.length).split("/").filter(Boolean);
  const add = (label, path, current) => {
    const link = document.createElement("a");
    link.textContent = label;
    link.href = api.nodeBase + api.encodePath(path);
    if (current)
      link.setAttribute("aria-current", "page");
    link.addEventListener("click", (event) => { event.preventDefault(); go(path); });
    crumbs.append(link);
  };
  add(state.share ? t("sharedWithYou") : t("top"), root, parts.length === 0);
  let path = root;
  parts.forEach((part, index) => {
    path += part + "/";
    add(part, path, index === parts.length - 1);
  });
  document.title = (parts.at(-1) || (state.share ? t("sharedWithYou") : api.node)) + " \u2013 VelmoraDesk";
}

function updateTools() {
  const picked = list.selected.size;
  $("count").textContent = picked ? t("selected", { n: picked }) : t("items", { n: list.entries.length });
  const chosen = list.targets();
  const files = chosen.filter((entry) => !entry.isFolder);
  const writable = canWrite();
  for (const button of document.querySelectorAll(".actions [data-needs]")) {
    const needs = button.dataset.needs;
    let enabled = needs === "files" ? files.length > 0 : needs === "one" ? chosen.length === 1 : chosen.length > 0;
    if (button.id !== "download" && button.id !== "share")
      enabled = enabled && writable;
    button.disabled = !enabled;
  }
  $("upload-button").disabled = !writable;
  $("new-folder").disabled = !writable;
  $("share").disabled = $("share").disabled || state.path === "/";
}

async function openEntry(entry) {
  if (entry.isFolder) {
    go(state.path + entry.name + "/");
    return;
  }
  const kind = kindOf(entry);
  if (kind === "file") {
    download([entry]);
    return;
  }
  const viewer = await import("./viewer.js");
  viewer.open(list.entries, entry, (item) => linkOf(item), (item) => list.focusName(item.name));
}

function download(entries) {
  // One link per file; the browser starts each as its own download.
  entries.forEach((entry, index) => {
    setTimeout(() => {
      const link = document.createElement("a");
      link.href = linkOf(entry) + "?disposition=download";
      link.download = entry.name;
      document.body.append(link);
      link.click();
      link.remove();
    }, index * 300);
  });
}

function downloadSelected() {
  download(list.targets().filter((entry) => !entry.isFolder));
}

const badName = (name) => !name || name === "." || name === ".." || /[\\/\u0000-\u001f]/.test(name);

async function newFolder() {
  if (!canWrite())
    return;
  const values = await ask({
    title: t("newFolder"),
    fields: [{ name: "name", label: t("folderName"), required: true }],
    validate: ({ name }) => badName(name.trim()) ? t("badName") : state.all.some((entry) => entry.name === name.trim()) ? t("exists") : "",
    submit: ({ name }) => api.dav("MKCOL", api.nodeBase + api.encodePath(state.path + name.trim() + "/")),
  });
  if (!values)
    return;
  toast(t("created"));
  await load(state.path, { keep: true });
  list.focusName(values.name.trim());
}

async function moveTo(entry, folder, name) {
  const source = api.nodeBase + api.encodePath(state.path + entry.name) + (entry.isFolder ? "/" : "");
  const target = api.nodeBase + api.encodePath(folder + name) + (entry.isFolder ? "/" : "");
  await api.dav("MOVE", source, { Destination: api.absolute(target), Overwrite: "F" });
}

async function renameSelected() {
  const [entry] = list.targets();
  if (!entry || !canWrite())
    return;
  const values = await ask({
    title: t("rename"),
    fields: [{ name: "name", label: t("newName"), value: entry.name, required: true }],
    validate: ({ name }) => badName(name.trim()) ? t("badName") : "",
    submit: ({ name }) => name.trim() === entry.name ? null : moveTo(entry, state.path, name.trim()),
  });
  if (!values)
    return;
  toast(t("renamed"));
  await load(state.path, { keep: true });
  list.focusName(values.name.trim());
}

async function moveSelected() {
  const chosen = list.targets();
  if (!chosen.length || !canWrite())
    return;
  const values = await ask({
    title: t("move"),
    fields: [{ name: "folder", label: t("moveTo"), value: state.path, required: true }],
    validate: ({ folder }) => folder.startsWith("/") && !/(^|\/)\.\.?(\/|$)/.test(folder) ? "" : t("badName"),
    submit: async ({ folder }) => {
      const into = folder.endsWith("/") ? folder : folder + "/";
      for (const entry of chosen)
        await moveTo(entry, into, entry.name);
    },
  });
  if (!values)
    return;
  toast(t("moved"));
  await load(state.path, { keep: true });
}

async function deleteSelected() {
  const chosen = list.targets();
  if (!chosen.length || !canWrite())
    return;
  const message = chosen.length === 1 ? t("deleteOne", { name: chosen[0].label }) : t("confirmDelete", { n: chosen.length });
  if (!(await confirmAction(t("delete"), message, t("delete"))))
    return;
  const files = chosen.filter((entry) => !entry.isFolder);
  const folders = chosen.filter((entry) => entry.isFolder);
  try {
    if (files.length) {
      // Files go in one form post, which names them relative to the folder.
      const body = files.map((entry) => "eid=" + encodeURIComponent(entry.name)).join("&");
      await api.dav("POST", api.nodeBase + api.encodePath(state.path),
                    { "Content-Type": "application/x-www-form-urlencoded" }, body);
    }
    for (const entry of folders)
      await api.dav("DELETE", api.nodeBase + api.encodePath(state.path + entry.name + "/"));
    toast(t("deleted"));
  } catch (error) {
    toast(t("failed", { reason: error.message }), true);
  }
  await load(state.path, { keep: false });
}

async function search(query) {
  switchView("search");
  const module = await import("./search.js");
  let session = "";
  try {
    session = (await import(api.nodeBase + "/.auth/signin.js")).currentSessionId();
  } catch {
    // Without the sign-in session the node makes one for the search and tells it.
  }
  // A folder hit is named by its local path; the file manager shows it from there.
  const openFolder = (href) => go(href.split("/").map((part) => { try { return decodeURIComponent(part); } catch { return part; } }).join("/"));
  await module.search(query, { openFolder, session });
}

// Asks a visitor for the link's password and opens the link again with it, which shows the
// folder, or hands over the file of a link to a single file.
async function askSharePassword() {
  const code = state.share.slice(kSharePrefix.length, -1);
  const given = await ask({
    title: t("sharedWithYou"),
    message: t("sharePassword"),
    fields: [{ name: "password", label: t("passwordCol"), type: "password", required: true }],
    submit: async ({ password }) => {
      // The password travels as a cookie limited to this link, so that the pictures,
      // videos and downloads the page opens carry it as well as its own requests.
      document.cookie = "ticketpass=" + encodeURIComponent(password) + "; path=" + api.nodeBase + kSharePrefix + code
        + "; SameSite=Strict" + (location.protocol === "https:" ? "; Secure" : "");
      // One byte is enough to learn whether the password opens a link to a large file.
      const response = await api.request(api.nodeBase + state.share, { quiet401: true, headers: { Range: "bytes=0-0" } });
      if (response.status === 401)
        throw new Error(t("wrongPassword"));
      if (response.status === 429)
        throw new Error(t("tooMany"));
    },
  });
  if (given)
    location.reload();
}

function onListKey(event) {
  if (list.onKey(event))
    return;
  if (event.key === "Backspace" || (event.altKey && event.key === "ArrowUp")) {
    const root = state.share || "/";
    if (state.path !== root) {
      event.preventDefault();
      const left = state.path.slice(0, -1);
      const name = left.slice(left.lastIndexOf("/") + 1);
      go(left.slice(0, left.lastIndexOf("/") + 1)).then(() => list.focusName(name));
    }
  } else if (event.key === "Delete") {
    event.preventDefault();
    deleteSelected();
  } else if (event.key === "F2") {
    event.preventDefault();
    renameSelected();
  }
}

function onPageKey(event) {
  const typing = event.target.closest("input, textarea, dialog, [contenteditable]");
  if (event.key === "Escape" && !$("menu").hidden) {
    toggleMenu(false);
    $("menu-button").focus();
  } else if (!typing && event.key === "/" && $("viewer").hidden) {
    event.preventDefault();
    $("filter").focus();
  }
}
