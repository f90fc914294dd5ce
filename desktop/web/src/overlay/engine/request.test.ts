import { describe, expect, it } from "vitest";
import { defaultCallState, type Suggestion, type Tone } from "../../shared/turnTypes";
import { suggestionOf, toneOf, turnRequestBody, type Delivery } from "./request";
import { transcriptOf } from "../../turn/testTranscript";
import { readTurn } from "../../turn/turnReader";
import { replyText } from "./testHarness";

describe("toneOf", () => {
  const none: Delivery = { repFinalAt: 0, prospectSpeechAt: 0, prospectWords: 0, prospectSeconds: 0, peakRemoteLevel: 0 };
  const cases: Array<[string, Partial<Delivery>, Tone]> = [
    ["nothing measured", {}, { level: 0 }],
    ["the pause after the rep", { repFinalAt: 1_000, prospectSpeechAt: 1_850 }, { pause_ms: 850, level: 0 }],
    ["no pause when the prospect spoke first", { repFinalAt: 2_000, prospectSpeechAt: 1_000 }, { level: 0 }],
    ["no pause without a rep final", { prospectSpeechAt: 1_000 }, { level: 0 }],
    ["words per second, halves upward", { prospectWords: 7, prospectSeconds: 4 }, { wps: 1.8, level: 0 }],
    ["a decimal half upward", { prospectWords: 7, prospectSeconds: 20 }, { wps: 0.4, level: 0 }],
    ["half a second is too short to measure", { prospectWords: 3, prospectSeconds: 0.5 }, { level: 0 }],
    ["the level to two decimals", { peakRemoteLevel: 0.125 }, { level: 0.13 }],
    ["a level of 1", { peakRemoteLevel: 1 }, { level: 1 }],
  ];
  it.each(cases)("%s", (_name, delivery, tone) => {
    const result = toneOf({ ...none, ...delivery });
    expect(result).toEqual(tone);
    expect(Object.keys(result)).toEqual(Object.keys(tone));
  });
});

describe("turnRequestBody", () => {
  const suggestions = Array.from({ length: 75 }, (_, i) => ({ say_this: `s${i}` }) as Suggestion);

  it("carries the last 60 suggestions and its keys in order", () => {
    const body = turnRequestBody(
      { transcript: [], callState: defaultCallState, suggestions },
      true,
      { t_speech_end: 10, t_final: 20 },
      30,
      { level: 0.5 },
    );
    expect(Object.keys(body)).toEqual(["transcript", "state", "suggestions", "save_me", "t_speech_end", "t_final", "t_request", "tone"]);
    expect(body.suggestions.map((s) => s.say_this)).toEqual(suggestions.slice(15).map((s) => s.say_this));
  });

  it("leaves the marks out while there are none", () => {
    const body = turnRequestBody({ transcript: [], callState: defaultCallState, suggestions: [] }, false, null, 30, { level: 0 });
    expect(body).not.toHaveProperty("t_speech_end");
    expect(body).not.toHaveProperty("t_final");
  });
});

describe("suggestionOf", () => {
  it("keeps every key but the state and places the suggestion at the last line", () => {
    const turn = readTurn(JSON.parse(replyText({ extra: "kept" })));
    if (!turn) throw new Error("unreadable");
    const suggestion = suggestionOf(turn, transcriptOf("them: a", "rep: b"), true, "slow_down");
    expect(suggestion).not.toHaveProperty("state");
    expect(suggestion).toMatchObject({ extra: "kept", t: 1000, at_utterance: "u1", save_me: true, banner: "slow_down" });
    expect(suggestionOf(turn, [], false, null)).toMatchObject({ t: 0, at_utterance: null, save_me: false, banner: null });
  });
});
