// The call's own flow: its start, the explain requests for its last suggestion, its end, and the
// shell's capture status while it runs.
import { defaultCallState } from "../../shared/turnTypes";
import { callEvents, readActiveCall, type ActiveCall } from "../../shell/activeCall";
import { storageKeys } from "../../shell/storage";
import type { CaptureState, CaptureStatus } from "../../shell/types";
import type { EngineContext, EngineState } from "./state";
import { failureTexts, logLines, reconnectingNotice } from "./texts";
import { dropRecord, markTakenHere } from "./callRecord";
import { dropTurns } from "./turn";

/** The opening line is asked for this long after the call starts. */
const openingDelayMs = 300;
/**
 * How long the end of a call waits, after "stop_capture" replied, for the session's "stopped": its
 * last results come until then (the service's late results after Finalize, up to 800 ms, and the
 * supervisor's up to 2 s for the transcriber).
 */
const stoppedWaitMs = 3000;

export function startCall(ctx: EngineContext, payload: unknown): void {
  const call = readActiveCall(payload);
  if (!call) return;
  const { marks } = ctx;
  // The events until the ending call's "stopped" are still that call's: the new one starts after.
  if (marks.stopWait) {
    marks.pendingStart = { payload, endRequested: false };
    return;
  }
  // A request of the previous call must not merge into this one.
  dropTurns(ctx);
  markTakenHere(ctx.deps.session, call.callId);
  marks.callStartedAt = ctx.deps.clock.now();
  marks.turnMark = 0;
  marks.consumedMark = 0;
  ctx.update({
    call,
    transcript: [],
    suggestions: [],
    callState: defaultCallState,
    phase: "idle",
    errorText: null,
    ending: false,
  });
  ctx.deps.clock.later(() => {
    if (ctx.state().call === call) ctx.requestTurn(false);
  }, openingDelayMs);
  // A call handed over while the program quits ends at once.
  if (marks.quitting) void endCall(ctx);
}

export type ExplainTarget = "alternative" | "why";

/** Shows or hides the alternative line or the why text, fetching both once per suggestion. */
export async function explainLine(ctx: EngineContext, target: ExplainTarget): Promise<void> {
  const { call, suggestions, showAlternative, showWhy, explaining, transcript, callState } = ctx.state();
  const last = suggestions.at(-1);
  if (!call || !last) return;
  ctx.update(target === "alternative" ? { showAlternative: !showAlternative } : { showWhy: !showWhy });
  if (last.alternative || explaining) return;

  ctx.update({ explaining: true });
  try {
    const { alternative, why } = await ctx.deps.service.explain(call.callId, {
      transcript: [...transcript],
      state: callState,
      say_this: last.say_this,
      next_move: last.next_move,
    });
    // The same suggestion takes the texts, even when newer ones have come meanwhile.
    const current = ctx.state().suggestions;
    const index = current.indexOf(last);
    if (index >= 0) ctx.update({ suggestions: current.with(index, { ...last, alternative, why }) });
  } catch {
    ctx.update({ errorText: failureTexts.explain });
  } finally {
    ctx.update({ explaining: false });
  }
}

interface StopWait {
  /** "stop_capture" replied: the wait runs out `stoppedWaitMs` from now. */
  replied(): void;
  /** "stop_capture" failed: nothing is waited for. */
  cancel(): void;
  ended: Promise<void>;
}

/**
 * Waits for the stopped session's "stopped", so that the finals of its last words reach the
 * transcript first. Without a running session there is nothing to wait for.
 */
function stopWait(ctx: EngineContext): StopWait {
  const { marks } = ctx;
  if (marks.runningSessions === 0) return { replied: () => {}, cancel: () => {}, ended: Promise.resolve() };
  let settle = () => {};
  const ended = new Promise<void>((resolve) => (settle = resolve));
  const finish = () => {
    if (marks.stopWait === finish) marks.stopWait = null;
    settle();
  };
  marks.stopWait = finish;
  return {
    replied: () =>
      ctx.deps.clock.later(() => {
        if (marks.stopWait !== finish) return;
        ctx.log(logLines.stopWaitRanOut(stoppedWaitMs / 1000));
        finish();
      }, stoppedWaitMs),
    cancel: finish,
    ended,
  };
}

/** A call that started while an end waited starts now, and ends at once when that was asked for. */
function startPendingCall(ctx: EngineContext): void {
  const pending = ctx.marks.pendingStart;
  ctx.marks.pendingStart = null;
  if (!pending) return;
  startCall(ctx, pending.payload);
  if (pending.endRequested) void endCall(ctx);
}

