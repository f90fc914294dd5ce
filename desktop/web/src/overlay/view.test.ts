import { describe, expect, it } from "vitest";
import { turnReply } from "../turn/testReply";
import { defaultCallState, type Directive, type Suggestion } from "../shared/turnTypes";
import { wavePath } from "./panel/Wave";
import { checklistRows, diagnosticsLine, isLongLine, isStop, lineOf, railTicks, sayLabelOf, warningOf } from "./view";

function suggestion(fields: Partial<Suggestion> = {}): Suggestion {
  const { state: _state, ...turn } = turnReply();
  return { ...turn, t: 0, at_utterance: null, save_me: false, banner: null, ...fields };
}

interface Shown {
  suggestions?: Suggestion[];
  shownDirective?: Directive | null;
  streamingLine?: string | null;
  showAlternative?: boolean;
}
const shown = (fields: Shown = {}) => ({
  suggestions: [],
  shownDirective: null,
  streamingLine: null,
  showAlternative: false,
  ...fields,
});

describe("the line and its label", () => {
  const cases: Array<[string, Shown, string | null, string]> = [
    ["no suggestion yet", {}, null, "Say this"],
    ["a question, blanks after it", { suggestions: [suggestion({ say_this: "Why now? \n" })] }, "Why now? \n", "Ask"],
    ["a question mark inside the line", { suggestions: [suggestion({ say_this: "Why? Tell me." })] }, "Why? Tell me.", "Say this"],
    [
      "the alternative when shown",
      { suggestions: [suggestion({ alternative: "What is it costing you?" })], showAlternative: true },
      "What is it costing you?",
      "Ask",
    ],
    ["the line while no alternative came", { suggestions: [suggestion({ say_this: "Go on." })], showAlternative: true }, "Go on.", "Say this"],
    ["a recovery line", { suggestions: [suggestion({ save_me: true })] }, "What would fixing that be worth to you?", "Say this now"],
    [
      "the next line streaming after a recovery line",
      { suggestions: [suggestion({ save_me: true })], streamingLine: "Fair enough." },
      "Fair enough.",
      "Say this",
    ],
  ];
  it.each(cases)("%s", (_name, fields, line, label) => {
    const state = shown(fields);
    expect(lineOf(state)).toBe(line);
    expect(sayLabelOf(state, lineOf(state))).toBe(label);
  });

  it("takes the smaller type past 110 characters, counting characters rather than code units", () => {
    expect([isLongLine("a".repeat(110)), isLongLine("a".repeat(111)), isLongLine("👍".repeat(110))]).toEqual([false, true, false]);
  });
});

describe("the stop and warning strips", () => {
  const directive = (banner: string | null, reason = "Let them finish.") => ({ objective: "clarify", banner, reason });
  const cases: Array<[string, Shown, boolean, string | null]> = [
    ["nothing", {}, false, null],
    ["a stop_selling banner on the reply in flight", { shownDirective: directive("stop_selling") }, true, null],
    ["a suggestion that stops selling", { suggestions: [suggestion({ stop_selling: true, warning: "Quiet now" })] }, true, "Quiet now"],
    ["another banner: its reason", { shownDirective: directive("slow_down"), suggestions: [suggestion({ warning: "Old" })] }, false, "Let them finish."],
    ["the suggestion's own warning", { suggestions: [suggestion({ warning: "They sound rushed" })] }, false, "They sound rushed"],
  ];
  it.each(cases)("%s", (_name, fields, stop, warning) => {
    expect([isStop(shown(fields)), warningOf(shown(fields))]).toEqual([stop, warning]);
  });
});

it("writes the diagnostics in whole milliseconds, with a dash for a span whose marks are missing", () => {
  expect(diagnosticsLine({ t_speech_end: 1000, t_final: 1180.4, t_request: 1185.6, t_first_token: 1490, t_line: 1530 })).toBe(
    "stt 180 · req 5 · first 304 · line 40 · e2e 530 ms",
  );
  expect(diagnosticsLine({ t_request: 10, t_first_token: 50 })).toBe("stt – · req – · first 40 · line – · e2e – ms");
});

it("ticks Decision maker only for authority yes and Budget only when confirmed", () => {
  const on = (state: Partial<typeof defaultCallState>) =>
    checklistRows({ ...defaultCallState, ...state }).filter((row) => row.on).map((row) => row.label);
  expect(on({ authority: "no", budget: "asked" })).toEqual([]);
  expect(on({ authority: "yes", budget: "confirmed" })).toEqual(["Decision maker", "Budget"]);
  expect(checklistRows({ ...defaultCallState, quantified_cost: "$4k a month" })[1]).toEqual({
    label: "Cost quantified",
    on: false,
    note: "$4k a month",
  });
});

it("lights the rail up to the current stage, and nothing without a call", () => {
  expect(railTicks(null)).toEqual(Array(12).fill("off"));
  expect(railTicks(2)).toEqual(["past", "past", "on", ...Array(9).fill("off")]);
});

it("draws each wave across twice the view box in half-wave curves, its control points alternating", () => {
  const path = wavePath(22, 3.5).split(" T ");
  expect(path[0]).toBe("M -352 6 Q -341 2.5 -330 6");
  expect(path.at(-1)).toBe("352 6");
  // One curve with its own control point, then one smooth curve per further half wave.
  expect(path.length).toBe(704 / 22);
  expect(wavePath(16, 2).split(" T ").length).toBe(704 / 16);
});
