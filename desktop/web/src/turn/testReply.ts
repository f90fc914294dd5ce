// A turn reply of the web service, for tests of the engine and of the overlay in the browser.
import type { Turn } from "../shared/turnTypes";

/** A plain turn reply; keys given in `overrides` replace or add to its own, of any type. */
export function turnReply(overrides: Record<string, unknown> = {}): Turn {
  const turn: Turn = {
    say_this: "What would fixing that be worth to you?",
    signal_type: "information",
    objective: "quantify_pain",
    follow_up: null,
    follow_up_when: null,
    next_move: "Quantify the pain",
    signal: "Losing leads",
    mode: "normal",
    stop_selling: false,
    warning: null,
    speaker_of_last: "them",
    state: { pain_identified: true },
  };
  return { ...turn, ...overrides } as Turn;
}

/** The JSON text of a turn reply with these keys over a plain one. */
export const replyText = (overrides: Record<string, unknown> = {}): string => JSON.stringify(turnReply(overrides));
