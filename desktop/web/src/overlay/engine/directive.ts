// What the reply's headers direct, how that rewrites the turn, and how a reply is merged into the
// call state.
import { mergeCallState } from "../../turn/callStateMerge";
import { prospectRun } from "../../turn/gate";
import type {
  CallState,
  Directive,
  Objective,
  SignalType,
  Turn,
  TurnMode,
  Utterance,
} from "../../shared/turnTypes";

/** The directive of a reply's headers, or null when they name no objective. */
export function directiveFromHeaders(header: (name: string) => string | null): Directive | null {
  const objective = header("X-Quorn-Objective");
  if (!objective) return null;
  const banner = header("X-Quorn-Banner");
  return {
    objective,
    banner: !banner || banner === "none" ? null : banner,
    reason: header("X-Quorn-Reason") ?? "",
  };
}

/** Objectives of the headers that win over what the signal type would give. */
const headerObjectives: ReadonlySet<string> = new Set([
  "isolate_objection",
  "decision_help",
  "handle_objection",
  "close_out",
  "clarify",
  "include_decider",
  "answer_directly",
]);

/** Signal types that set the objective themselves; others keep the turn's own. */
const signalObjectives: Partial<Record<SignalType, Objective>> = {
  dodge: "re_ask",
  question: "answer_then_ask",
  ego: "recalibrate_ego",
  doubt: "build_identity",
  mid_thought: "hold",
};

interface ModeFacts {
  recovery: boolean;
  stopSelling: boolean;
  activeBanner: string | null;
  objective: string;
}

/** The first rule that applies gives the mode. */
const modeRules: ReadonlyArray<[TurnMode, (facts: ModeFacts) => boolean]> = [
  ["save_me", (f) => f.recovery],
  ["stop_selling", (f) => f.stopSelling],
  ["dont_pitch", (f) => f.activeBanner !== null && f.activeBanner !== "slow_down" && f.activeBanner !== "hesitation"],
  ["hold", (f) => f.objective === "hold"],
  ["objection", (f) => f.objective.includes("objection") || f.objective === "decision_help"],
  ["close", (f) => f.objective === "book_next_step" || f.objective === "close_out"],
  ["normal", () => true],
];

/** The turn with its objective, stop flag, warning and mode as the directive has them. */
export function applyDirective(turn: Turn, directive: Directive, recovery: boolean): Turn {
  const { banner } = directive;
  const stopSelling =
    turn.signal_type === "buying_signal" ||
    (banner === "stop_selling" && turn.signal_type === "agreement");
  const warning = banner !== null && banner !== "stop_selling" ? directive.reason : turn.warning;
  // A stop-selling banner counts only where the prospect really is buying.
  const activeBanner = banner === "stop_selling" && !stopSelling ? null : banner;
  const objective = recovery
    ? "recover"
    : activeBanner !== null || headerObjectives.has(directive.objective)
      ? directive.objective
      : (signalObjectives[turn.signal_type] ?? turn.objective);
  const facts = { recovery, stopSelling, activeBanner, objective };
  const mode = modeRules.find(([, applies]) => applies(facts))?.[0] ?? "normal";
  // Header objectives are texts; those outside the list are carried as they came.
  return { ...turn, objective: objective as Objective, stop_selling: stopSelling, warning, mode };
}

/** The rep's lines after the utterance with this id; all of them when there is none. */
export function repLinesSince(transcript: readonly Utterance[], id: string | null): Utterance[] {
  const index = id ? transcript.findIndex((utterance) => utterance.id === id) : -1;
  return transcript.slice(index + 1).filter((utterance) => utterance.speaker === "me");
}

/** The reply with its directive applied, and the call state with the reply merged in. */
export function mergeTurn(
  state: CallState,
  reply: Turn,
  directive: Directive | null,
  transcript: readonly Utterance[],
  lastAtUtterance: string | null,
  recovery: boolean,
): { turn: Turn; state: CallState } {
  const d = directive ?? { objective: reply.objective, banner: null, reason: reply.next_move };
  const turn = applyDirective(reply, d, recovery);
  const prospectText = prospectRun(transcript)
    .map((utterance) => utterance.text)
    .join(" ");
  const merged = mergeCallState(
    state,
    reply.state,
    turn.objective,
    d.reason !== "" ? d.reason : turn.next_move,
    repLinesSince(transcript, lastAtUtterance),
    prospectText,
  );
  return { turn, state: merged };
}
