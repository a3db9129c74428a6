// Asks for the remote's password after a 401, or after a 429 with how long
// the server makes this device wait. OK or Enter stores it for the next
// actions; a click beside the card cancels. The refused action is not sent
// again.
import { store_password } from "./actions";
import { AppStore } from "./app_store";
import { button } from "./widgets";
import { el, VElement } from "./vnode";

export class PasswordEntry {
  text = "";
}

export function password_overlay(store: AppStore, entry: PasswordEntry): VElement {
  const wait_s = store.state.password_wait_s;
  const submit = () => {
    store_password(entry.text);
    entry.text = "";
    store.update({ password_required: false, password_wait_s: 0 });
  };
  const input = el("input")
    .attr("class", "fill")
    .attr("type", "password")
    .attr("autofocus", "")
    .prop("value", entry.text)
    .listen("input", (e) => {
      entry.text = (e.target as HTMLInputElement).value;
    })
    .listen("keydown", (e) => {
      if ((e as KeyboardEvent).key === "Enter") {
        e.preventDefault();
        submit();
      }
    })
    .on_mount((node) => node.focus());
  const card = el("div")
    .attr("class", "alert-card vertical")
    .listen("click", (e) => e.stopPropagation())
    .child(
      el("div").attr("class", "alert-title label").child("Password Required"),
      el("div")
        .attr("class", "alert-content label")
        .child(
          wait_s > 0
            ? `Too many wrong passwords: this device must wait ${wait_s} s before its next try.`
            : "This Quorvelle instance requires a password to control playback.",
        ),
      input,
      el("div").attr("class", "horizontal end").child(button({ text: "OK", onclick: submit })),
    );
  return el("div")
    .attr("class", "alert-background")
    .listen("click", () => {
      entry.text = "";
      store.update({ password_required: false, password_wait_s: 0 });
    })
    .child(card);
}
