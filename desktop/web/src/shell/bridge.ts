// The page's wrappers of the shell: its commands and events (`shellBridge`), events between the
// windows (`windowEvents`) and the secrets store (`secretStore`). Every other module reaches the
// shell through these. Results and levels come out read (payloads.ts); the transcript and status
// events, which the overlay engine reads itself, come out as they came.
import { textsOf } from "../service/shapes";
import { emit, invoke, listen, openUrl } from "./ipc";
import { readLevels, readMeetingApps, readStartResult } from "./payloads";
import type { Levels, OverlayArgs, StartArgs } from "./types";

type Stop = () => void;

export const shellBridge = {
  meetingApps: () => invoke("list_meeting_apps").then(readMeetingApps),
  microphones: () => invoke("list_microphones").then(textsOf),
  startCapture: (args: StartArgs) => invoke("start_capture", { args }).then(readStartResult),
  stopCapture: () => invoke<void>("stop_capture").then(() => {}),
  overlay: (args: OverlayArgs) => invoke<void>("overlay", { args }).then(() => {}),
  openSettings: (pane: "microphone" | "audio_capture") =>
    invoke<void>("open_system_settings", { pane }).then(() => {}),
  /** Never fails and is never waited for: a log line that cannot be written is dropped. */
  log: (line: string): Promise<void> => invoke("app_log", { line }).then(
    () => {},
    () => {},
  ),
  open: (url: string) => openUrl(url),
  onTranscript: (callback: (payload: unknown) => void): Promise<Stop> => listen("transcript", callback),
  onLevels: (callback: (levels: Levels) => void): Promise<Stop> =>
    listen("levels", (payload) => callback(readLevels(payload))),
  onStatus: (callback: (payload: unknown) => void): Promise<Stop> => listen("capture_status", callback),
  onSaveMe: (callback: () => void): Promise<Stop> => listen("save-me", () => callback()),
  onConnectUrl: (callback: (url: string) => void): Promise<Stop> => listen("connect-url", callback),
  /** The program is about to end; it waits (a few seconds at most) for `readyToQuit`. */
  onQuitRequested: (callback: () => void): Promise<Stop> => listen("quit-requested", () => callback()),
  readyToQuit: () => invoke<void>("ready_to_quit").then(() => {}),
};

export const windowEvents = {
  emit: (name: string, payload?: unknown) => emit(name, payload),
  on: <T>(name: string, callback: (payload: T) => void): Promise<Stop> => listen(name, callback),
};

export const secretStore = {
  get: (key: string) => invoke("secret_get", { key }).then((value) => (typeof value === "string" ? value : null)),
  set: (key: string, value: string) => invoke<void>("secret_set", { key, value }).then(() => {}),
  del: (key: string) => invoke<void>("secret_delete", { key }).then(() => {}),
};
