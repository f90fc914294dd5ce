import { describe, expect, it } from "vitest";
import { readTurn } from "./turnReader";

const state = { pain_identified: true };

describe("readTurn", () => {
  const refused: Array<[string, unknown]> = [
    ["null", null],
    ["a list", [{ say_this: "Hi", state }]],
    ["no say_this", { state }],
    ["say_this that is no text", { say_this: 5, state }],
    ["no state", { say_this: "Hi" }],
    ["a state that is no object", { say_this: "Hi", state: [state] }],
  ];
  it.each(refused)("refuses %s", (_name, value) => {
    expect(readTurn(value)).toBeNull();
  });

  // What a reply with nothing but an empty line and state reads as.
  const filled = {
    say_this: "",
    signal_type: "information",
    objective: "clarify",
    follow_up: null,
    follow_up_when: null,
    next_move: "",
    signal: "",
    mode: "normal",
    stop_selling: false,
    warning: null,
    speaker_of_last: "them",
    state: {},
  };

  it("fills every other key when it is missing", () => {
    expect(readTurn({ say_this: "", state: {} })).toEqual(filled);
  });

  it("replaces values of the wrong type and carries unknown keys and objectives", () => {
    const turn = readTurn({
      say_this: "What would that cost you?",
      signal_type: "mystery",
      objective: "brand_new",
      follow_up: 3,
      next_move: null,
      mode: "loud",
      stop_selling: "true",
      warning: "Careful",
      speaker_of_last: "me",
      alternative: { text: "x" },
      why: "Because",
      confidence: 0.8,
      state,
    });
    expect(turn).toEqual({
      ...filled,
      say_this: "What would that cost you?",
      objective: "brand_new",
      warning: "Careful",
      speaker_of_last: "me",
      why: "Because",
      confidence: 0.8,
      state,
    });
  });
});
