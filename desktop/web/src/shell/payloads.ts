// Readers of what the shell sends: event payloads and command results come from outside the page,
// so each is checked here before a screen sees it. An event of an unknown kind or state, or
// without its channel, and a meeting application without a kind are dropped; any other field that
// is missing or of the wrong type takes its neutral value.
import { isObject, listOf, objectOf, textOf } from "../service/shapes";
import type { CaptureStatus, Channel, Levels, MeetingApp, StartResult, TranscriptEvent } from "./types";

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

export function readLevels(payload: unknown): Levels {
  const levels = objectOf(payload);
  return { mic: finiteOf(levels.mic) ?? 0, remote: finiteOf(levels.remote) ?? 0 };
}

export function readStartResult(payload: unknown): StartResult {
  const result = objectOf(payload);
  return { mic: textOf(result.mic), remote: textOf(result.remote), transcribing: result.transcribing === true };
}

function processIdOf(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= 0xffff_ffff;
}

export function readMeetingApps(payload: unknown): MeetingApp[] {
  return listOf(payload)
    .filter(isObject)
    .map((app) => ({ kind: textOf(app.kind), label: textOf(app.label), pids: listOf(app.pids).filter(processIdOf) }))
    .filter((app) => app.kind !== "");
}
