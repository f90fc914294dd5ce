// The page's types of a call's turns: transcript lines, the overlay's running call state, the turn
// endpoint's reply and the form in which the overlay keeps it, the request body, and their
// enumerations. The turn logic, the overlay and the service client all take them from here; like
// everything in shared/, this imports nothing of the page. Enumerations travel in JSON as the
// listed words. Times are milliseconds since the Unix epoch from the page's clock unless a field
// says otherwise.

/** The stages of a call, in the order of the overlay's stage rail, with the labels it shows. */
export const stageRail = [
  { stage: "rapport", label: "Rapport" },
  { stage: "discovery", label: "Discovery" },
  { stage: "pain", label: "Pain" },
  { stage: "quantify", label: "Quantify" },
  { stage: "outcome", label: "Desired outcome" },
  { stage: "urgency", label: "Urgency" },
  { stage: "authority", label: "Authority" },
  { stage: "budget", label: "Budget" },
  { stage: "pitch", label: "Pitch" },
  { stage: "commit", label: "Commitment" },
  { stage: "objection", label: "Objection" },
  { stage: "close", label: "Close" },
] as const;
export type Stage = (typeof stageRail)[number]["stage"];

export const signalTypes = [
  "buying_signal",
  "price_question",
  "objection_price",
  "objection_trust",
  "objection_timing",
  "objection_authority",
  "objection_need",
  "objection_fit",
  "objection_proof",
  "objection_fear",
  "smokescreen",
  "dodge",
  "question",
  "information",
  "agreement",
  "ego",
  "doubt",
  "mid_thought",
  "small_talk",
] as const;
export type SignalType = (typeof signalTypes)[number];

export const objectives = [
  "find_reason_for_call",
  "set_frame",
  "uncover_pain",
  "deepen_pain",
  "quantify_pain",
  "name_outcome",
  "build_urgency",
  "confirm_authority",
  "ask_budget",
  "pre_handle",
  "commit_to_change",
  "pitch_permission",
  "pitch_pillar",
  "exhaust_questions",
  "present_price",
  "ask_for_decision",
  "isolate_objection",
  "handle_objection",
  "decision_help",
  "stop_selling",
  "dont_pitch_yet",
  "defer_price",
  "re_ask",
  "answer_then_ask",
  "recalibrate_ego",
  "build_identity",
  "book_next_step",
  "hold",
  "recover",
  "close_out",
  "clarify",
  "include_decider",
  "answer_directly",
] as const;
export type Objective = (typeof objectives)[number];

export const objectionTypes = [
  "price",
  "trust",
  "timing",
  "authority",
  "need",
  "fit",
  "proof",
  "fear",
  "smokescreen",
] as const;
export type ObjectionType = (typeof objectionTypes)[number];

export const turnModes = [
  "normal",
  "objection",
  "close",
  "stop_selling",
  "dont_pitch",
  "hold",
  "save_me",
] as const;
export type TurnMode = (typeof turnModes)[number];

export const urgencyLevels = ["unknown", "low", "medium", "high"] as const;
export type Urgency = (typeof urgencyLevels)[number];

export const yesNoValues = ["unknown", "yes", "no"] as const;
export type YesNo = (typeof yesNoValues)[number];

export const budgetStates = ["unknown", "asked", "confirmed", "objection"] as const;
export type BudgetState = (typeof budgetStates)[number];

/** Why the turn gate passed or refused the prospect's latest turn. */
export type GateReason =
  | "opening"
  | "question"
  | "signal_lexicon"
  | "answers_rep_question"
  | "content"
  | "rep_spoke_last"
  | "empty"
  | "backchannel"
  | "fragment";

export type Speaker = "me" | "them";

/** One final line of the call's transcript; `t` counts from the call's start. */
export interface Utterance {
  id: string;
  t: number;
  speaker: Speaker;
  text: string;
}

export interface Objection {
  type: ObjectionType;
  text: string;
  resolved: boolean;
}

