import { describe, expect, it } from "vitest";
import {
  holdsNumber,
  mergeAsked,
  mergeCallState,
  mergeObjections,
  missingDiscovery,
  stageForObjective,
  type ReceivedStateUpdate,
} from "./callStateMerge";
import { transcriptOf } from "./testTranscript";
import { deepFreeze, defaultCallState, type CallState, type Objection, type Objective } from "../shared/turnTypes";

// Inputs are frozen, so a merge that changes them in place throws.
const frozen = deepFreeze;

function stateWith(overrides: Partial<CallState>): CallState {
  return frozen(structuredClone({ ...defaultCallState, ...overrides }));
}

const discovered: Partial<CallState> = {
  pain_identified: true,
  pain_quantified: true,
  desired_outcome: true,
  urgency: "high",
  authority: "yes",
  budget: "confirmed",
};

function merge(
  previous: CallState,
  update: ReceivedStateUpdate,
  objective: Objective = "uncover_pain",
  prospectText = "",
  repLines: string[] = [],
): CallState {
  return mergeCallState(
    previous,
    frozen(update),
    objective,
    "Next",
    transcriptOf(...repLines.map((text) => `rep: ${text}`)),
    prospectText,
  );
}

describe("mergeCallState keys", () => {
  const cases: Array<[string, Partial<CallState>, ReceivedStateUpdate, Partial<CallState>]> = [
    ["a true flag stays true", { pain_identified: true }, { pain_identified: false }, { pain_identified: true }],
    ["a flag becomes true", {}, { price_asked: true }, { price_asked: true }],
    ["unknown keeps the previous value", { urgency: "low" }, { urgency: "unknown" }, { urgency: "low" }],
    ["a known value replaces a known value", { urgency: "high" }, { urgency: "low" }, { urgency: "low" }],
    ["an unknown word keeps the previous value", { authority: "yes" }, { authority: "maybe" as never }, { authority: "yes" }],
    ["a missing enumeration keeps the previous value", { budget: "asked" }, { budget: null }, { budget: "asked" }],
    ["a blank text keeps the previous one", { primary_pain: "Few leads" }, { primary_pain: "  " }, { primary_pain: "Few leads" }],
    ["a text is taken as sent", { primary_pain: "Few leads" }, { primary_pain: " No leads " }, { primary_pain: " No leads " }],
    ["an empty open objection clears it", { open_objection: "Too pricey" }, { open_objection: "" }, { open_objection: "" }],
    ["a missing open objection keeps it", { open_objection: "Too pricey" }, { open_objection: null }, { open_objection: "Too pricey" }],
    ["the next objective is the one given", {}, {}, { next_objective: "Next" }],
  ];
  it.each(cases)("%s", (_name, before, update, after) => {
    expect(merge(stateWith(before), update)).toMatchObject(after);
  });

  it("keeps the previous objections when the update has none", () => {
    const objections: Objection[] = [{ type: "fit", text: "Different", resolved: false }];
    expect(merge(stateWith({ objections }), {}).objections).toEqual(objections);
  });
});

describe("malformed updates", () => {
  const before = stateWith({ urgency: "low", primary_pain: "Few leads", objections: [{ type: "fit", text: "Different", resolved: false }] });
  const malformed: Array<[string, unknown]> = [
    ["null", null],
    ["a list", [1, 2]],
    ["a text", "state"],
    ["objections as an object", { objections: {} }],
    ["objections as a text", { objections: "x" }],
    ["objections of no known shape", { objections: [null, 3, "price", { type: "budget", text: "x" }, { text: "no type" }] }],
    ["values of other types", { urgency: 3, primary_pain: ["x"], pain_identified: "yes", open_objection: 5, quantified_cost: {} }],
  ];
  it.each(malformed)("%s changes only the page's own keys", (_name, update) => {
    const after = mergeCallState(before, update, "uncover_pain", "Next", [], "Actually it's 5 grand.");
    expect(after).toEqual({
      ...before,
      stage: "discovery",
      next_objective: "Next",
      last_objective: "uncover_pain",
      turn_count: 1,
    });
  });

  it("gives every objection a text and a boolean resolved", () => {
    const update = { objections: [{ type: "price" }, { type: "trust", text: "Burned", resolved: "yes" }] };
    expect(mergeCallState(defaultCallState, update, "hold", "Next", []).objections).toEqual([
      { type: "price", text: "", resolved: false },
      { type: "trust", text: "Burned", resolved: false },
    ]);
  });

  it("cannot change the shared start state", () => {
    expect(() => {
      (defaultCallState.asked as { pain: boolean }).pain = true;
    }).toThrow(TypeError);
    expect(() => (defaultCallState.objections as Objection[]).push({ type: "fit", text: "", resolved: false })).toThrow(TypeError);
    expect(defaultCallState.asked.pain).toBe(false);
  });
});

