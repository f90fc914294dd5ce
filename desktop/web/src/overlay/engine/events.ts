// Readers of the shell's event payloads. The page's wrappers pass them on untyped, so each is
// checked here: an event of an unknown kind or state, or without its channel, is dropped; any
// other field of the wrong type takes its neutral value.
import { isObject, textOf } from "../../service/shapes";
import type { CaptureStatus, Channel, TranscriptEvent } from "../../shell/types";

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
      return channel && { kind: "utterance_end", channel, last_word_end: finiteOf(payload.last_word_end) };
    case "speech_started":
      return channel && { kind: "speech_started", channel };
    case "closed":
      return { kind: "closed", reason: textOf(payload.reason) };
    case "error":
      return { kind: "error", message: textOf(payload.message) };
    default:
      return null;
  }
}

export function readCaptureStatus(payload: unknown): CaptureStatus | null {
  if (!isObject(payload)) return null;
  const message = textOf(payload.message);
  switch (payload.state) {
    case "idle":
    case "starting":
      return { state: payload.state };
    case "running":
      return { state: "running", mic: textOf(payload.mic), remote: textOf(payload.remote) };
    case "degraded":
    case "failed":
      return { state: payload.state, message };
    case "reconnecting":
      return { state: "reconnecting", attempt: finiteOf(payload.attempt) ?? 0, message };
    case "stopped":
      return { state: "stopped", reason: textOf(payload.reason) };
    default:
      return null;
  }
}

/** The call-audio level of a "levels" payload, or null. */
export function readRemoteLevel(payload: unknown): number | null {
  return isObject(payload) ? finiteOf(payload.remote) : null;
}