/** What the rep has asked about; once true a flag stays true for the call. */
export interface AskedFlags {
  pain: boolean;
  quantify: boolean;
  outcome: boolean;
  urgency: boolean;
  authority: boolean;
  budget: boolean;
  commitment: boolean;
}

/** The overlay's running state of the call, sent with every turn, explain and end request. */
export interface CallState {
  stage: Stage;
  pain_identified: boolean;
  pain_quantified: boolean;
  desired_outcome: boolean;
  urgency: Urgency;
  authority: YesNo;
  budget: BudgetState;
  previous_solution: YesNo;
  trust_concern: YesNo;
  offer_presented: boolean;
  price_presented: boolean;
  commitment_asked: boolean;
  price_asked: boolean;
  primary_pain: string;
  secondary_pain: string;
  quantified_cost: string;
  outcome_text: string;
  decision_makers: string;
  budget_note: string;
  open_objection: string;
  objections: Objection[];
  next_objective: string;
  asked: AskedFlags;
  probes: number;
  last_objective: Objective | null;
  turn_count: number;
}

/** The value with every object in it frozen; changing it then throws. */
export function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

/** The state at call start, frozen all the way down: every call starts from the same value. */
export const defaultCallState: CallState = deepFreeze({
  stage: "rapport",
  pain_identified: false,
  pain_quantified: false,
  desired_outcome: false,
  urgency: "unknown",
  authority: "unknown",
  budget: "unknown",
  previous_solution: "unknown",
  trust_concern: "unknown",
  offer_presented: false,
  price_presented: false,
  commitment_asked: false,
  price_asked: false,
  primary_pain: "",
  secondary_pain: "",
  quantified_cost: "",
  outcome_text: "",
  decision_makers: "",
  budget_note: "",
  open_objection: "",
  objections: [],
  next_objective: "Find out why they took the call",
  asked: {
    pain: false,
    quantify: false,
    outcome: false,
    urgency: false,
    authority: false,
    budget: false,
    commitment: false,
  },
  probes: 0,
  last_objective: null,
  turn_count: 0,
});

/** The state update a turn reply carries; the remaining keys of `CallState` are the page's own. */
export type StateUpdate = Omit<
  CallState,
  "stage" | "next_objective" | "asked" | "probes" | "last_objective" | "turn_count"
>;

/** The one JSON object that the turn endpoint streams. */
export interface Turn {
  say_this: string;
  signal_type: SignalType;
  objective: Objective;
  follow_up: string | null;
  follow_up_when: string | null;
  next_move: string;
  signal: string;
  mode: TurnMode;
  stop_selling: boolean;
  warning: string | null;
  speaker_of_last: Speaker;
  /** The state update (the keys of `StateUpdate`) as it came; the merge reads what it can use. */
  state: { readonly [key: string]: unknown };
}

/** What the response headers of a turn reply say. */
export interface Directive {
  objective: string;
  banner: string | null;
  reason: string;
}

/** A turn as the overlay keeps it; keys the service sends beyond `Turn` are carried along. */
export type Suggestion = Omit<Turn, "state"> & {
  t: number;
  at_utterance: string | null;
  save_me: boolean;
  banner: string | null;
  alternative?: string;
  why?: string;
};

/** The prospect's delivery since the previous request; absent fields were not measured. */
export interface Tone {
  pause_ms?: number;
  wps?: number;
  level: number;
}

/** The body of a turn request. */
export interface TurnRequest {
  transcript: Utterance[];
  state: CallState;
  suggestions: Suggestion[];
  save_me: boolean;
  t_speech_end?: number;
  t_final?: number;
  t_request: number;
  tone: Tone;
}

/** The marks of one request; a mark never taken is absent. */
export interface TurnTimings {
  t_speech_end?: number;
  t_final?: number;
  t_request?: number;
  t_first_token?: number;
  t_line?: number;
}

export type OverlayPhase = "idle" | "listening" | "rep" | "thinking" | "locked";
