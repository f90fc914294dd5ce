// The overlay's turn engine: it keeps the call's transcript from the shell's events, decides when
// the prospect finished a turn, streams a line from the web service and merges each reply into the
// call state. It holds no React: the view reads it through `subscribe` and `getSnapshot`
// (`useSyncExternalStore`) and calls its operations. Everything runs on the page's one event loop.
import { callEvents, readStoredCall } from "../../shell/activeCall";
import { storageKeys } from "../../shell/storage";
import { readRecord, recordKeeper, takenHere } from "./callRecord";
import { captureStatus, endBeforeQuit, endCall, endPendingCall, explainLine, startCall, type ExplainTarget } from "./call";
import { readCaptureStatus, readLevels, readTranscriptEvent } from "../../shell/payloads";
import { intakeTranscript } from "./intake";
import type { EngineDeps, StopListening } from "./ports";
import { initialMarks, initialState, type EngineContext, type EngineState } from "./state";
import { objectOf } from "../../service/shapes";
import { failureText } from "../../shell/failureText";
import { logLines } from "./texts";
import { requestTurn } from "./turn";

export interface OverlayEngine {
  subscribe(listener: () => void): () => void;
  /** The current state; a new object after every change. */
  getSnapshot(): EngineState;
  /** Starts listening to the shell's and the windows' events; the result stops it again. */
  connect(): () => void;
  requestTurn(saveMe: boolean): void;
  explainLine(target: ExplainTarget): Promise<void>;
  endCall(): Promise<void>;
}

export function createOverlayEngine(deps: EngineDeps): OverlayEngine {
  const listeners = new Set<() => void>();
  const keepRecord = recordKeeper(deps.storage);
  const stored = readStoredCall(() => deps.storage.getItem(storageKeys.activeCall));
  let state = initialState(stored, stored && readRecord(deps.storage, stored.callId));

  function log(line: string): void {
    try {
      Promise.resolve(deps.shell.log(line)).catch(() => {});
    } catch {
      // Logging never stops the overlay.
    }
  }

  // No exception of a handler reaches the shell's event dispatch or a timer.
  function guarded<T extends unknown[]>(name: string, handler: (...args: T) => void) {
    return (...args: T) => {
      try {
        handler(...args);
      } catch (error) {
        log(logLines.handlerFailed(name, failureText(error)));
      }
    };
  }

  const ctx: EngineContext = {
    deps,
    marks: initialMarks(deps.clock.now(), stored && !takenHere(deps.session, stored.callId) ? stored.callId : null),
    state: () => state,
    update(patch) {
      // Speech repeats the same phase many times a second: only a change renders again.
      const changed = (Object.keys(patch) as Array<keyof typeof patch>).filter((key) => !Object.is(patch[key], state[key]));
      if (changed.length === 0) return;
      state = { ...state, ...patch };
      const { call, transcript, callState } = state;
      if (call && (changed.includes("transcript") || changed.includes("callState"))) {
        keepRecord(call.callId, { transcript, callState });
      }
      listeners.forEach((listener) => listener());
    },
    log,
    requestTurn: guarded("requestTurn", (saveMe: boolean) => requestTurn(ctx, saveMe)),
  };

  function connect(): () => void {
    const { shell, windowEvents } = deps;
    let stopped = false;
    const stops: StopListening[] = [];
    const listen = (name: string, start: () => Promise<StopListening>) => {
      new Promise<StopListening>((resolve) => resolve(start())).then(
        (stop) => (stopped ? stop() : stops.push(stop)),
        (error: unknown) => log(logLines.listenFailed(name, String(error))),
      );
    };
    const onTranscript = guarded("transcript", (payload: unknown) => {
      const event = readTranscriptEvent(payload);
      if (event) intakeTranscript(ctx, event);
    });
    const onLevels = guarded("levels", (payload: unknown) => {
      ctx.marks.peakRemoteLevel = Math.max(ctx.marks.peakRemoteLevel, readLevels(payload).remote);
    });
    const onStatus = guarded("capture_status", (payload: unknown) => {
      const status = readCaptureStatus(payload);
      if (status) captureStatus(ctx, status);
    });

    listen("transcript", () => shell.onTranscript(onTranscript));
    listen("levels", () => shell.onLevels(onLevels));
    listen("capture_status", () => shell.onStatus(onStatus));
    listen("save-me", () => shell.onSaveMe(guarded("save-me", () => ctx.requestTurn(true))));
    const onQuitRequested = guarded("quit-requested", () => {
      endBeforeQuit(ctx).catch((error: unknown) => log(logLines.handlerFailed("quit-requested", failureText(error))));
    });
    listen("quit-requested", () => shell.onQuitRequested(onQuitRequested));
    const { start: callStart, endRequest } = callEvents;
    listen(callStart, () => windowEvents.on(callStart, guarded(callStart, (p: unknown) => startCall(ctx, p))));
    // A self-test's timer names its call: a call started after that one ended is not ended by it.
    const onEndRequest = guarded(endRequest, (p: unknown) => {
      const callId = objectOf(p).callId;
      if (typeof callId === "string" && endPendingCall(ctx, callId)) return;
      if (typeof callId === "string" && callId !== ctx.state().call?.callId) return;
      void endCall(ctx);
    });
    listen(endRequest, () => windowEvents.on(endRequest, onEndRequest));
    return () => {
      stopped = true;
      stops.splice(0).forEach((stop) => stop());
    };
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => state,
    connect,
    requestTurn: ctx.requestTurn,
    explainLine: (target) => explainLine(ctx, target),
    endCall: () => endCall(ctx),
  };
}
