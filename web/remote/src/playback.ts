// The rows' playback answers from the snapshot and the page clock: no
// server traffic between snapshots.
import { RemoteCue } from "./records";

export function cue_is_playing(cue: RemoteCue): boolean {
  return cue.playing;
}

export function cue_length(cue: RemoteCue): number {
  return cue.length_ms;
}

export function cue_elapsed(cue: RemoteCue, now_ms: number): number {
  return Math.min(Math.max(now_ms - cue.started_at_epoch_ms, 0), cue.length_ms);
}

export function cue_remaining(cue: RemoteCue, now_ms: number): number {
  return cue.length_ms - cue_elapsed(cue, now_ms);
}

export interface AnimationTiming {
  start_ms: number;
  length_ms: number;
}

export function cue_animation_timing(cue: RemoteCue): AnimationTiming {
  return { start_ms: cue.started_at_epoch_ms, length_ms: cue.length_ms };
}
