import { describe, expect, it } from "vitest";
import { echoMatches, echoSnippet, echoesCall, withEchoSnippet } from "./echo";
import { engineHarness } from "./testHarness";

describe("echoMatches", () => {
  const cases: Array<[string, string, string, boolean]> = [
    ["the same words", "we get about twenty leads", "We get about twenty leads a month.", true],
    ["case and marks do not count", "WE GET... about, twenty!", "we get about twenty", true],
    ["two tokens are never an echo", "twenty leads", "twenty leads", false],
    ["one-letter tokens are not counted", "a b c twenty leads", "twenty leads", false],
    ["70 per cent of the tokens", "one two three four five six seven eight nine ten", "one two three four five six seven", true],
    ["below 70 per cent", "one two three four five six seven eight nine ten", "one two three four five six", false],
    ["every repeat of a token counts", "yes yes yes no", "yes", true],
    ["other words", "that sounds great to me", "we lost three clients", false],
  ];
  it.each(cases)("%s", (_name, mic, call, matches) => {
    expect(echoMatches(mic, call)).toBe(matches);
  });
});

describe("echo snippets", () => {
  it("keeps the last twelve of the last eight seconds", () => {
    let snippets = withEchoSnippet([], echoSnippet(0, "old"));
    for (let i = 1; i <= 13; i += 1) snippets = withEchoSnippet(snippets, echoSnippet(8_000 + i, `t${i}`));
    expect(snippets.map((s) => s.text)).toEqual(Array.from({ length: 12 }, (_, i) => `t${i + 2}`));
  });

  it("compares only texts younger than eight seconds", () => {
    const snippets = [echoSnippet(1_000, "we get about twenty leads")];
    expect(echoesCall(snippets, "we get about twenty leads", 8_999)).toBe(true);
    expect(echoesCall(snippets, "we get about twenty leads", 9_000)).toBe(false);
  });
});

describe("echo drop in the intake", () => {
  it("drops a microphone line that echoes the call and leaves no trace", async () => {
    const h = engineHarness();
    await h.startCall();
    h.final("remote", "We get about twenty leads a month", { speech_final: false });
    h.clock.advance(2_000);
    h.final("mic", "about twenty leads a month");
    h.final("mic", "twenty leads");
    expect(h.state().transcript.map((u) => [u.speaker, u.text])).toEqual([
      ["them", "We get about twenty leads a month"],
      ["me", "twenty leads"],
    ]);
    expect(h.log.filter((line) => /dropped|final #/.test(line))).toEqual([
      "overlay: final #1 on remote, 7 words, speech_final=false",
      "overlay: dropped a mic line that echoed the call (1 so far)",
      "overlay: final #2 on mic, 2 words, speech_final=false",
    ]);
  });

  it("logs the drop count at 1, 2, 3 and every tenth", async () => {
    const h = engineHarness();
    h.final("remote", "we get about twenty leads a month");
    for (let i = 0; i < 20; i += 1) h.final("mic", "about twenty leads a month");
    expect(h.log.filter((line) => line.includes("dropped")).map((line) => /\((\d+) so far/.exec(line)?.[1])).toEqual([
      "1",
      "2",
      "3",
      "10",
      "20",
    ]);
  });

  it("compares against call-audio interims too", () => {
    const h = engineHarness();
    h.transcript({ kind: "interim", channel: "remote", text: "we get about twenty" });
    h.final("mic", "we get about twenty");
    expect(h.state().transcript).toEqual([]);
  });
});
