import { describe, expect, it } from "vitest";
import { transcriptOf } from "../../turn/testTranscript";
import { readTurn } from "../../turn/turnReader";
import { defaultCallState, type Directive, type SignalType, type Turn } from "../../shared/turnTypes";
import { applyDirective, directiveFromHeaders, mergeTurn, repLinesSince } from "./directive";
import { replyText } from "./testHarness";

function turnWith(overrides: Record<string, unknown> = {}): Turn {
  const turn = readTurn(JSON.parse(replyText(overrides)));
  if (!turn) throw new Error("unreadable turn");
  return turn;
}

const directive = (objective: string, banner: string | null = null, reason = ""): Directive => ({
  objective,
  banner,
  reason,
});

describe("directiveFromHeaders", () => {
  const cases: Array<[string, Record<string, string>, Directive | null]> = [
    ["all three headers", { "X-Quorn-Objective": "clarify", "X-Quorn-Banner": "slow_down", "X-Quorn-Reason": "They hesitate" }, directive("clarify", "slow_down", "They hesitate")],
    ["no banner or reason", { "X-Quorn-Objective": "clarify" }, directive("clarify")],
    ["the banner none", { "X-Quorn-Objective": "clarify", "X-Quorn-Banner": "none" }, directive("clarify")],
    ["an empty banner", { "X-Quorn-Objective": "clarify", "X-Quorn-Banner": "" }, directive("clarify")],
    ["an unknown banner is a banner", { "X-Quorn-Objective": "x", "X-Quorn-Banner": "confetti" }, directive("x", "confetti")],
    ["no objective: the other headers are ignored", { "X-Quorn-Banner": "stop_selling", "X-Quorn-Reason": "Buying" }, null],
    ["an empty objective", { "X-Quorn-Objective": "", "X-Quorn-Banner": "slow_down" }, null],
  ];
  it.each(cases)("%s", (_name, values, expected) => {
    const headers = new Headers(values);
    expect(directiveFromHeaders((name) => headers.get(name))).toEqual(expected);
  });
});

describe("applyDirective", () => {
  type Row = [string, SignalType, string, Directive, boolean, Partial<Turn>];
  const cases: Row[] = [
    ["stop_selling with agreement", "agreement", "pitch_pillar", directive("close_out", "stop_selling", "Buying"), false,
      { stop_selling: true, mode: "stop_selling", objective: "close_out", warning: null }],
    ["stop_selling with a price objection: inactive banner, objective by the turn", "objection_price", "pitch_pillar", directive("book_next_step", "stop_selling", "Buying"), false,
      { stop_selling: false, mode: "normal", objective: "pitch_pillar", warning: null }],
    ["stop_selling with a dodge: objective by the signal type", "dodge", "pitch_pillar", directive("book_next_step", "stop_selling"), false,
      { stop_selling: false, objective: "re_ask", mode: "normal" }],
    ["a buying signal stops selling without a banner", "buying_signal", "pitch_pillar", directive("pitch_pillar"), false,
      { stop_selling: true, mode: "stop_selling" }],
    ["slow_down: the reason warns, the header's objective", "information", "pitch_pillar", directive("ask_budget", "slow_down", "Let them think"), false,
      { warning: "Let them think", objective: "ask_budget", mode: "normal" }],
    ["hesitation is not dont_pitch either", "information", "pitch_pillar", directive("handle_objection", "hesitation", "Unsure"), false,
      { warning: "Unsure", objective: "handle_objection", mode: "objection" }],
    ["another banner: dont_pitch", "information", "pitch_pillar", directive("book_next_step", "price_shock", "Too soon"), false,
      { warning: "Too soon", objective: "book_next_step", mode: "dont_pitch" }],
    ["a listed header objective wins without a banner", "question", "pitch_pillar", directive("decision_help"), false,
      { objective: "decision_help", mode: "objection" }],
    ["an unlisted header objective does not", "question", "pitch_pillar", directive("book_next_step"), false,
      { objective: "answer_then_ask", mode: "normal" }],
    ["mid_thought holds", "mid_thought", "pitch_pillar", directive("pitch_pillar"), false, { objective: "hold", mode: "hold" }],
    ["ego", "ego", "pitch_pillar", directive("pitch_pillar"), false, { objective: "recalibrate_ego" }],
    ["doubt", "doubt", "pitch_pillar", directive("pitch_pillar"), false, { objective: "build_identity" }],
    ["another signal keeps the turn's objective", "small_talk", "book_next_step", directive("x"), false, { objective: "book_next_step", mode: "close" }],
    ["an objection objective", "information", "isolate_objection", directive("x"), false, { mode: "objection" }],
    ["a recovery request", "buying_signal", "pitch_pillar", directive("clarify", "slow_down"), true, { objective: "recover", mode: "save_me", stop_selling: true, warning: "" }],
  ];
  it.each(cases)("%s", (_name, signalType, objective, d, recovery, expected) => {
    const turn = turnWith({ signal_type: signalType, objective, warning: null });
    expect(applyDirective(turn, d, recovery)).toEqual({ ...turn, ...expected });
  });

  it("keeps the turn's own warning without a banner", () => {
    expect(applyDirective(turnWith({ warning: "Mind the budget" }), directive("x"), false).warning).toBe("Mind the budget");
  });
});

describe("repLinesSince", () => {
  const transcript = transcriptOf("rep: a", "them: b", "rep: c", "them: d", "rep: e");
  const cases: Array<[string | null, string[]]> = [
    [null, ["u0", "u2", "u4"]],
    ["", ["u0", "u2", "u4"]],
    ["gone", ["u0", "u2", "u4"]],
    ["u1", ["u2", "u4"]],
    ["u4", []],
  ];
  it.each(cases)("since %j", (id, ids) => {
    expect(repLinesSince(transcript, id).map((u) => u.id)).toEqual(ids);
  });
});

describe("mergeTurn", () => {
  it("merges with the reply's own objective and next move when there is no directive", () => {
    const transcript = transcriptOf("rep: How many leads do you get?", "them: Actually", "them: it's 20 leads a month.");
    const { turn, state } = mergeTurn(defaultCallState, turnWith(), null, transcript, null, false);
    expect(turn.objective).toBe("quantify_pain");
    expect(state).toMatchObject({
      pain_identified: true,
      asked: expect.objectContaining({ quantify: true }),
      quantified_cost: "Actually it's 20 leads a month.",
      next_objective: "Quantify the pain",
      stage: "quantify",
    });
  });

  it("takes the next objective from the directive's reason, and the rep's lines since the last suggestion", () => {
    const transcript = transcriptOf("rep: How many leads do you get?", "them: Some.", "rep: Nice.");
    const { state } = mergeTurn(defaultCallState, turnWith(), directive("clarify", null, "Ask again"), transcript, "u1", false);
    expect(state.next_objective).toBe("Ask again");
    expect(state.asked.quantify).toBe(false);
  });
});
