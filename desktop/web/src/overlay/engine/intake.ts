// The transcript intake: what each "transcript" event does to the engine, by kind.
import type { TranscriptEvent } from "../../shell/types";
import { wordCount } from "../../turn/gate";
import type { OverlayPhase, Utterance } from "../../shared/turnTypes";
import { echoesCall, echoSnippet, withEchoSnippet } from "./echo";
import type { EngineContext, EngineState, Marks } from "./state";
import { countWorthLogging, logLines, oneSideNotice, oneSidePrefix, reconnectingPrefix } from "./texts";
import { completesTurn } from "./triggers";

type Final = Extract<TranscriptEvent, { kind: "final" }>;

/** Speech changes the phase, except while a request runs. */
function phaseFor(state: EngineState, phase: OverlayPhase): OverlayPhase {
  return state.phase === "thinking" ? "thinking" : phase;
}

export function intakeTranscript(ctx: EngineContext, event: TranscriptEvent): void {
  const { marks } = ctx;
  const now = ctx.deps.clock.now();
  const state = ctx.state();
  switch (event.kind) {
    case "connected":
      ctx.log(logLines.connected);
      marks.connectedAt = now;
      // A reconnection ends in "connected", never in a new "running".
      ctx.update({ live: true, ...(state.notice?.startsWith(reconnectingPrefix) && { notice: null }) });
      break;
    case "interim":
      marks.lastInterimAt[event.channel] = now;
      if (event.channel === "remote") {
        marks.prospectSpeechAt ||= now;
        marks.echoSnippets = withEchoSnippet(marks.echoSnippets, echoSnippet(now, event.text));
        ctx.update({ interimLine: event.text, phase: phaseFor(state, "listening") });
      } else {
        ctx.update({ phase: phaseFor(state, "rep") });
      }
      break;
    case "speech_started":
      if (event.channel === "remote") marks.prospectSpeechAt ||= now;
      ctx.update({ phase: phaseFor(state, event.channel === "remote" ? "listening" : "rep") });
      break;
    case "final":
      intakeFinal(ctx, event, now);
      break;
    case "utterance_end":
      if (event.channel === "remote" && marks.turnMark > marks.consumedMark && !marks.inFlight) {
        ctx.requestTurn(false);
      }
      break;
    case "closed":
      ctx.log(logLines.closed(event.reason));
      ctx.update({ live: false });
      break;
    case "error":
      ctx.log(logLines.transcriptionError(event.message));
      ctx.update({ live: false, errorText: event.message || null });
      break;
  }
}

function intakeFinal(ctx: EngineContext, final: Final, now: number): void {
  const { marks } = ctx;
  const remote = final.channel === "remote";
  const hasText = final.text.trim() !== "";

  if (!remote && hasText && echoesCall(marks.echoSnippets, final.text, now)) {
    marks.echoDropCount += 1;
    if (countWorthLogging(marks.echoDropCount)) ctx.log(logLines.echoDropped(marks.echoDropCount));
    return;
  }
  const kept = hasText ? keepFinal(ctx, final, now) : {};
  if (remote && hasText) {
    marks.echoSnippets = withEchoSnippet(marks.echoSnippets, echoSnippet(now, final.text));
    marks.turnMark = now;
    marks.pendingTimings = { t_speech_end: speechEndOf(marks, final, now), t_final: now };
  }
  ctx.update(remote ? { ...kept, interimLine: "" } : kept);
  if (remote && completesTurn(final) && marks.turnMark > marks.consumedMark) ctx.requestTurn(false);
}

/** Counts a final with text, appends it to the transcript and gathers the delivery counters. */
function keepFinal(ctx: EngineContext, final: Final, now: number): Partial<EngineState> {
  const { marks } = ctx;
  const state = ctx.state();
  const words = wordCount(final.text);
  marks.finalCount += 1;
  marks.finalsByChannel[final.channel] += 1;
  if (countWorthLogging(marks.finalCount)) {
    ctx.log(logLines.final(marks.finalCount, final.channel, words, final.speech_final));
  }
  const utterance: Utterance = {
    id: newUtteranceId(ctx.deps.random),
    t: now - marks.callStartedAt,
    speaker: final.channel === "mic" ? "me" : "them",
    text: final.text,
  };
  if (final.channel === "mic") {
    marks.repFinalAt = now;
    marks.prospectSpeechAt = 0;
  } else {
    marks.prospectWords += words;
    if (final.start !== null && final.end !== null) {
      marks.prospectSeconds += Math.max(0, final.end - final.start);
    }
  }
  return {
    transcript: [...state.transcript, utterance],
    notice: noticeAfterFinal(marks, state.notice, ctx.deps.platform),
  };
}

/** Only the microphone heard for a while: the call audio is probably not captured. */
function noticeAfterFinal(marks: Marks, notice: string | null, platform: string): string | null {
  const { mic, remote } = marks.finalsByChannel;
  if (mic >= 3 && remote === 0) return oneSideNotice(platform);
  if (remote > 0 && notice?.startsWith(oneSidePrefix)) return null;
  return notice;
}

/**
 * When the prospect stopped speaking: the final's end on the stream's clock when that is not in
 * the future, else the last call-audio interim, else the final's own arrival.
 */
function speechEndOf(marks: Marks, final: Final, now: number): number {
  if (marks.connectedAt !== null && final.end !== null) {
    const end = marks.connectedAt + final.end * 1000;
    if (end <= now) return end;
  }
  return marks.lastInterimAt.remote ?? now;
}

/** Up to 8 base-36 characters; nothing checks for collisions. */
export function newUtteranceId(random: () => number): string {
  return random().toString(36).slice(2, 10);
}
