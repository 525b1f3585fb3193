// Uploads: each file goes in its own multipart POST to its folder, so that each has its own
// progress entry on the node, which the page polls while the file is sent. A file counts as
// uploaded only when the node has answered its request with success; the progress the node
// reports never marks a file done by itself.
import { t } from "./i18n.js";
import * as api from "./api.js";

const kPollMs = 400;
const kParallel = 2;

export class Uploads {
  constructor({ finished }) {
    this.finished = finished;
    this.queue = [];
    this.running = 0;
    this.panel = document.getElementById("uploads");
    this.rows = document.getElementById("upload-rows");
    document.getElementById("uploads-close").addEventListener("click", () => this.clearFinished());
  }

  add(files, folder) {
    for (const file of files) {
      const job = { file, folder, state: "waiting", percent: 0, controller: new AbortController() };
      this.makeRow(job);
      this.queue.push(job);
    }
    this.panel.hidden = false;
    this.pump();
  }

  makeRow(job) {
    const row = document.createElement("li");
    row.className = "upload";
    const name = document.createElement("span");
    name.className = "upload-name";
    name.textContent = job.file.name;
    const bar = document.createElement("progress");
    bar.max = 100;
    bar.value = 0;
    bar.setAttribute("aria-label", job.file.name);
    const status = document.createElement("span");
    status.className = "upload-state";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = "icon";
    cancel.textContent = "\u2715";
    cancel.setAttribute("aria-label", t("cancel") + " " + job.file.name);
    cancel.title = t("cancel");
    cancel.addEventListener("click", () => this.cancel(job));
    row.append(name, bar, status, cancel);
    Object.assign(job, { row, bar, status, cancel });
    this.rows.append(row);
    this.paint(job);
  }

  paint(job) {
    job.row.dataset.state = job.state;
    job.bar.value = job.percent;
    const words = { waiting: t("waiting"), uploading: job.percent + " %", done: t("done"), cancelled: t("cancelled") };
    job.status.textContent = job.state === "failed" ? job.error : words[job.state];
    job.cancel.hidden = job.state !== "waiting" && job.state !== "uploading";
  }

  cancel(job) {
    if (job.state === "waiting") {
      this.queue.splice(this.queue.indexOf(job), 1);
      job.state = "cancelled";
      this.paint(job);
    } else if (job.state === "uploading") {
      job.controller.abort();
    }
  }

  clearFinished() {
    for (const row of [...this.rows.children])
      if (row.dataset.state !== "waiting" && row.dataset.state !== "uploading")
        row.remove();
    if (!this.rows.children.length)
      this.panel.hidden = true;
  }

  // A panel of finished uploads goes away by itself; one with a failure stays until closed,
  // so that its message is read.
  closeWhenAllDone() {
    clearTimeout(this.closeTimer);
    this.closeTimer = setTimeout(() => {
      const states = [...this.rows.children].map((row) => row.dataset.state);
      if (states.length && states.every((state) => state === "done" || state === "cancelled"))
        this.clearFinished();
    }, 6000);
  }

  pump() {
    while (this.running < kParallel && this.queue.length) {
      const job = this.queue.shift();
      ++this.running;
      this.send(job).finally(() => {
        --this.running;
        this.finished(job.folder);
        this.pump();
        this.closeWhenAllDone();
      });
    }
  }

  async send(job) {
    job.state = "uploading";
    this.paint(job);
    const folderUrl = api.nodeBase + api.encodePath(job.folder);
    const form = new FormData();
    form.append("file", job.file, job.file.name);
    const poll = this.poll(job, folderUrl + api.encodePath(job.file.name) + ".progb");
    try {
      const response = await api.request(folderUrl, { method: "POST", body: form, signal: job.controller.signal });
      if (!response.ok)
        throw new api.ApiError(response.status, api.reasonFor(response.status));
      job.state = "done";
      job.percent = 100;
    } catch (error) {
      if (error.name === "AbortError") {
        job.state = "cancelled";
      } else {
        job.state = "failed";
        job.error = t("failed", { reason: error.message });
      }
    } finally {
      job.stopPolling = true;
      await poll;
      this.paint(job);
    }
  }

  // Reads the node's progress for the file until its request ends. The node answers 100
  // for a key it does not know, which is what it also says before the first bytes have
  // arrived; so 100 from polling is shown as 99 until the request itself has succeeded.
  async poll(job, url) {
    while (!job.stopPolling) {
      await new Promise((resolve) => setTimeout(resolve, kPollMs));
      if (job.stopPolling)
        break;
      try {
        const response = await api.request(url, { quiet401: true });
        const value = parseInt(await response.text(), 10);
        if (response.ok && value >= 0 && value < 100 && value > job.percent && !job.stopPolling) {
          job.percent = value;
          this.paint(job);
        } else if (response.ok && value === 100 && job.percent > 0 && !job.stopPolling) {
          job.percent = 99;
          this.paint(job);
        }
      } catch {
        // A missed poll only delays the bar.
      }
    }
  }
}
