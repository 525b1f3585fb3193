// The owner's settings: the published folders and the state of the service.
import { t } from "./i18n.js";
import * as api from "./api.js";
import { confirmAction, toast } from "./dialog.js";

const $ = (id) => document.getElementById(id);
let wired = false;

export async function showSettings() {
  if (!wired) {
    wired = true;
    $("mapping-form").addEventListener("submit", addMapping);
  }
  await Promise.all([showStatus(), showMappings()]);
}

async function showStatus() {
  const facts = $("status");
  facts.replaceChildren();
  const add = (label, value) => {
    const term = document.createElement("dt");
    term.textContent = label;
    const detail = document.createElement("dd");
    detail.textContent = value;
    facts.append(term, detail);
  };
  try {
    const [status, info] = await Promise.all([api.call("sys.info.status"), api.call("sys.info.info")]);
    const state = status.status || {};
    const code = String(state.code);
    add(t("state"), (code === "2" ? t("available") : code === "1" ? t("failedState") : t("unavailable"))
      + (state.infostring ? " \u2013 " + state.infostring : ""));
    add(t("address"), state.ip || (typeof g_ip !== "undefined" ? g_ip : ""));
    const server = info.srvinfo || {};
    add(t("node"), server.vnhost || api.node);
    add(t("account"), server.account || "");
    add(t("version"), server.version || "");
  } catch (error) {
    add(t("state"), t("failed", { reason: error.message }));
  }
}

async function showMappings() {
  const body = $("mapping-rows");
  body.replaceChildren();
  let document_;
  try {
    document_ = await api.call("sys.mapping.getList");
  } catch (error) {
    toast(t("failed", { reason: error.message }), true);
    return;
  }
  // The node's top folder and the web interface's own files are no folders a person
  // publishes, and removing them would break the node.
  for (const item of (document_.items || []).filter((entry) => entry.name !== "/" && entry.name !== ".auth")) {
    item.path = api.unescapeU(item.path);
    const row = document.createElement("tr");
    const cells = [item.displayname && item.displayname !== item.name ? `${item.name} (${item.displayname})` : item.name,
                   item.path, (item.prop && String(item.prop.pubattr) !== "0") ? t("yes") : t("no")];
    for (const text of cells) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.append(cell);
    }
    const buttons = document.createElement("td");
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "danger";
    remove.textContent = t("remove");
    remove.setAttribute("aria-label", t("remove") + " " + item.name);
    remove.addEventListener("click", async () => {
      if (!(await confirmAction(t("remove"), t("confirmRemoveMapping", { name: item.name }), t("remove"))))
        return;
      try {
        await api.call("sys.mapping.del", { name: item.name });
      } catch (error) {
        toast(t("failed", { reason: error.message }), true);
      }
      showMappings();
    });
    buttons.append(remove);
    row.append(buttons);
    body.append(row);
  }
}

async function addMapping(event) {
  event.preventDefault();
  const form = event.target;
  const values = Object.fromEntries(new FormData(form));
  try {
    await api.call("sys.mapping.add", {
      name: values.name.trim(),
      path: values.path.trim(),
      displayname: values.displayname.trim() || values.name.trim(),
      pubattr: values.pubattr ? "1" : "0",
    });
    form.reset();
    toast(t("created"));
  } catch (error) {
    toast(t("failed", { reason: error.message }), true);
  }
  showMappings();
}
