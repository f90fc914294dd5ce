// Readers of the shell's event payloads. The page's wrappers pass them on untyped, so each is
// checked here: an event of an unknown kind or without its channel is dropped, any other field of
// the wrong type takes its neutral value.
import { isObject, textOf } from "../../service/shapes";

export type Channel = "mic" | "remote";

export type TranscriptEvent =
  | { kind: "connected" }
  | { kind: "interim"; channel: Channel; text: string }
  | {
      kind: "final";
      channel: Channel;
      text: string;
      /** Seconds since the stream started; null when the shell wrote a value that is not finite. */
      start: number | null;
      end: number | null;
      speech_final: boolean;
    }
  | { kind: "utterance_end"; channel: Channel }
  | { kind: "speech_started"; channel: Channel }
  | { kind: "closed"; reason: string }
  | { kind: "error"; message: string };

function channelOf(value: unknown): Channel | null {
  return value === "mic" || value === "remote" ? value : null;
}

function finiteOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function readTranscriptEvent(payload: unknown): TranscriptEvent | null {
  if (!isObject(payload)) return null;
  const channel = channelOf(payload.channel);
  switch (payload.kind) {
    case "connected":
      return { kind: "connected" };
    case "interim":
      return channel && { kind: "interim", channel, text: textOf(payload.text) };
    case "final":
      return (
        channel && {
          kind: "final",
          channel,
          text: textOf(payload.text),
          start: finiteOf(payload.start),
          end: finiteOf(payload.end),
          speech_final: payload.speech_final === true,
        }
      );
    case "utterance_end":
    case "speech_started":
      return channel && { kind: payload.kind, channel };
    case "closed":
      return { kind: "closed", reason: textOf(payload.reason) };
    case "error":
      return { kind: "error", message: textOf(payload.message) };
    default:
      return null;
  }
}

/** A "capture_status" payload: its state word and whichever texts and attempt it carries. */
export interface CaptureStatusReport {
  state: string;
  message?: string;
  reason?: string;
  attempt?: number;
}

export function readCaptureStatus(payload: unknown): CaptureStatusReport | null {
  if (!isObject(payload) || typeof payload.state !== "string") return null;
  const { state, message, reason, attempt } = payload;
  return {
    state,
    ...(typeof message === "string" && { message }),
    ...(typeof reason === "string" && { reason }),
    ...(finiteOf(attempt) !== null && { attempt: attempt as number }),
  };
}

/** The call-audio level of a "levels" payload, or null. */
export function readRemoteLevel(payload: unknown): number | null {
  return isObject(payload) ? finiteOf(payload.remote) : null;
}
