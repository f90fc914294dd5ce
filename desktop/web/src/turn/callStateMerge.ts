// After every turn reply the overlay rebuilds its call state from the previous state and the
// reply's state update. The merge is conservative: flags only become true, enumerations change only
// to a known value, texts only to a non-blank one; the stage is derived here from the objective.
// One rule lets the prospect correct the quantified cost in their own words. Every function is
// pure and returns new values.
import { isObject, listOf, objectOf } from "../service/shapes";
import {
  budgetStates,
  defaultCallState,
  objectionTypes,
  urgencyLevels,
  yesNoValues,
  type AskedFlags,
  type CallState,
  type Objection,
  type ObjectionType,
  type Objective,
  type Stage,
  type StateUpdate,
  type Utterance,
} from "../shared/turnTypes";

/**
 * The state update as the service means it: any key may be absent or null. What arrives is read
 * as unknown, and a key whose value is not of its type counts as absent.
 */
export type ReceivedStateUpdate = { [K in keyof StateUpdate]?: StateUpdate[K] | null };

/** The rep's questions that set each asked flag; all but `pain` need a question mark after them. */
export const askedCues: ReadonlyArray<{ key: keyof AskedFlags; pattern: RegExp }> = [
  { key: "pain", pattern: /\b(what('s| is) (the )?(problem|issue|challenge|hardest part)|what (made you|brought you)|tell me more|what('s| is) (not )?working)\b/i },
  { key: "quantify", pattern: /\b(cost(ing|s)?|how many|how much (time|money|is|does|are|do|did)|put a number|ballpark)\b.*\?/i },
  { key: "outcome", pattern: /\b(what (does|would) (success|winning|good) look like|where do you want|six months|a year from now|ideal)\b.*\?/i },
  { key: "urgency", pattern: /\b(why now|why not (just )?(keep|wait)|what happens if nothing|how soon|what('s| is) changed)\b.*\?/i },
  { key: "authority", pattern: /\b(who else|besides you|anyone else (involved|deciding|weigh)|decision maker|partner|spouse|sign off)\b.*\?/i },
  { key: "budget", pattern: /\b(set aside|budget|invest(ment)? (range|comfortable)|what (do|have) you (have|got) (for|to put))\b.*\?/i },
  { key: "commitment", pattern: /\b(willing to settle|committed to|is this something you|whose responsibility)\b.*\?/i },
];

/**
 * Words with which the prospect corrects what they said before. "wait," stands outside the
 * closing word boundary, which a comma followed by a blank never meets.
 */
export const correctionCue =
  /\b(actually|hang on|hold on|i had that wrong|i was wrong|i mean|correction|make that|scratch that|let me correct|more like|sorry,? (it'?s|that'?s|no))\b|\bwait,/i;

// "%" stands outside the word boundaries: none lies between "%" and a blank or the end of the text.
export const unitCue =
  /\b(month|week|day|year|quarter|leads?|jobs?|clients?|customers?|deals?|hours?|grand|thousand|k|percent)\b|%/i;

export const numberWords: readonly string[] = [
  "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
  "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "dozen",
];

export const numberScales: readonly string[] = ["hundred", "thousand", "grand", "k", "million"];

// Digits that end at a word boundary, alone or with a suffix: "10am" holds no figure.
const figurePattern = /\$?\s?(\d[\d,]*(?:\.\d+)?)\s?(k|m|%|grand|thousand|million|hundred)?\b/i;
const fractionPattern =
  /\b(?:(a|an|one|two|three)[- ])?(half|quarter|quarters|third|thirds)(?: of)?(?: a| an)? (million|thousand|grand|hundred|k)\b/i;

const correctedCostLimit = 300;
const objectionLimit = 8;

/** Whether a text holds a number: a figure, a fraction of a scale, or a number or scale word. */
export function holdsNumber(text: string): boolean {
  if (figurePattern.test(text) || fractionPattern.test(text)) return true;
  const words = text
    .toLowerCase()
    .replace(/-/g, " ")
    .replace(/[.?!,;:]/g, " ")
    .replace(/[^a-z0-9$]+/g, " ")
    .split(/\s+/);
  return words.some((word) => numberWords.includes(word) || numberScales.includes(word));
}

/** The update's objections that name a known type; a missing text is empty, a missing flag false. */
export function readObjections(value: unknown): Objection[] {
  return listOf(value)
    .filter(isObject)
    .filter((entry) => objectionTypes.includes(entry.type as ObjectionType))
    .map((entry) => ({
      type: entry.type as ObjectionType,
      text: typeof entry.text === "string" ? entry.text : "",
      resolved: entry.resolved === true,
    }));
}

/** Merges objections by type and text, keeping the last few. */
export function mergeObjections(
  previous: readonly Objection[],
  update: readonly Objection[],
): Objection[] {
  const merged = [...previous];
  for (const entry of update) {
    const index = merged.findIndex(
      (known) => known.type === entry.type && (entry.text === "" || known.text === entry.text),
    );
    const known = merged[index];
    if (known) {
      merged[index] = {
        ...known,
        resolved: known.resolved || entry.resolved,
        text: entry.text !== "" ? entry.text : known.text,
      };
    } else {
      merged.push(entry);
    }
  }
  return merged.slice(-objectionLimit);
}

/** Sets the flags of whatever the rep's lines asked; no flag is ever cleared. */
export function mergeAsked(
  previous: AskedFlags | null | undefined,
  repLines: readonly Utterance[],
): AskedFlags {
  const said = repLines.map((line) => line.text).join(" ");
  const asked: AskedFlags = { ...defaultCallState.asked, ...previous };
  for (const { key, pattern } of askedCues) {
    if (pattern.test(said)) asked[key] = true;
  }
  return asked;
}

export type DiscoveryItem = "pain" | "quantify" | "outcome" | "urgency" | "authority" | "budget";

/** The discovery items the call still lacks, in the order a rep should cover them. */
export function missingDiscovery(state: CallState): DiscoveryItem[] {
  const missing: DiscoveryItem[] = [];
  if (!state.pain_identified) missing.push("pain");
  if (!state.pain_quantified) missing.push("quantify");
  if (!state.desired_outcome) missing.push("outcome");
  if (state.urgency === "unknown" || state.urgency === "low") missing.push("urgency");
  if (
    state.authority === "unknown" ||
    (state.authority === "no" && state.decision_makers.trim() === "")
  ) {
    missing.push("authority");
  }
  if (state.budget === "unknown") missing.push("budget");
  return missing;
}

export function firstMissingStage(state: CallState): Stage {
  return missingDiscovery(state)[0] ?? "pitch";
}

/** The stage a turn's objective puts the call in; unlisted objectives leave it where it is. */
export function stageForObjective(objective: Objective, state: CallState): Stage {
  switch (objective) {
    case "find_reason_for_call":
    case "set_frame":
      return "rapport";
    case "uncover_pain":
    case "deepen_pain":
      return state.pain_identified ? "pain" : "discovery";
    case "quantify_pain":
      return "quantify";
    case "name_outcome":
      return "outcome";
    case "build_urgency":
    case "commit_to_change":
    case "pre_handle":
      return "urgency";
    case "confirm_authority":
    case "include_decider":
      return "authority";
    case "ask_budget":
      return "budget";
    case "pitch_permission":
    case "pitch_pillar":
    case "dont_pitch_yet":
    case "defer_price":
      return state.offer_presented ? "pitch" : firstMissingStage(state);
    case "exhaust_questions":
    case "present_price":
    case "ask_for_decision":
      return "commit";
    case "isolate_objection":
    case "handle_objection":
    case "decision_help":
      return "objection";
    case "stop_selling":
    case "book_next_step":
      return "close";
    default:
      return state.stage;
  }
}

function nonBlank(text: unknown): text is string {
  return typeof text === "string" && text.trim() !== "";
}

function knownValue<T extends string>(values: readonly T[], previous: T, update: unknown): T {
  return update !== "unknown" && values.includes(update as T) ? (update as T) : previous;
}

/** The first `limit` characters, never splitting a character in two. */
function cut(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join("");
}

/**
 * The cost in the prospect's own words when they correct it: the sentences of their text that hold
 * a number, or empty when no correction applies.
 */
function correctedCost(
  previous: CallState,
  update: Record<string, unknown>,
  objective: Objective,
  prospectText: string,
): string {
  if (prospectText === "" || !correctionCue.test(prospectText)) return "";
  const sentCost = update.quantified_cost;
  if (nonBlank(sentCost) && sentCost !== previous.quantified_cost) return "";
  const applies =
    objective === "quantify_pain" ||
    objective === "deepen_pain" ||
    (previous.pain_quantified &&
      unitCue.test(previous.quantified_cost) &&
      unitCue.test(prospectText));
  if (!applies) return "";
  const sentences = prospectText.split(/(?<=[.?!])\s+/).filter(holdsNumber);
  return cut(sentences.join(" ").trim(), correctedCostLimit);
}

type TextKey =
  | "primary_pain"
  | "secondary_pain"
  | "quantified_cost"
  | "outcome_text"
  | "decision_makers"
  | "budget_note";
type FlagKey =
  | "pain_identified"
  | "pain_quantified"
  | "desired_outcome"
  | "offer_presented"
  | "price_presented"
  | "commitment_asked"
  | "price_asked";

/** The call state after one turn reply; a malformed update changes only what it gets right. */
export function mergeCallState(
  previous: CallState,
  received: unknown,
  objective: Objective,
  nextObjective: string,
  repLines: readonly Utterance[],
  prospectText = "",
): CallState {
  const update = objectOf(received);
  const cost = correctedCost(previous, update, objective, prospectText);
  const text = (key: TextKey) => {
    const sent = update[key];
    return nonBlank(sent) ? sent : previous[key];
  };
  const flag = (key: FlagKey) => previous[key] || update[key] === true;

  const next: CallState = {
    ...previous,
    pain_identified: flag("pain_identified"),
    pain_quantified: flag("pain_quantified") || cost !== "",
    desired_outcome: flag("desired_outcome"),
    urgency: knownValue(urgencyLevels, previous.urgency, update.urgency),
    authority: knownValue(yesNoValues, previous.authority, update.authority),
    budget: knownValue(budgetStates, previous.budget, update.budget),
    previous_solution: knownValue(
      yesNoValues,
      previous.previous_solution,
      update.previous_solution,
    ),
    trust_concern: knownValue(yesNoValues, previous.trust_concern, update.trust_concern),
    offer_presented: flag("offer_presented"),
    price_presented: flag("price_presented"),
    commitment_asked: flag("commitment_asked"),
    price_asked: flag("price_asked"),
    primary_pain: text("primary_pain"),
    secondary_pain: text("secondary_pain"),
    quantified_cost: cost !== "" ? cost : text("quantified_cost"),
    outcome_text: text("outcome_text"),
    decision_makers: text("decision_makers"),
    budget_note: text("budget_note"),
    open_objection:
      typeof update.open_objection === "string" ? update.open_objection : previous.open_objection,
    objections: mergeObjections(previous.objections, readObjections(update.objections)),
    asked: mergeAsked(previous.asked, repLines),
    probes: objective === previous.last_objective ? (previous.probes ?? 0) + 1 : 0,
    last_objective: objective,
    turn_count: (previous.turn_count ?? 0) + 1,
    next_objective: nextObjective,
  };
  next.stage = stageForObjective(objective, next);
  return next;
}
