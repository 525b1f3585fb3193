// Share links: made for one file or folder, with an optional password and lifetime, listed
// with their state, and deleted.
import { t, lang } from "./i18n.js";
import * as api from "./api.js";
import { ask, confirmAction, toast } from "./dialog.js";

export function linkFor(code) {
  return location.origin + api.nodeBase + "/@vn.ticket.get/" + code;
}

async function copy(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Pages served over plain HTTP on another host may not use the clipboard API.
    const field = document.createElement("textarea");
    field.value = text;
    document.body.append(field);
    field.select();
    document.execCommand("copy");
    field.remove();
  }
  toast(t("copied"));
}

export async function createShare(entry, path) {
  let code = null;
  const values = await ask({
    title: t("shareTitle", { name: entry.label }),
    fields: [
      { name: "password", label: t("password"), type: "password" },
      { name: "expireday", label: t("expiryDays"), type: "number", min: 1 },
    ],
    okText: t("createLink"),
    validate: ({ expireday }) => expireday === "" || Number(expireday) >= 1 ? "" : t("expiryDays"),
    submit: async ({ password, expireday }) => {
      const document = await api.call("sys.ticket.add", { path, password: password || undefined, expireday: expireday || undefined });
      code = document.info.ticketcode;
    },
  });
  if (values && code)
    await showLink(code);
}

async function showLink(code) {
  const url = linkFor(code);
  const field = document.createElement("input");
  field.readOnly = true;
  field.value = url;
  field.className = "link";
  field.setAttribute("aria-label", t("link"));
  const copied = await ask({ title: t("link"), extra: field, okText: t("copy") });
  if (copied)
    await copy(url);
}

// The state of a ticket as the node lists it ("無期限", a date, or "期限切れ"), in the
// page's language.
function expiryText(text) {
  if (text === "無期限")
    return t("never");
  if (text === "期限切れ")
    return t("expired");
  const date = /^(\d+)年(\d+)月(\d+)日$/.exec(text || "");
  if (date)
    return new Date(Number(date[1]), Number(date[2]) - 1, Number(date[3])).toLocaleDateString(lang);
  return text;
}

export async function showShares(body) {
  const empty = document.getElementById("shares-empty");
  body.replaceChildren();
  let document_;
  try {
    document_ = await api.call("sys.ticket.getList");
  } catch (error) {
    toast(t("failed", { reason: error.message }), true);
    return;
  }
  const items = document_.items || [];
  empty.hidden = items.length > 0;
  for (const item of items) {
    const row = document.createElement("tr");
    const path = document.createElement("td");
    const link = document.createElement("a");
    link.href = linkFor(item.ticketcode);
    link.textContent = api.unescapeU(item.path);
    link.target = "_blank";
    link.rel = "noopener";
    path.append(link);
    const expiry = document.createElement("td");
    expiry.textContent = expiryText(item.expiretime);
    if (item.expiretime === "期限切れ")
      row.classList.add("expired");
    const password = document.createElement("td");
    password.textContent = item.auth_required === "1" ? t("yes") : t("no");
    const buttons = document.createElement("td");
    buttons.className = "row-buttons";
    const copyButton = document.createElement("button");
    copyButton.type = "button";
    copyButton.textContent = t("copy");
    copyButton.addEventListener("click", () => copy(linkFor(item.ticketcode)));
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "danger";
    remove.textContent = t("remove");
    remove.addEventListener("click", async () => {
      if (!(await confirmAction(t("remove"), t("confirmRemoveShare"), t("remove"))))
        return;
      try {
        await api.call("sys.ticket.del", { ticketcode: item.ticketcode });
      } catch (error) {
        toast(t("failed", { reason: error.message }), true);
      }
      showShares(body);
    });
    buttons.append(copyButton, remove);
    row.append(path, expiry, password, buttons);
    body.append(row);
  }
}
