import { describe, expect, it } from "vitest";
import { audioTest, idleAudioTest, meterPercent, type AudioTestAction, type AudioTestState } from "./audioTestState";

const result = { mic: "Built-in Mic", remote: "all system audio", transcribing: false };
const run = (actions: AudioTestAction[], from: AudioTestState = idleAudioTest) => actions.reduce(audioTest, from);
const levels = (mic: number, remote: number): AudioTestAction => ({ type: "levels", levels: { mic, remote } });

describe("audio test", () => {
  it("a started test shows its sources line", () => {
    const state = run([{ type: "starting" }, { type: "started", result, at: 0 }]);
    expect(state).toMatchObject({ testing: true, info: "Mic: Built-in Mic. Other side: all system audio." });
  });

  it.each([
    ["at 0.06 nothing is heard", [levels(0.06, 0.06)], false, false],
    ["above 0.06 a side is heard", [levels(0.0601, 0.2)], true, true],
    ["a heard side stays heard when the level falls", [levels(0.5, 0), levels(0, 0)], true, false],
  ])("%s", (_name, actions, voice, other) => {
    const state = run([{ type: "starting" }, { type: "started", result, at: 0 }, ...actions]);
    expect([state.voiceHeard, state.otherHeard]).toEqual([voice, other]);
  });

  it("shows the hint for the unheard side from 10 s on, until the test stops", () => {
    const started = run([{ type: "starting" }, { type: "started", result, at: 1000 }, levels(0, 0.3)]);
    const early = audioTest(started, { type: "tick", now: 10_999 });
    expect([early.voiceHint, early.otherHint]).toEqual([false, false]);
    const due = audioTest(early, { type: "tick", now: 11_000 });
    expect([due.voiceHint, due.otherHint]).toEqual([true, false]);
    // Heard late: the hint stays until the test stops.
    const heardLate = run([levels(0.4, 0), { type: "tick", now: 12_000 }], due);
    expect([heardLate.voiceHeard, heardLate.voiceHint]).toEqual([true, true]);
    const stopped = audioTest(heardLate, { type: "stopped" });
    expect(stopped).toMatchObject({ testing: false, voiceHint: false, otherHint: false, voiceHeard: true });
    expect(audioTest(stopped, { type: "tick", now: 60_000 }).voiceHint).toBe(false);
  });

  it("a new test clears the heard flags and the last error", () => {
    const failed = run([levels(0.9, 0.9), { type: "starting" }, { type: "startFailed", error: "No microphone found." }]);
    expect(failed).toMatchObject({ testing: false, voiceHeard: false, otherHeard: false, error: "No microphone found." });
    expect(audioTest(failed, { type: "starting" }).error).toBeNull();
  });

  it.each([
    [0.424, 42],
    [1.7, 100],
    [-1, 0],
    [Number.NaN, 0],
    ["0.5", 0],
    [undefined, 0],
  ])("level %j fills %d%%", (level, percent) => {
    expect(meterPercent(level)).toBe(percent);
  });
});
