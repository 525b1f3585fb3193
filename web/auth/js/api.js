// Everything the page says to the node: the web API ("/<node>/do?action=...") and the
// WebDAV methods on file paths. Every call sends X-Requested-With so that the node answers a
// missing sign-in with a plain 401 rather than the browser's own password dialog.
import { t } from "./i18n.js";

export const node = typeof g_node !== "undefined" ? g_node : location.pathname.split("/")[1];
export const nodeBase = "/" + encodeURIComponent(node);

const listeners = { unauthorized: [] };
export function onUnauthorized(callback) { listeners.unauthorized.push(callback); }

// Extra headers every call carries (a share link's password, once the visitor gave it).
export const extraHeaders = {};

export class ApiError extends Error {
  constructor(status, reason) {
    super(reason);
    this.status = status;
  }
}

// A short, human reason for a refused request.
export function reasonFor(status) {
  switch (status) {
    case 401: return t("unauthorized");
    case 403: return t("forbidden");
    case 404: return t("notFound");
    case 405: case 412: return t("exists");
    case 409: return t("conflict");
    case 413: return t("tooLarge");
    case 423: return t("locked");
    case 429: return t("tooMany");
    case 507: return t("noSpace");
    case 0: return t("offline");
    default: return status >= 500 ? t("serverError") + " (" + status + ")" : "HTTP " + status;
  }
}

export async function request(url, options = {}) {
  const headers = { "X-Requested-With": "XMLHttpRequest", ...extraHeaders, ...(options.headers || {}) };
  let response;
  try {
    response = await fetch(url, { credentials: "same-origin", cache: "no-store", ...options, headers });
  } catch (error) {
    if (error.name === "AbortError")
      throw error;
    throw new ApiError(0, t("offline"));
  }
  if (response.status === 401 && !options.quiet401)
    for (const callback of listeners.unauthorized)
      callback();
  return response;
}

// Runs an action and answers its "response" object; a document status other than 0 or 200
// (the "mestat" block) becomes an ApiError with the document's own message.
export async function call(action, params = {}) {
  const query = new URLSearchParams({ action, rformat: "JSON" });
  for (const [key, value] of Object.entries(params))
    if (value !== undefined && value !== null)
      query.set(key, value);
  return callUrl(nodeBase + "/do?" + query.toString());
}

export async function callUrl(url) {
  const response = await request(url);
  if (!response.ok)
    throw new ApiError(response.status, reasonFor(response.status));
  const text = await response.text();
  const document = parseAnswer(text);
  if (!document)
    throw new ApiError(502, t("serverError"));
  const mestat = document && document.mestat;
  if (mestat && mestat.status && mestat.status !== "0" && mestat.status !== "200")
    throw new ApiError(Number(mestat.status), mestat.message || reasonFor(Number(mestat.status)));
  return document;
}

// A WebDAV method on a path of the node; a refusal becomes an ApiError.
export async function dav(method, path, headers = {}, body = undefined) {
  const response = await request(path, { method, headers, body });
  if (!response.ok)
    throw new ApiError(response.status, reasonFor(response.status));
  return response;
}

// The absolute URL a Destination header needs.
export function absolute(path) {
  return new URL(path, location.origin).href;
}

// Percent-encodes each segment of a path, keeping the slashes, and "@" and ":" which a path
// may hold as they are: a share link's address must stay exactly as its cookie names it.
export function encodePath(path) {
  return path.split("/").map((segment) => encodeURIComponent(segment).replace(/%40/g, "@").replace(/%3A/g, ":")).join("/");
}

// The node writes some texts with every UTF-16 unit as "%uXXXX" (names and paths, so that
// any character survives every old reader); this turns them back into text.
export function unescapeU(text) {
  return typeof text === "string" ? text.replace(/%u([0-9a-fA-F]{4})/g, (whole, hex) => String.fromCharCode(parseInt(hex, 16))) : text;
}

// The node leaves backslashes and control characters of plain texts as they are; such an
// answer is read after escaping them, instead of being lost.
function parseAnswer(text) {
  try {
    return JSON.parse(text).response;
  } catch {
    try {
      const repaired = text.replace(/\\(?!["\\/bfnrtu])/g, "\\\\")
        .replace(/[\u0000-\u0009\u000b-\u001f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
      return JSON.parse(repaired).response;
    } catch {
      return null;
    }
  }
}
