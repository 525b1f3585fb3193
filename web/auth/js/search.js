// Desktop search of the node's files and mail, shown a page at a time. The node keeps the
// last result with the web session, so turning pages asks the engine nothing new and a
// message is read from that same result; every request therefore carries the session.
import { t, lang } from "./i18n.js";
import * as api from "./api.js";
import { kindOf } from "./listing.js";

const $ = (id) => document.getElementById(id);
const dateFormat = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" });

const state = {
  query: "",
  type: "files",      // "files" or "mail"
  page: 1,
  entries: [],        // the file hits of the page shown, as the viewer takes them
  session: "",
  token: 0,
  openFolder: null,
};

let wired = false;

function wire() {
  wired = true;
  for (const button of document.querySelectorAll("#search-view [data-type]"))
    button.addEventListener("click", () => {
      if (button.dataset.type !== state.type) {
        state.type = button.dataset.type;
        run(0);
      }
    });
  $("search-prev").addEventListener("click", () => run(state.page - 1));
  $("search-next").addEventListener("click", () => run(state.page + 1));
  $("mail-close").addEventListener("click", closeMail);
  $("mail-pane").addEventListener("keydown", (event) => { if (event.key === "Escape") closeMail(); });
}

// Starts a new search; openFolder(path) shows a folder hit in the file manager.
export async function search(query, { openFolder, session }) {
  if (!wired)
    wire();
  state.query = query;
  state.openFolder = openFolder;
  if (session && !state.session)
    state.session = session;
  await run(0);
}

function call(action, params) {
  const query = new URLSearchParams({ action, rformat: "JSON", ...params });
  const session = state.session ? ";sessid=" + encodeURIComponent(state.session) : "";
  return api.callUrl(api.nodeBase + "/do" + session + "?" + query.toString());
}

function reasonOf(error) {
  if (error.status === 101)
    return t("searchMissing");
  if (error.status === 102)
    return t("searchFailed");
  if (error.status === 100)
    return t("noMoreResults");
  return t("failed", { reason: error.message });
}

// Page 0 asks the engine again; any other page comes from the kept result.
async function run(page) {
  const token = ++state.token;
  closeMail();
  for (const button of document.querySelectorAll("#search-view [data-type]"))
    button.setAttribute("aria-pressed", String(button.dataset.type === state.type));
  $("search-title").textContent = t("searchResults", { q: state.query });
  $("search-status").textContent = t("loading");
  $("search-prev").disabled = $("search-next").disabled = true;
  let answer;
  try {
    answer = await call("vn.search.query", { q: state.query, type: state.type === "mail" ? "email" : "", page: String(page) });
  } catch (error) {
    if (token !== state.token)
      return;
    $("search-results").replaceChildren();
    $("search-status").textContent = reasonOf(error);
    return;
  }
  if (token !== state.token)
    return;
  const info = answer.info || {};
  const items = answer.items || [];
  const total = Number(info.allitems) || 0;
  const perPage = Number(info.maxitemnum) || items.length || 1;
  state.page = Number(info.page) || 1;
  const first = (state.page - 1) * perPage;
  // A new session comes with each mail item; it holds the result the messages are read from.
  const session = items.find((item) => item.sessid)?.sessid;
  if (session)
    state.session = session;
  $("search-status").textContent = total
    ? t("range", { from: first + 1, to: Math.min(first + perPage, total), n: total })
    : t("noResults");
  $("search-prev").disabled = state.page <= 1;
  $("search-next").disabled = first + perPage >= total;
  state.entries = [];
  $("search-results").replaceChildren(...items.map((item) => state.type === "mail" ? mailRow(item) : fileRow(item)));
}

function row(title, snippet, details, open) {
  const li = document.createElement("li");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "hit";
  button.textContent = title;
  button.addEventListener("click", open);
  const meta = document.createElement("span");
  meta.className = "meta";
  meta.textContent = details;
  li.append(button, meta);
  if (snippet) {
    const text = document.createElement("p");
    text.className = "snippet";
    text.textContent = snippet;
    li.append(text);
  }
  return li;
}

// The engine writes its snippets for a page of markup, with "<", ">", "&" and quotes as
// entities; they are shown as text, so the entities are turned back into characters.
const entities = { lt: "<", gt: ">", amp: "&", quot: "\"", apos: "'", "#39": "'" };
function snippetText(text) {
  return (api.unescapeU(text) || "").replace(/&(lt|gt|amp|quot|apos|#39);/g, (whole, name) => entities[name]);
}

function when(text) {
  const time = Date.parse(text);
  return Number.isNaN(time) ? text || "" : dateFormat.format(time);
}

function fileRow(item) {
  const name = api.unescapeU(item.name);
  const entry = {
    name, label: name, href: item.href, isFolder: item.contenttype === "httpd/unix-directory",
    type: item.contenttype || "", size: 0, time: Date.parse(item.timestamp) || 0,
  };
  state.entries.push(entry);
  return row(name, snippetText(item.snippet), [api.unescapeU(item.path), when(item.timestamp)].filter(Boolean).join(" \u00b7 "),
             () => openFile(entry));
}

async function openFile(entry) {
  const link = api.nodeBase + entry.href;
  if (entry.isFolder) {
    state.openFolder(entry.href);
    return;
  }
  if (kindOf(entry) === "file") {
    const anchor = document.createElement("a");
    anchor.href = link + "?disposition=download";
    anchor.download = entry.name;
    document.body.append(anchor);
    anchor.click();
    anchor.remove();
    return;
  }
  const viewer = await import("./viewer.js");
  const button = document.activeElement;
  viewer.open(state.entries, entry, (item) => api.nodeBase + item.href, () => button?.focus?.());
}

function mailRow(item) {
  const subject = api.unescapeU(item.sub) || t("noSubject");
  return row(subject, snippetText(item.snippet), [api.unescapeU(item.from), when(item.received)].filter(Boolean).join(" \u00b7 "),
             () => openMail(item.msgid));
}

// The message shows as plain text in a pane of its own: mail is never put into the page as
// markup, so nothing a sender wrote can run here or fetch anything.
async function openMail(msgid) {
  const pane = $("mail-pane");
  const facts = $("mail-facts");
  const body = $("mail-body");
  pane.hidden = false;
  facts.replaceChildren();
  body.textContent = t("loading");
  try {
    const { item = {} } = await call("vn.mail.get", { msgid });
    const fields = [["from", item.from], ["to", item.to], ["date", when(item.received)], ["subject", item.sub]];
    for (const [key, value] of fields) {
      const term = document.createElement("dt");
      term.textContent = t("mail_" + key);
      const detail = document.createElement("dd");
      detail.textContent = api.unescapeU(value) || "";
      facts.append(term, detail);
    }
    body.textContent = api.unescapeU(item.content) || "";
  } catch (error) {
    body.textContent = t("failed", { reason: error.message });
  }
  $("mail-close").focus();
}

function closeMail() {
  $("mail-pane").hidden = true;
  $("mail-facts").replaceChildren();
  $("mail-body").textContent = "";
}
