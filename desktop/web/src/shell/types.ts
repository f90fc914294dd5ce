// The native side's payloads and command records as the page receives and sends them.

export type Channel = "mic" | "remote";

/** Levels of both channels, each 0..1. */
export interface Levels {
  mic: number;
  remote: number;
}

export type CaptureStatus =
  | { state: "idle" }
  | { state: "starting" }
  | { state: "running"; mic: string; remote: string }
  | { state: "degraded"; message: string }
  | { state: "reconnecting"; attempt: number; message: string }
  | { state: "stopped"; reason: string }
  | { state: "failed"; message: string };

export type CaptureState = CaptureStatus["state"];

/** Times in seconds since the stream started; the shell writes a value that is not finite as null. */
export type TranscriptEvent =
  | { kind: "connected" }
  | { kind: "interim"; channel: Channel; text: string }
  | { kind: "final"; channel: Channel; text: string; start: number | null; end: number | null; speech_final: boolean }
  | { kind: "utterance_end"; channel: Channel; last_word_end: number | null }
  | { kind: "speech_started"; channel: Channel }
  | { kind: "closed"; reason: string }
  | { kind: "error"; message: string };

/** A running meeting or browser application. */
export interface MeetingApp {
  kind: string;
  label: string;
  pids: number[];
}

/** Arguments of "start_capture"; every field may be left out. */
export interface StartArgs {
  stt_url?: string;
  stt_key?: string;
  pids?: number[];
  mic_device?: string | null;
}

export interface StartResult {
  mic: string;
  remote: string;
  transcribing: boolean;
}

/** Arguments of "overlay"; every field may be left out. */
export interface OverlayArgs {
  visible?: boolean | null;
  width?: number | null;
  height?: number | null;
}
