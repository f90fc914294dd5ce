// Reads the turn endpoint's reply. Only `say_this` and `state` are required; every other key of a
// `Turn` falls back to a neutral value when it is missing or not of its type, and keys beyond the
// `Turn` are carried along as they came (the explain texts only when they are texts).
import { isObject } from "../service/shapes";
import { signalTypes, turnModes, type SignalType, type Turn, type TurnMode } from "../shared/turnTypes";

function oneOf<T extends string>(values: readonly T[], value: unknown, fallback: T): T {
  return values.includes(value as T) ? (value as T) : fallback;
}

function textOr<T>(value: unknown, fallback: T): string | T {
  return typeof value === "string" ? value : fallback;
}

/** The turn in a reply's JSON value, or null when it has no text `say_this` or no object `state`. */
export function readTurn(value: unknown): Turn | null {
  if (!isObject(value) || typeof value.say_this !== "string" || !isObject(value.state)) return null;
  // The explain texts a suggestion may carry are shown as they are, so only texts are kept.
  const { alternative, why, ...rest } = value;
  const explained = {
    ...(typeof alternative === "string" && { alternative }),
    ...(typeof why === "string" && { why }),
  };
  const objective = textOr(value.objective, "");
  // Objectives outside the list are carried as they came: the merge keeps the stage for them.
  const turn: Turn = {
    ...rest,
    ...explained,
    say_this: value.say_this,
    signal_type: oneOf<SignalType>(signalTypes, value.signal_type, "information"),
    objective: (objective === "" ? "clarify" : objective) as Turn["objective"],
    follow_up: textOr(value.follow_up, null),
    follow_up_when: textOr(value.follow_up_when, null),
    next_move: textOr(value.next_move, ""),
    signal: textOr(value.signal, ""),
    mode: oneOf<TurnMode>(turnModes, value.mode, "normal"),
    stop_selling: value.stop_selling === true,
    warning: textOr(value.warning, null),
    speaker_of_last: value.speaker_of_last === "me" ? "me" : "them",
    state: value.state,
  };
  return turn;
}