describe("mergeObjections", () => {
  const price = (text: string, resolved = false): Objection => ({ type: "price", text, resolved });
  const cases: Array<[string, Objection[], Objection[], Objection[]]> = [
    ["an empty text resolves the entry of that type", [price("A")], [price("", true)], [price("A", true)]],
    ["another text is a second entry", [price("A")], [price("B")], [price("A"), price("B")]],
    ["texts compare exactly", [price("A")], [price("a")], [price("A"), price("a")]],
    ["a resolved entry stays resolved", [price("A", true)], [price("A")], [price("A", true)]],
    ["only the first entry of the type changes", [price("A"), price("B")], [price("", true)], [price("A", true), price("B")]],
    [
      "another type is appended as sent",
      [price("A")],
      [{ type: "trust", text: "", resolved: false }],
      [price("A"), { type: "trust", text: "", resolved: false }],
    ],
  ];
  it.each(cases)("%s", (_name, previous, update, merged) => {
    expect(mergeObjections(frozen(previous), frozen(update))).toEqual(merged);
  });

  it("keeps the last eight entries", () => {
    const eight = Array.from({ length: 8 }, (_, i) => price(`P${i}`));
    const merged = mergeObjections(frozen(eight), [price("P8")]);
    expect(merged.map((o) => o.text)).toEqual(["P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"]);
  });
});

describe("mergeAsked", () => {
  const cases: Array<[string, string[], string[]]> = [
    ["a quantifying question", ["How many leads do you get a month?"], ["quantify"]],
    ["the same words without a question mark", ["How many leads do you get a month."], []],
    ["pain needs no question mark", ["Tell me more about that"], ["pain"]],
    ["the question mark may come in a later line", ["Who else is involved", "in this?"], ["authority"]],
    ["several cues at once", ["Why now? What's your budget?"], ["urgency", "budget"]],
    ["small talk", ["Great to meet you."], []],
  ];
  it.each(cases)("%s", (_name, lines, keys) => {
    const asked = mergeAsked(null, transcriptOf(...lines.map((l) => `rep: ${l}`)));
    expect(Object.keys(asked).filter((k) => asked[k as keyof typeof asked])).toEqual(keys);
  });

  it("never clears a flag", () => {
    const previous = frozen({ ...defaultCallState.asked, commitment: true });
    expect(mergeAsked(previous, transcriptOf("rep: Okay."))).toEqual(previous);
  });
});

describe("probes, turns and last objective", () => {
  it("counts repeated objectives as probes", () => {
    const objectives: Objective[] = ["deepen_pain", "deepen_pain", "deepen_pain", "name_outcome"];
    let state = defaultCallState;
    const seen = objectives.map((objective) => {
      state = merge(state, {}, objective);
      return [state.probes, state.turn_count, state.last_objective];
    });
    expect(seen).toEqual([
      [0, 1, "deepen_pain"],
      [1, 2, "deepen_pain"],
      [2, 3, "deepen_pain"],
      [0, 4, "name_outcome"],
    ]);
  });
});

describe("stage", () => {
  const cases: Array<[string, Objective, Partial<CallState>, ReceivedStateUpdate, string]> = [
    ["pitch before any discovery goes to the first gap", "pitch_permission", {}, {}, "pain"],
    ["pitch with a later gap", "pitch_pillar", { ...discovered, budget: "unknown" }, {}, "budget"],
    ["pitch with discovery done", "pitch_permission", discovered, {}, "pitch"],
    ["pitch once the offer is presented", "defer_price", { offer_presented: true }, {}, "pitch"],
    ["pain objective before pain is known", "uncover_pain", {}, {}, "discovery"],
    ["pain objective in the turn that finds pain", "uncover_pain", {}, { pain_identified: true }, "pain"],
    ["quantify", "quantify_pain", {}, {}, "quantify"],
    ["urgency", "commit_to_change", {}, {}, "urgency"],
    ["authority", "include_decider", {}, {}, "authority"],
    ["objection", "decision_help", {}, {}, "objection"],
    ["close", "book_next_step", {}, {}, "close"],
    ["commit", "present_price", {}, {}, "commit"],
    ["recover keeps the stage", "recover", { stage: "budget" }, {}, "budget"],
    ["hold keeps the stage", "hold", { stage: "urgency" }, {}, "urgency"],
    ["an unlisted objective keeps the stage", "brand_new" as Objective, { stage: "outcome" }, {}, "outcome"],
  ];
  it.each(cases)("%s", (_name, objective, before, update, stage) => {
    const after = merge(stateWith(before), update, objective);
    expect(after.stage).toBe(stage);
    expect(after.last_objective).toBe(objective);
  });

  const gaps: Array<[string, Partial<CallState>, string[]]> = [
    ["nothing known", {}, ["pain", "quantify", "outcome", "urgency", "authority", "budget"]],
    ["low urgency is a gap", { ...discovered, urgency: "low" }, ["urgency"]],
    ["medium urgency is not", { ...discovered, urgency: "medium" }, []],
    ["no authority and nobody named", { ...discovered, authority: "no", decision_makers: " " }, ["authority"]],
    ["no authority but the decider named", { ...discovered, authority: "no", decision_makers: "Their CFO" }, []],
  ];
  it.each(gaps)("missingDiscovery: %s", (_name, state, missing) => {
    expect(missingDiscovery(stateWith(state))).toEqual(missing);
    expect(stageForObjective("dont_pitch_yet", stateWith(state))).toBe(missing[0] ?? "pitch");
  });
});

