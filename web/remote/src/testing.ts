// The remote's modules as node --test imports them.
export * from "./records";
export { SnapshotReader } from "./snapshot_reader";
export * from "./vnode";
export * from "./format";
export {
  button,
  place_popup,
  popup_button,
  PopupState,
  set_asset_urls,
  slider,
  SliderState,
} from "./widgets";
export { cue_text, CueTextIds } from "./cue_text";
export { cue_row } from "./cue_row";
export { rendered_window, window_start_for } from "./cue_list";
export { KEEP_ALIVE_MS, started_rows, stream_retry_ms, stream_silence_ms } from "./loops";
export { cue_text_shown } from "./app";
export { CueTextVisibility } from "./app_store";
