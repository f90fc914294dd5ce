// What the overlay has of the running call, kept beside the stored call as it changes: the lines and
// the call state. A call that outlives its program (a crash, a kill, a quit that ran out of time) is
// then ended later with every line that was on screen. The page's session storage, which lasts as
// long as the program's run, tells such a call from one this run took and still runs (a page that
// was loaded again).
import { isObject, listOf } from "../../service/shapes";
import { defaultCallState, stageRail, type CallState, type Utterance } from "../../shared/turnTypes";
import { storageKeys } from "../../shell/storage";
import type { EngineStorage } from "./ports";

export interface CallRecord {
  transcript: readonly Utterance[];
  callState: CallState;
}

/**
 * Writes the running call's record each time it changes. A call's transcript only grows, so the
 * JSON text of the lines written is kept and a new line adds its own text alone: a long call does
 * not write out every line again at each final.
 */
export function recordKeeper(storage: EngineStorage): (callId: string, record: Readonly<CallRecord>) => void {
  let written: { lines: readonly Utterance[]; text: string } | null = null;
  return (callId, { transcript, callState }) => {
    const before = written;
    const grown =
      before !== null && before.lines.length <= transcript.length && before.lines.every((line, i) => transcript[i] === line);
    const text = grown ? withLines(before.text, transcript.slice(before.lines.length)) : JSON.stringify(transcript);
    written = { lines: transcript, text };
    const record = `{"callId":${JSON.stringify(callId)},"transcript":${text},"callState":${JSON.stringify(callState)}}`;
    try {
      storage.setItem(storageKeys.callRecord, record);
    } catch {
      // A full or refused storage keeps the last record it took.
    }
  };
}

/** The JSON text of a list of lines, `text`, with `added` appended. */
function withLines(text: string, added: readonly Utterance[]): string {
  if (added.length === 0) return text;
  const more = added.map((line) => JSON.stringify(line)).join(",");
  return text === "[]" ? `[${more}]` : `${text.slice(0, -1)},${more}]`;
}

export function dropRecord(storage: EngineStorage): void {
  try {
    storage.removeItem(storageKeys.callRecord);
  } catch {
    // The next call's record replaces it.
  }
}

function readUtterance(value: unknown): Utterance | null {
  if (!isObject(value)) return null;
  const { id, t, speaker, text } = value;
  const valid =
    typeof id === "string" &&
    typeof t === "number" &&
    (speaker === "me" || speaker === "them") &&
    typeof text === "string";
  return valid ? { id, t, speaker, text } : null;
}

/** The record of `callId`; none when the stored one is of another call or cannot be read. */
export function readRecord(storage: EngineStorage, callId: string): CallRecord | null {
  try {
    const stored: unknown = JSON.parse(storage.getItem(storageKeys.callRecord) ?? "null");
    if (!isObject(stored) || stored.callId !== callId) return null;
    const transcript = listOf(stored.transcript).map(readUtterance);
    const state = stored.callState;
    if (transcript.includes(null) || !isObject(state)) return null;
    if (!stageRail.some(({ stage }) => stage === state.stage)) return null;
    // The page wrote it itself: keys that a newer state added take their start values.
    return { transcript: transcript as Utterance[], callState: { ...defaultCallState, ...state } as CallState };
  } catch {
    return null;
  }
}

/** Marks `callId` as taken by this run of the program. */
export function markTakenHere(session: EngineStorage, callId: string): void {
  try {
    session.setItem(storageKeys.callTakenHere, callId);
  } catch {
    // Without session storage every stored call counts as left over from an earlier run.
  }
}

export function takenHere(session: EngineStorage, callId: string): boolean {
  try {
    return session.getItem(storageKeys.callTakenHere) === callId;
  } catch {
    return false;
  }
}
