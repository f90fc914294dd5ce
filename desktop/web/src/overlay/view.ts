// What the overlay panel shows, worked out from the engine's state at every rendering. No React
// here: the panel's components only lay these values out.
import { stageRail, type CallState, type OverlayPhase, type TurnTimings } from "../shared/turnTypes";
import type { EngineState } from "./engine/state";

export const overlayTexts = {
  product: "Quornvale",
  noCall: "No call",
  callStarted: "Call started",
  waiting: "Waiting for the first line…",
  followUpWhen: "If they hesitate",
  buyingSignal: "Buying signal",
  stopSelling: "Stop selling.",
  saveMeTitle: "Stuck? Rereads the whole call and gives one recovery line. ⌘⌥S / Ctrl+Alt+S",
};

/** A line longer than this many characters takes the smaller type. */
const longLineChars = 110;
const missing = "–";

/** The status word of each phase; the other phases show none. */
export const statusWords: Partial<Record<OverlayPhase, string>> = {
  listening: "Listening",
  rep: "You",
  thinking: "…",
};

export type TickState = "off" | "past" | "on";

/** One tick per stage in rail order; all off without a call. */
export function railTicks(current: number | null): TickState[] {
  return stageRail.map((_, index) =>
    current === null ? "off" : index < current ? "past" : index === current ? "on" : "off",
  );
}

export function stageIndex(callState: CallState): number {
  return Math.max(0, stageRail.findIndex((entry) => entry.stage === callState.stage));
}

/** The last suggestion's reading of the prospect, or what stands in for it. */
export function signalOf(state: Pick<EngineState, "call" | "suggestions">): string {
  const last = state.suggestions.at(-1);
  return last ? last.signal : state.call ? overlayTexts.callStarted : overlayTexts.noCall;
}

type Shown = Pick<EngineState, "suggestions" | "shownDirective" | "streamingLine" | "showAlternative">;

const lastOf = (state: Shown) => state.suggestions.at(-1);

/** The prospect gave a buying signal: the rep should stop selling. */
export function isStop(state: Shown): boolean {
  return state.shownDirective?.banner === "stop_selling" || lastOf(state)?.stop_selling === true;
}

export function warningOf(state: Shown): string | null {
  const banner = state.shownDirective?.banner;
  if (banner && banner !== "stop_selling") return state.shownDirective?.reason ?? null;
  return lastOf(state)?.warning || null;
}

/** The line to say: the one streaming in, else the last suggestion's (or its alternative). */
export function lineOf(state: Shown): string | null {
  if (state.streamingLine !== null) return state.streamingLine;
  const last = lastOf(state);
  if (!last) return null;
  return state.showAlternative && last.alternative ? last.alternative : last.say_this;
}

export function sayLabelOf(state: Shown, line: string | null): string {
  if (lastOf(state)?.save_me && state.streamingLine === null) return "Say this now";
  return line !== null && /\?\s*$/.test(line) ? "Ask" : "Say this";
}

export function isLongLine(line: string): boolean {
  return Array.from(line).length > longLineChars;
}

/** From the end of the prospect's speech to the line on screen, when both marks were taken. */
export function endToEndMs(timings: TurnTimings): number | null {
  const { t_line, t_speech_end } = timings;
  return t_line !== undefined && t_speech_end !== undefined ? t_line - t_speech_end : null;
}

/** "1.4s" */
export function secondsText(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`;
}

function span(from: number | undefined, to: number | undefined): string {
  return from !== undefined && to !== undefined ? String(Math.round(to - from)) : missing;
}

/** Where the time of the last turn went, stage by stage. */
export function diagnosticsLine(t: TurnTimings): string {
  return [
    "stt",
    span(t.t_speech_end, t.t_final),
    "· req",
    span(t.t_final, t.t_request),
    "· first",
    span(t.t_request, t.t_first_token),
    "· line",
    span(t.t_first_token, t.t_line),
    "· e2e",
    span(t.t_speech_end, t.t_line),
    "ms",
  ].join(" ");
}

export interface ChecklistRow {
  label: string;
  on: boolean;
  /** Shown as the row's tooltip; empty for none. */
  note: string;
}

export function checklistRows(s: CallState): ChecklistRow[] {
  return [
    { label: "Pain identified", on: s.pain_identified, note: s.primary_pain },
    { label: "Cost quantified", on: s.pain_quantified, note: s.quantified_cost },
    { label: "Outcome named", on: s.desired_outcome, note: "" },
    { label: "Decision maker", on: s.authority === "yes", note: "" },
    { label: "Budget", on: s.budget === "confirmed", note: "" },
    { label: "Offer presented", on: s.offer_presented, note: "" },
  ];
}
