import { describe, expect, it } from "vitest";
import { engineHarness } from "./testHarness";
import { completesTurn, endsSentence } from "./triggers";

describe("endsSentence", () => {
  const cases: Array<[string, boolean]> = [
    ["We lost three clients.", true],
    ["Is that right?  ", true],
    ["Wow!", true],
    ["He said \u201cno.\u201d", true],
    ['She asked "why?"', true],
    ["It's the clients'.", true],
    ["Quoted twice.\u201d\u201d", false],
    ["No mark at all", false],
    ["A mark. Then more", false],
    ["Ellipsis…", false],
  ];
  it.each(cases)("%j: %s", (text, ends) => {
    expect(endsSentence(text)).toBe(ends);
  });
});

describe("completesTurn", () => {
  const cases: Array<[string, string, boolean, boolean]> = [
    ["four words and a full stop", "We lost three clients.", false, true],
    ["two words and a full stop", "Too expensive.", false, false],
    ["two words at the end of speech", "Too expensive.", true, true],
    ["a question closed by a quotation mark", "Did he say \u201chow much?\u201d", false, true],
    ["four words without a mark", "We lost three clients", false, false],
    ["the end of speech without text", "", true, true],
  ];
  it.each(cases)("%s", (_name, text, speechFinal, completes) => {
    expect(completesTurn({ text, speech_final: speechFinal })).toBe(completes);
  });
});

describe("turn triggers in the intake", () => {
  it("asks for a turn at a call-audio final that completes one, reading that final", async () => {
    const h = engineHarness();
    await h.startCall();
    h.clock.advance(1_000);
    h.final("remote", "We lost three clients.");
    expect(h.turns).toHaveLength(2);
    expect(h.lastTurn().body.transcript.map((u) => u.text)).toEqual(["We lost three clients."]);
    expect(h.state().phase).toBe("thinking");
  });

  it("waits for the end of speech after a short sentence", async () => {
    const h = engineHarness();
    await h.startCall();
    h.clock.advance(1_000);
    h.final("remote", "Too expensive.");
    expect(h.turns).toHaveLength(1);
    h.final("remote", "", { speech_final: true });
    expect(h.turns).toHaveLength(2);
  });

  it("asks at a call-audio utterance end only for a new final and with no request in flight", async () => {
    const h = engineHarness();
    await h.startCall();
    h.transcript({ kind: "utterance_end", channel: "remote", last_word_end: 1 });
    expect(h.turns).toHaveLength(1);
    h.clock.advance(1_000);
    h.final("remote", "We lost three clients");
    h.transcript({ kind: "utterance_end", channel: "mic", last_word_end: 1 });
    expect(h.turns).toHaveLength(1);
    h.transcript({ kind: "utterance_end", channel: "remote", last_word_end: 1 });
    expect(h.turns).toHaveLength(2);
    h.transcript({ kind: "utterance_end", channel: "remote", last_word_end: 1 });
    expect(h.turns).toHaveLength(2);
    expect(h.aborts()).toBe(0);
  });

  it("asks nothing when the gate refuses the turn or there is no call", async () => {
    const h = engineHarness();
    h.final("remote", "We lost three clients.");
    expect(h.turns).toHaveLength(0);
    await h.startCall();
    h.clock.advance(1_000);
    h.final("remote", "Okay.", { speech_final: true });
    expect(h.turns).toHaveLength(1);
  });
});