describe("corrected cost", () => {
  const correction = "Actually, it's more like 20 leads a month. We close half of them.";
  const cases: Array<[string, Objective, Partial<CallState>, ReceivedStateUpdate, string, Partial<CallState>]> = [
    [
      "a correction with a figure while quantifying",
      "quantify_pain",
      {},
      {},
      correction,
      { quantified_cost: "Actually, it's more like 20 leads a month.", pain_quantified: true },
    ],
    [
      "every sentence with a number is kept",
      "deepen_pain",
      {},
      { quantified_cost: "" },
      "Hang on! Two jobs a week? No, three jobs a week. That hurts.",
      { quantified_cost: "Two jobs a week? No, three jobs a week.", pain_quantified: true },
    ],
    [
      "the update's new cost wins",
      "quantify_pain",
      { quantified_cost: "10 leads a month" },
      { quantified_cost: "$5k a month" },
      correction,
      { quantified_cost: "$5k a month" },
    ],
    [
      "an update that repeats the old cost is corrected",
      "quantify_pain",
      { quantified_cost: "10 leads a month" },
      { quantified_cost: "10 leads a month" },
      correction,
      { quantified_cost: "Actually, it's more like 20 leads a month." },
    ],
    [
      "a correction without a number changes nothing",
      "quantify_pain",
      {},
      {},
      "Actually, I was wrong about that.",
      { quantified_cost: "", pain_quantified: false },
    ],
    [
      "a number without a correction changes nothing",
      "quantify_pain",
      {},
      {},
      "It's 20 leads a month.",
      { quantified_cost: "", pain_quantified: false },
    ],
    [
      "another objective with a quantified cost in units",
      "name_outcome",
      { pain_quantified: true, quantified_cost: "10 leads a month" },
      {},
      correction,
      { quantified_cost: "Actually, it's more like 20 leads a month." },
    ],
    [
      "a correction that starts with wait and a comma",
      "quantify_pain",
      {},
      {},
      "Wait, it's 30 leads a month.",
      { quantified_cost: "Wait, it's 30 leads a month.", pain_quantified: true },
    ],
    [
      "another objective with a cost in per cent",
      "name_outcome",
      { pain_quantified: true, quantified_cost: "We lose 20%" },
      {},
      "Sorry, it's more like 30%.",
      { quantified_cost: "Sorry, it's more like 30%." },
    ],
    [
      "another objective while the old cost has no unit",
      "name_outcome",
      { pain_quantified: true, quantified_cost: "a lot" },
      {},
      correction,
      { quantified_cost: "a lot" },
    ],
    [
      "another objective before any cost was quantified",
      "name_outcome",
      {},
      {},
      correction,
      { quantified_cost: "", pain_quantified: false },
    ],
  ];
  it.each(cases)("%s", (_name, objective, before, update, prospect, after) => {
    expect(merge(stateWith(before), update, objective, prospect)).toMatchObject(after);
  });

  it("is cut to 300 characters without splitting a character", () => {
    const start = "Actually it's 5 grand ";
    const cost = merge(defaultCallState, {}, "quantify_pain", start + "🙂".repeat(400));
    expect(cost.quantified_cost).toBe(start + "🙂".repeat(300 - start.length));
  });
});

describe("holdsNumber", () => {
  const cases: Array<[string, boolean]> = [
    ["twenty five thousand", true],
    ["half a million", true],
    ["a quarter of a million", true],
    ["two-thirds of a grand", true],
    ["about 5k", true],
    ["$40,000 a year", true],
    ["3.5% churn", true],
    ["twenty-five", true],
    ["that's the one thing", true],
    ["we start at 10am", false],
    ["someone said so", false],
    ["no figures here", false],
  ];
  it.each(cases)("%j: %s", (text, holds) => {
    expect(holdsNumber(text)).toBe(holds);
  });
});
