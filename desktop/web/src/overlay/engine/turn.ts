// One turn request at a time: a newer trigger aborts the request in flight and waits for it to
// end, and the line is shown as soon as the streaming reply holds it.
import { ApiError } from "../../service/client";
import { turnGate } from "../../turn/gate";
import { readTurn } from "../../turn/turnReader";
import type { Directive, TurnRequest, TurnTimings } from "../../shared/turnTypes";
import { directiveFromHeaders, mergeTurn } from "./directive";
import { suggestionOf, toneOf, turnRequestBody, type TurnSnapshot } from "./request";
import { sayThisScanner } from "./sayThis";
import type { EngineContext, Marks } from "./state";
import { failureTexts, logLines } from "./texts";

interface TurnRun {
  controller: AbortController;
  callId: string;
  saveMe: boolean;
  snapshot: TurnSnapshot;
  timings: TurnTimings;
  directive: Directive | null;
  lineShown: boolean;
}

export function requestTurn(ctx: EngineContext, saveMe: boolean): void {
  const { marks } = ctx;
  const state = ctx.state();
  if (!state.call || state.ending) return;
  if (!saveMe && !turnGate(state.transcript).ok) return;

  if (marks.inFlight) {
    marks.queued = { saveMe: saveMe || (marks.queued?.saveMe ?? false) };
    ctx.update({ streamingLine: null });
    marks.inFlight.abort();
    return;
  }

  const now = ctx.deps.clock.now();
  const snapshot: TurnSnapshot = {
    transcript: state.transcript,
    callState: state.callState,
    suggestions: state.suggestions,
  };
  // The body takes the delivery gathered so far; the next request measures from here.
  const body = turnRequestBody(snapshot, saveMe, marks.pendingTimings, now, toneOf(marks));
  resetDelivery(marks);
  const run: TurnRun = {
    controller: new AbortController(),
    callId: state.call.callId,
    saveMe,
    snapshot,
    timings: { ...marks.pendingTimings, t_request: now },
    directive: null,
    lineShown: false,
  };
  marks.inFlight = run.controller;
  ctx.update({ phase: "thinking", errorText: null });
  void streamRun(ctx, run, body);
}

function resetDelivery(marks: Marks): void {
  marks.prospectWords = 0;
  marks.prospectSeconds = 0;
  marks.peakRemoteLevel = 0;
  marks.prospectSpeechAt = 0;
}

async function streamRun(ctx: EngineContext, run: TurnRun, body: TurnRequest): Promise<void> {
  const { marks } = ctx;
  const { signal } = run.controller;
  const scan = sayThisScanner();
  const onHeaders = (headers: Headers) => {
    if (signal.aborted) return;
    run.directive = directiveFromHeaders((name) => headers.get(name));
    ctx.update({ shownDirective: run.directive?.banner ? run.directive : null });
  };
  const onChunk = (textSoFar: string) => {
    if (signal.aborted) return;
    run.timings.t_first_token ??= ctx.deps.clock.now();
    if (run.lineShown) return;
    const line = scan(textSoFar);
    if (line === null) return;
    run.lineShown = true;
    run.timings.t_line = ctx.deps.clock.now();
    ctx.update({ streamingLine: line });
  };

  try {
    const text = await ctx.deps.service.streamTurn(run.callId, body, signal, onChunk, onHeaders);
    if (!signal.aborted) settle(ctx, run, text);
  } catch (error) {
    // An aborted request was replaced or its call ended: nothing to show or log.
    if (!signal.aborted) fail(ctx, error);
  } finally {
    if (marks.inFlight === run.controller) marks.inFlight = null;
    const queued = marks.queued;
    marks.queued = null;
    if (queued) ctx.requestTurn(queued.saveMe);
    // An aborted request whose successor was refused leaves nothing to think about.
    if (!marks.inFlight && ctx.state().phase === "thinking") ctx.update({ phase: "locked" });
  }
}

/** The reply's whole text: nothing, a state update only, or a new suggestion. */
function settle(ctx: EngineContext, run: TurnRun, text: string): void {
  if (text === "") {
    ctx.update({ shownDirective: null, phase: "locked" });
    return;
  }
  const reply = readTurn(parsed(text));
  if (!reply) throw new Error(failureTexts.unreadableTurn);
  const { snapshot } = run;
  const { turn, state } = mergeTurn(
    snapshot.callState,
    reply,
    run.directive,
    snapshot.transcript,
    snapshot.suggestions.at(-1)?.at_utterance ?? null,
    run.saveMe,
  );
  if (turn.objective === "hold" || turn.say_this.trim() === "") {
    ctx.update({ callState: state, shownDirective: null, streamingLine: null, phase: "locked" });
    return;
  }
  const suggestion = suggestionOf(turn, snapshot.transcript, run.saveMe, run.directive?.banner ?? null);
  run.timings.t_line ??= ctx.deps.clock.now();
  ctx.update({
    timings: { ...run.timings },
    callState: state,
    suggestions: [...ctx.state().suggestions, suggestion],
    streamingLine: null,
    shownDirective: null,
    showWhy: false,
    showAlternative: false,
    phase: "locked",
  });
  ctx.marks.consumedMark = ctx.marks.turnMark;
  ctx.log(logLines.lineShown(ctx.state().suggestions.length));
}

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function fail(ctx: EngineContext, error: unknown): void {
  const message = error instanceof Error && error.message !== "" ? error.message : null;
  const shown = message ?? failureTexts.lostConnection;
  ctx.log(logLines.turnFailed(shown, error instanceof ApiError ? error.status : undefined));
  ctx.update({ errorText: shown, streamingLine: null, phase: "locked" });
}

/** Ends the request in flight and drops the waiting one, with what they showed: their call is over. */
export function dropTurns(ctx: EngineContext): void {
  ctx.marks.queued = null;
  ctx.marks.inFlight?.abort();
  ctx.update({ streamingLine: null, shownDirective: null });
}