/** Marks the end of a call that waits to start; false when no such call waits. */
export function endPendingCall(ctx: EngineContext, callId: string): boolean {
  const pending = ctx.marks.pendingStart;
  if (!pending || readActiveCall(pending.payload)?.callId !== callId) return false;
  pending.endRequested = true;
  return true;
}

/**
 * Stops capture and waits for the session's last results, stores the call with the service and
 * opens its summary, stopping at the first failure; then, whatever happened, forgets the call, tells
 * the other window and hides the overlay. A call that started meanwhile takes the window over, and
 * only the ended call's own steps run.
 */
export function endCall(ctx: EngineContext): Promise<void> {
  const { call, ending } = ctx.state();
  if (!call || ending) return Promise.resolve();
  const { ends } = ctx.marks;
  const ended = finishCall(ctx, call);
  ends.add(ended);
  const forget = () => void ends.delete(ended);
  ended.then(forget, forget);
  return ended;
}

async function finishCall(ctx: EngineContext, call: ActiveCall): Promise<void> {
  const { shell, service, storage, windowEvents } = ctx.deps;
  ctx.update({ ending: true });
  dropTurns(ctx);
  const stopped = stopWait(ctx);
  try {
    await shell.stopCapture().catch((failure: unknown) => {
      stopped.cancel();
      throw failure;
    });
    stopped.replied();
    await stopped.ended;
    const { transcript, callState } = ctx.state();
    startPendingCall(ctx);
    await service.end(call.callId, { transcript: [...transcript], state: callState });
    // The browser would open as the program goes; nobody waits for the summary of a call left over
    // from an earlier run.
    if (!ctx.marks.quitting && call.callId !== ctx.marks.leftover) await shell.open(service.callSummaryUrl(call.callId));
  } catch (error) {
    // A shell command fails with plain text, which carries no message of its own.
    const message = error instanceof Error && error.message !== "" ? error.message : null;
    if (ctx.state().call === call) ctx.update({ errorText: message ?? failureTexts.endCall });
  }
  // When "stop_capture" failed, a call that came meanwhile has not started yet.
  startPendingCall(ctx);
  if (ctx.state().call !== call) return;
  try {
    storage.removeItem(storageKeys.activeCall);
  } catch {
    // A storage failure is ignored: the next call start overwrites the key.
  }
  dropRecord(storage);
  // Failures of these two reach the page's report of unhandled rejections.
  void windowEvents.emit(callEvents.ended, { callId: call.callId });
  ctx.update({ call: null, ending: false });
  void shell.overlay({ visible: false });
}

/**
 * The program is about to end: the running call ends as End ends it, without its summary page, and
 * every end still running finishes; then the shell may quit.
 */
export async function endBeforeQuit(ctx: EngineContext): Promise<void> {
  const { marks } = ctx;
  marks.quitting = true;
  if (ctx.state().call || marks.ends.size > 0) ctx.log(logLines.quitting);
  // A call that waited for an end starts on the way, and is ended in turn.
  for (;;) {
    const { call, ending } = ctx.state();
    if (call && !ending) await endCall(ctx);
    else if (marks.ends.size > 0) await Promise.allSettled(marks.ends);
    else break;
  }
  await ctx.deps.shell.readyToQuit();
}

type StatusOf<S extends CaptureState> = Extract<CaptureStatus, { state: S }>;

/** How each capture state changes what the overlay shows. */
const statusEffects: { [S in CaptureState]: (status: StatusOf<S>) => Partial<EngineState> } = {
  idle: () => ({}),
  starting: () => ({}),
  running: () => ({ notice: null }),
  reconnecting: (s) => ({ live: false, notice: reconnectingNotice(s.attempt) }),
  degraded: (s) => ({ notice: null, errorText: s.message || null }),
  stopped: (s) => ({
    live: false,
    notice: null,
    ...(s.reason !== "stopped" && { errorText: s.reason || null }),
  }),
  failed: (s) => ({ live: false, errorText: s.message || null }),
};

export function captureStatus(ctx: EngineContext, status: CaptureStatus): void {
  ctx.log(logLines.capture(status));
  const { marks } = ctx;
  if (status.state === "running") marks.runningSessions += 1;
  if (status.state === "stopped") {
    marks.runningSessions = Math.max(0, marks.runningSessions - 1);
    marks.stopWait?.();
  }
  // The table pairs each state with its own payload; TypeScript cannot follow that through a lookup.
  const effect = statusEffects[status.state] as (status: CaptureStatus) => Partial<EngineState>;
  ctx.update(effect(status));
}
