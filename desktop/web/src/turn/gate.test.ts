import { describe, expect, it } from "vitest";
import { classifySignal, lastRepLine, prospectRun, turnGate, wordCount } from "./gate";
import { transcriptOf } from "./testTranscript";
import type { GateReason } from "../shared/turnTypes";

describe("turnGate", () => {
  const cases: Array<[string, string[], boolean, GateReason]> = [
    ["an empty transcript is the opening", [], true, "opening"],
    [
      "the rep spoke last, whatever the prospect said",
      ["them: How much does it cost?", "rep: Let me walk you through it."],
      false,
      "rep_spoke_last",
    ],
    ["a turn of blanks only", ["rep: Hi.", "them:   ", "them: "], false, "empty"],
    ["a question mark ends the turn", ["them: is that too expensive?  "], true, "question"],
    ["a lexicon hit", ["them: Honestly that sounds too expensive"], true, "signal_lexicon"],
    [
      "a hypothetical buying signal still passes",
      ["them: suppose we sign up today"],
      true,
      "signal_lexicon",
    ],
    [
      "okay answers the rep's question",
      ["rep: Do you run ads yourself?", "them: okay."],
      true,
      "answers_rep_question",
    ],
    ["okay after a statement", ["rep: We work with agencies.", "them: okay."], false, "backchannel"],
    [
      "a murmur never answers the rep's question",
      ["rep: Do you run ads yourself?", "them: mm-hmm."],
      false,
      "backchannel",
    ],
    [
      "a question asked earlier by the rep does not count",
      ["rep: Do you run ads?", "them: Sure.", "rep: We help with that.", "them: okay."],
      false,
      "backchannel",
    ],
    ["three words are a fragment", ["them: we lost clients"], false, "fragment"],
    ["four words are content", ["them: we lost three clients"], true, "content"],
    [
      "several lines make one turn",
      ["rep: Right.", "them: we lost", "them: three clients"],
      true,
      "content",
    ],
    [
      "a question mark inside the turn is not at its end",
      ["them: really?", "them: we tried"],
      false,
      "fragment",
    ],
  ];
  it.each(cases)("%s", (_name, lines, ok, reason) => {
    expect(turnGate(transcriptOf(...lines))).toEqual({ ok, reason });
  });
});

describe("classifySignal", () => {
  const cases: Array<[string, string | null]> = [
    ["How do we get started", "buying_signal"],
    ["That's too expensive, but what are the next steps", "buying_signal"],
    ["Suppose we sign up, what happens then", "question"],
    ["If we did go ahead, when can we start", "question"],
    ["OK, I'm in.", "buying_signal"],
    ["I'm in", "buying_signal"],
    ["im in, let's go", "buying_signal"],
    ["I'm in where do I sign", "buying_signal"],
    ["I'm in the office all week", null],
    ["I'm in. Anyway, tell me about the team", null],
    ["I'd have to run it by my wife", "objection_authority"],
    ["It has to go through procurement", "objection_authority"],
    ["Can we revisit this next quarter", "objection_timing"],
    ["Let me think about it", "smokescreen"],
    ["We got burned by the last agency", "objection_trust"],
    ["Can you give me some references", "objection_proof"],
    ["Do you have a case study for a firm like ours", "objection_proof"],
    ["Send over your case studies", "objection_proof"],
    ["What if it doesn't work", "objection_fear"],
    ["That sounds risky to me", "objection_fear"],
    ["Are the results guaranteed", "objection_fear"],
    ["Can you do 15 a month", "objection_price"],
    ["Can you do $1,500 instead", "objection_price"],
    ["We're fine doing it ourselves", "objection_need"],
    ["Our industry is different", "objection_fit"],
    ["HOW MUCH would that be", "price_question"],
    ["The weather has been lovely", null],
  ];
  it.each(cases)("%j gives %s", (text, type) => {
    expect(classifySignal(text)).toBe(type);
  });
});

describe("transcript helpers", () => {
  const runs: Array<[string, string[], string[]]> = [
    ["nothing said", [], []],
    ["no rep line: everything", ["them: a", "them: b"], ["u0", "u1"]],
    ["rep last: nothing", ["them: a", "rep: b"], []],
    ["after the rep's last line", ["them: a", "rep: b", "them: c", "them: d"], ["u2", "u3"]],
  ];
  it.each(runs)("prospectRun: %s", (_name, lines, ids) => {
    expect(prospectRun(transcriptOf(...lines)).map((u) => u.id)).toEqual(ids);
  });

  it("lastRepLine finds the rep's last line or none", () => {
    expect(lastRepLine(transcriptOf("rep: a", "rep: b", "them: c"))?.id).toBe("u1");
    expect(lastRepLine(transcriptOf("them: c"))).toBeNull();
  });

  it.each([
    ["", 0],
    ["   ", 0],
    ["one", 1],
    ["  two\n words\t and  four ", 4],
  ])("wordCount(%j) is %i", (text, count) => {
    expect(wordCount(text)).toBe(count);
  });
});
