// One modal dialog for questions, confirmations and small forms, and a passing message.
import { t } from "./i18n.js";

const dialog = () => document.getElementById("dialog");

// Shows the dialog and resolves with the form's values (an object of field name to value),
// or null when the person cancels. fields: [{name, label, type, value, required}].
// validate(values) may answer an error text that keeps the dialog open; so may submit,
// which runs while the dialog waits and may throw to show its message.
export function ask({ title, message = "", fields = [], okText = t("ok"), danger = false, validate, submit, extra }) {
  const box = dialog();
  const body = document.getElementById("dialog-body");
  const error = document.getElementById("dialog-error");
  const ok = document.getElementById("dialog-ok");
  const cancel = document.getElementById("dialog-cancel");
  document.getElementById("dialog-title").textContent = title;
  body.replaceChildren();
  error.textContent = "";
  if (message) {
    const paragraph = document.createElement("p");
    paragraph.textContent = message;
    body.append(paragraph);
  }
  const inputs = [];
  for (const field of fields) {
    const label = document.createElement("label");
    const caption = document.createElement("span");
    caption.textContent = field.label;
    const input = document.createElement("input");
    input.name = field.name;
    input.type = field.type || "text";
    input.value = field.value ?? "";
    input.required = !!field.required;
    if (field.min !== undefined)
      input.min = field.min;
    input.autocomplete = "off";
    label.append(caption, input);
    body.append(label);
    inputs.push(input);
  }
  if (extra)
    body.append(extra);
  ok.textContent = okText;
  ok.classList.toggle("danger", danger);

  return new Promise((resolve) => {
    const finish = (value) => {
      box.removeEventListener("cancel", onCancel);
      box.querySelector("form").removeEventListener("submit", onSubmit);
      cancel.removeEventListener("click", onCancel);
      if (box.open)
        box.close();
      resolve(value);
    };
    const onCancel = (event) => { event.preventDefault(); finish(null); };
    const onSubmit = async (event) => {
      event.preventDefault();
      const values = Object.fromEntries(inputs.map((input) => [input.name, input.value]));
      const problem = validate && validate(values);
      if (problem) {
        error.textContent = problem;
        return;
      }
      if (submit) {
        ok.disabled = true;
        try {
          await submit(values);
        } catch (failure) {
          error.textContent = failure.message;
          return;
        } finally {
          ok.disabled = false;
        }
      }
      finish(values);
    };
    box.addEventListener("cancel", onCancel);
    box.querySelector("form").addEventListener("submit", onSubmit);
    cancel.addEventListener("click", onCancel);
    box.showModal();
    const first = inputs[0];
    if (first) {
      first.focus();
      // Select the name without its extension, which is what a rename usually changes.
      const dot = first.value.lastIndexOf(".");
      first.setSelectionRange(0, dot > 0 ? dot : first.value.length);
    } else {
      (danger ? cancel : ok).focus();
    }
  });
}

export async function confirmAction(title, message, okText) {
  return (await ask({ title, message, okText, danger: true })) !== null;
}

let toastTimer = 0;
export function toast(text, isError = false) {
  const box = document.getElementById("toast");
  box.textContent = text;
  box.classList.toggle("error", isError);
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { box.hidden = true; }, isError ? 8000 : 3000);
}
