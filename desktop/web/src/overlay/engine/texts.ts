// The engine's log lines and the notices it shows.
import type { CaptureStatus } from "../../shell/types";

/** Counts logged at 1, 2, 3 and every tenth, so a long call does not flood the log. */
export function countWorthLogging(count: number): boolean {
  return count <= 3 || count % 10 === 0;
}

export const logLines = {
  connected: "overlay: transcription connected",
  closed: (reason: string) => `overlay: transcription closed (${reason})`,
  transcriptionError: (message: string) => `overlay: transcription error: ${message}`,
  echoDropped: (count: number) => `overlay: dropped a mic line that echoed the call (${count} so far)`,
  final: (count: number, channel: string, words: number, speechFinal: boolean) =>
    `overlay: final #${count} on ${channel}, ${words} words, speech_final=${speechFinal}`,
  lineShown: (count: number) => `overlay: line on screen (suggestion ${count})`,
  turnFailed: (message: string, status?: number) =>
    `overlay: turn failed: ${status === undefined ? "" : `${status} `}${message}`,
  capture(status: CaptureStatus): string {
    const message = "message" in status && status.message ? `: ${status.message}` : "";
    const reason = "reason" in status && status.reason ? ` (${status.reason})` : "";
    return `overlay: capture ${status.state}${message}${reason}`;
  },
  stopWaitRanOut: (seconds: number) =>
    `overlay: capture did not report "stopped" within ${seconds} s; ending the call with what has come`,
  quitting: "overlay: the program is quitting; the call ends first",
  handlerFailed: (name: string, message: string) => `overlay: ${name} handler failed: ${message}`,
  listenFailed: (name: string, message: string) => `overlay: listening to ${name} failed: ${message}`,
};

/** Every one-side notice starts so; the notice is cleared by this prefix. */
export const oneSidePrefix = "Hearing only your side";

/** The notice while only the microphone is heard; it names where this platform fixes that. */
export function oneSideNotice(platform: string): string {
  return /linux/i.test(platform)
    ? `${oneSidePrefix}. The other side is silent: make sure the call app plays through this computer's sound, or choose ‘Anything playing on this computer’ for the next call.`
    : `${oneSidePrefix}. The other side is silent: check System Settings > Privacy & Security > Screen & System Audio Recording for Quornvale.`;
}

/** Every reconnecting notice starts so; a new connection takes it down by this prefix. */
export const reconnectingPrefix = "Reconnecting transcription";

export const reconnectingNotice = (attempt: number) => `${reconnectingPrefix} (${attempt})…`;

export const failureTexts = {
  lostConnection: "Lost the connection.",
  unreadableTurn: "The suggestion could not be read.",
  explain: "Couldn't explain.",
  endCall: "Couldn't finish the call.",
};
