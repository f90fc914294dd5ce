// The call's own flow: its start, the explain requests for its last suggestion, its end, and the
// shell's capture status while it runs.
import { defaultCallState } from "../../shared/turnTypes";
import { callEvents, readActiveCall } from "../../shell/activeCall";
import { storageKeys } from "../../shell/storage";
import type { CaptureState, CaptureStatus } from "../../shell/types";
import type { EngineContext, EngineState } from "./state";
import { failureTexts, logLines, reconnectingNotice } from "./texts";
import { dropTurns } from "./turn";

/** The opening line is asked for this long after the call starts. */
const openingDelayMs = 300;

export function startCall(ctx: EngineContext, payload: unknown): void {
  const call = readActiveCall(payload);
  if (!call) return;
  const { marks } = ctx;
  // A request of the previous call must not merge into this one.
  dropTurns(ctx);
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
  });
  ctx.deps.clock.later(() => {
    if (ctx.state().call === call) ctx.requestTurn(false);
  }, openingDelayMs);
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

/**
 * Stops capture, stores the call with the service and opens its summary, stopping at the first
 * failure; then, whatever happened, forgets the call, tells the other window and hides the overlay.
 */
export async function endCall(ctx: EngineContext): Promise<void> {
  const { shell, service, storage, windowEvents } = ctx.deps;
  const { call, ending } = ctx.state();
  if (!call || ending) return;
  ctx.update({ ending: true });
  dropTurns(ctx);
  try {
    await shell.stopCapture();
    const { transcript, callState } = ctx.state();
    await service.end(call.callId, { transcript: [...transcript], state: callState });
    await shell.open(service.callSummaryUrl(call.callId));
  } catch (error) {
    // A shell command fails with plain text, which carries no message of its own.
    const message = error instanceof Error && error.message !== "" ? error.message : null;
    ctx.update({ errorText: message ?? failureTexts.endCall });
  }
  try {
    storage.removeItem(storageKeys.activeCall);
  } catch {
    // A storage failure is ignored: the next call start overwrites the key.
  }
  // Failures of these two reach the page's report of unhandled rejections.
  void windowEvents.emit(callEvents.ended, { callId: call.callId });
  ctx.update({ call: null, ending: false });
  void shell.overlay({ visible: false });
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
  // The table pairs each state with its own payload; TypeScript cannot follow that through a lookup.
  const effect = statusEffects[status.state] as (status: CaptureStatus) => Partial<EngineState>;
  ctx.update(effect(status));
}
