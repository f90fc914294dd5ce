import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client";
import { defaultCallState } from "../../shared/turnTypes";
import { engineHarness, replyText, settled, startTime, type EngineHarness } from "./testHarness";

/** A call whose opening request was answered, with the prospect's line that asks for a turn. */
async function callAwaitingTurn(): Promise<EngineHarness> {
  const h = engineHarness();
  await h.startCall();
  h.clock.advance(1_000);
  h.final("remote", "We lost three clients.");
  return h;
}

describe("one request at a time", () => {
  it("aborts once for two triggers and sends one queued request, a recovery one when either was", async () => {
    const h = await callAwaitingTurn();
    const first = h.lastTurn();
    first.chunk('{"say_this":"Half a line"');
    expect(h.state().streamingLine).toBe("Half a line");
    h.engine.requestTurn(true);
    expect(h.state().streamingLine).toBeNull();
    h.clock.advance(500);
    h.final("remote", "And two more left us.", { speech_final: true });
    expect([h.turns.length, h.aborts()]).toEqual([2, 1]);
    await settled();
    expect([h.turns.length, h.aborts()]).toEqual([3, 1]);
    expect(h.lastTurn().body).toMatchObject({ save_me: true });
    expect(h.lastTurn().body.transcript.map((u) => u.text)).toEqual(["We lost three clients.", "And two more left us."]);
    // The aborted request showed, logged and changed nothing.
    expect(h.log.some((line) => line.includes("turn failed"))).toBe(false);
    expect(h.state()).toMatchObject({ phase: "thinking", errorText: null, suggestions: [] });
  });

  it("stops thinking when the request that replaced an aborted one is refused", async () => {
    const h = await callAwaitingTurn();
    h.clock.advance(500);
    h.final("remote", "And two more left us.", { speech_final: true });
    h.final("mic", "Right, let me check.");
    await settled();
    expect([h.turns.length, h.aborts()]).toEqual([2, 1]);
    expect(h.state().phase).not.toBe("thinking");
  });

  it("adds a suggestion and marks the turn as answered", async () => {
    const h = await callAwaitingTurn();
    const turn = h.lastTurn();
    turn.headers({ "X-Quorn-Objective": "quantify_pain", "X-Quorn-Banner": "slow_down", "X-Quorn-Reason": "Let it land" });
    expect(h.state().shownDirective).toEqual({ objective: "quantify_pain", banner: "slow_down", reason: "Let it land" });
    await turn.finish(replyText({ follow_up: "And per year?" }));
    const [suggestion] = h.state().suggestions;
    expect(suggestion).toMatchObject({
      say_this: "What would fixing that be worth to you?",
      follow_up: "And per year?",
      warning: "Let it land",
      banner: "slow_down",
      save_me: false,
      at_utterance: h.state().transcript[0]?.id,
      t: 1_300,
    });
    // Scripts that show the overlay time their screenshot from this line.
    expect(h.log).toContain("overlay: line on screen (suggestion 1)");
    expect(h.state()).toMatchObject({ phase: "locked", streamingLine: null, shownDirective: null });
    expect(h.state().callState).toMatchObject({ pain_identified: true, turn_count: 1, next_objective: "Let it land" });
    // The answered turn asks no more at the next utterance end.
    h.transcript({ kind: "utterance_end", channel: "remote" });
    expect(h.turns).toHaveLength(2);
  });

  it("after a 204 is locked with nothing changed, and a later utterance end asks again", async () => {
    const h = await callAwaitingTurn();
    h.lastTurn().headers({ "X-Quorn-Objective": "x", "X-Quorn-Banner": "stop_selling" });
    const before = h.state();
    await h.lastTurn().finish("");
    expect(h.state()).toEqual({ ...before, phase: "locked", shownDirective: null });
    h.transcript({ kind: "utterance_end", channel: "remote" });
    expect(h.turns).toHaveLength(3);
  });

  it("holds on a mid-thought: merges the state, adds no suggestion, keeps the last line", async () => {
    const h = await callAwaitingTurn();
    await h.lastTurn().finish(replyText({ say_this: "First line" }));
    h.clock.advance(1_000);
    h.final("remote", "So what I was going to say.");
    h.lastTurn().chunk('{"say_this":"Wait for it",');
    await h.lastTurn().finish(replyText({ say_this: "Wait for it", signal_type: "mid_thought", state: { desired_outcome: true } }));
    expect(h.state().suggestions.map((s) => s.say_this)).toEqual(["First line"]);
    expect(h.state()).toMatchObject({ phase: "locked", streamingLine: null });
    expect(h.state().callState).toMatchObject({ desired_outcome: true, turn_count: 2, last_objective: "hold" });
    h.transcript({ kind: "utterance_end", channel: "remote" });
    expect(h.turns).toHaveLength(4);
  });

  it("treats a blank line like a hold", async () => {
    const h = await callAwaitingTurn();
    await h.lastTurn().finish(replyText({ say_this: "  " }));
    expect(h.state().suggestions).toEqual([]);
    expect(h.state().callState.turn_count).toBe(1);
  });

  it("sends the last 60 of 75 suggestions", async () => {
    const h = engineHarness();
    await h.startCall();
    for (let i = 0; i < 75; i += 1) {
      h.clock.advance(1_000);
      h.final("remote", `We lost ${i} clients last year.`);
      await h.lastTurn().finish(replyText({ say_this: `Line ${i}` }));
    }
    h.clock.advance(1_000);
    h.final("remote", "What else can you tell me?");
    const sent = h.lastTurn().body.suggestions.map((s) => s.say_this);
    expect(h.state().suggestions).toHaveLength(75);
    expect(sent).toEqual(Array.from({ length: 60 }, (_, i) => `Line ${i + 15}`));
  });
});

describe("failures", () => {
  const cases: Array<[string, (h: EngineHarness) => Promise<void>, string, string]> = [
    ["an error reply", (h) => h.lastTurn().fail(new ApiError(502, "No suggestion came back.")), "No suggestion came back.", "overlay: turn failed: 502 No suggestion came back."],
    ["a failure without a message", (h) => h.lastTurn().fail(new TypeError("")), "Lost the connection.", "overlay: turn failed: Lost the connection."],
    ["a failure that is no error", (h) => h.lastTurn().fail("gone"), "Lost the connection.", "overlay: turn failed: Lost the connection."],
    ["a network error", (h) => h.lastTurn().fail(new TypeError("Load failed")), "Load failed", "overlay: turn failed: Load failed"],
    ["a reply that is not JSON", (h) => h.lastTurn().finish("<html>oops</html>"), "The suggestion could not be read.", "overlay: turn failed: The suggestion could not be read."],
    ["a reply that is a list", (h) => h.lastTurn().finish("[1,2]"), "The suggestion could not be read.", "overlay: turn failed: The suggestion could not be read."],
    ["a turn without say_this", (h) => h.lastTurn().finish('{"state":{}}'), "The suggestion could not be read.", "overlay: turn failed: The suggestion could not be read."],
    ["a turn without state", (h) => h.lastTurn().finish('{"say_this":"Hi"}'), "The suggestion could not be read.", "overlay: turn failed: The suggestion could not be read."],
  ];
  it.each(cases)("%s fails the turn and the next utterance end asks again", async (_name, answer, shown, logged) => {
    const h = await callAwaitingTurn();
    h.lastTurn().headers({ "X-Quorn-Objective": "clarify", "X-Quorn-Banner": "slow_down" });
    h.lastTurn().chunk('{"say_this":"Shown"');
    await answer(h);
    expect(h.state()).toMatchObject({ errorText: shown, streamingLine: null, phase: "locked", suggestions: [], callState: defaultCallState });
    expect(h.state().shownDirective?.banner).toBe("slow_down");
    expect(h.log).toContain(logged);
    h.transcript({ kind: "utterance_end", channel: "remote" });
    expect(h.turns).toHaveLength(3);
    expect(h.state().errorText).toBeNull();
  });
});

describe("request body", () => {
  it("carries the delivery gathered before the request and measures afresh after it", async () => {
    const h = engineHarness();
    await h.startCall();
    h.final("mic", "How many leads do you lose?");
    h.clock.advance(700);
    h.transcript({ kind: "speech_started", channel: "remote" });
    h.emit("levels", { mic: 0.2, remote: 0.345 });
    h.emit("levels", { mic: 0.2, remote: 0.1 });
    h.final("remote", "About twenty a month,", { start: 1, end: 2.5 });
    h.clock.advance(300);
    h.final("remote", "maybe thirty.", { start: 2.5, end: 3.5, speech_final: true });
    expect(h.lastTurn().body.tone).toEqual({ pause_ms: 700, wps: 2.4, level: 0.35 });
    h.final("remote", "Hard to say.", { start: 4, end: 4.2, speech_final: true });
    await h.lastTurn().fail(new TypeError("x"));
    await settled();
    expect(h.lastTurn().body.tone).toEqual({ level: 0 });
  });

  const speechEnds: Array<[string, boolean, number | null, number, number]> = [
    ["the final's end on the stream's clock", true, null, 2.5, startTime + 300 + 2_500],
    ["an end in the future: the last call-audio interim", true, 3_100, 9, startTime + 300 + 3_100],
    ["an end in the future and no interim: the final's arrival", true, null, 9, startTime + 300 + 4_000],
    ["not connected: the last interim", false, 3_100, 2.5, startTime + 300 + 3_100],
  ];
  it.each(speechEnds)("t_speech_end from %s", async (_name, connected, interimAt, end, speechEnd) => {
    const h = engineHarness();
    await h.startCall();
    if (connected) h.transcript({ kind: "connected" });
    if (interimAt !== null) {
      h.clock.advance(interimAt);
      h.transcript({ kind: "interim", channel: "remote", text: "We lost three" });
    }
    h.clock.advance(4_000 - (interimAt ?? 0));
    h.final("remote", "We lost three clients.", { start: 1, end });
    expect(h.lastTurn().body).toMatchObject({ t_speech_end: speechEnd, t_final: startTime + 4_300, t_request: startTime + 4_300 });
  });

  it("sends the opening request 300 ms after the call start, with the marks an earlier final left", async () => {
    const h = engineHarness();
    h.final("remote", "Hello?");
    h.clock.advance(1_000);
    h.emit("call-start", { callId: "c7", lead: { name: "Ada", company: "" }, memory: null });
    h.clock.advance(299);
    expect(h.turns).toHaveLength(0);
    h.clock.advance(1);
    expect(h.lastTurn().callId).toBe("c7");
    expect(h.lastTurn().body).toMatchObject({ transcript: [], save_me: false, t_speech_end: startTime, t_final: startTime });

    const fresh = engineHarness();
    await fresh.startCall();
    expect(fresh.lastTurn().body).not.toHaveProperty("t_speech_end");
    expect(fresh.lastTurn().body).not.toHaveProperty("t_final");
  });
});

describe("call start", () => {
  it("resets the call but keeps the notice, the counts and the marks of the last final", async () => {
    const h = engineHarness();
    await h.startCall("c1");
    ["Hi there friend", "Can you hear me", "Hello anyone there"].forEach((text) => h.final("mic", text));
    expect(h.state().notice).toMatch(/^Hearing only your side/);
    h.transcript({ kind: "error", message: "Bad audio" });
    h.emit("call-start", { callId: "c2", lead: { name: "Bo" }, memory: { pain: 1 } });
    expect(h.state()).toMatchObject({ call: { callId: "c2", lead: { name: "Bo", company: "" }, memory: { pain: 1 } }, transcript: [], suggestions: [], phase: "idle", errorText: null });
    expect(h.state().notice).toMatch(/^Hearing only your side/);
    for (let i = 4; i <= 10; i += 1) h.final("mic", `Still only me ${i}`);
    expect(h.log.at(-1)).toBe("overlay: final #10 on mic, 4 words, speech_final=false");
  });

  it("aborts a request of the previous call, which then merges nothing into the new one", async () => {
    const h = await callAwaitingTurn();
    const old = h.lastTurn();
    old.chunk('{"say_this":"Old line"');
    h.emit("call-start", { callId: "c2", lead: { name: "Bo", company: "" }, memory: null });
    expect(old.signal.aborted).toBe(true);
    expect(h.state().streamingLine).toBeNull();
    await settled();
    h.clock.advance(300);
    expect(h.lastTurn().callId).toBe("c2");
    expect(h.turns).toHaveLength(3);
  });

  it("ignores a call start without a call id, and an opening timer of a replaced call", async () => {
    const h = engineHarness();
    h.emit("call-start", { lead: { name: "Ada" } });
    h.emit("call-start", "c1");
    expect(h.state().call).toBeNull();
    h.emit("call-start", { callId: "c1" });
    h.clock.advance(100);
    h.emit("call-start", { callId: "c2" });
    h.clock.advance(300);
    expect(h.turns.map((t) => t.callId)).toEqual(["c2"]);
  });
});

describe("one-side notice", () => {
  const micOnly = (h: EngineHarness) => ["Hi there friend", "Can you hear me", "Hello anyone there"].forEach((text) => h.final("mic", text));

  it.each([
    ["macOS", "MacIntel", "check System Settings > Privacy & Security > Screen & System Audio Recording for Quornvale."],
    ["Linux", "Linux x86_64 Mozilla/5.0 (X11; Linux x86_64)", "choose ‘Anything playing on this computer’ for the next call."],
  ])("is raised by three microphone lines alone on %s", (_name, platform, ending) => {
    const h = engineHarness({ platform });
    micOnly(h);
    expect(h.state().notice?.startsWith("Hearing only your side. The other side is silent: ")).toBe(true);
    expect(h.state().notice?.endsWith(ending)).toBe(true);
  });

  it("is cleared by the first call-audio line and never raised again in this run", async () => {
    const h = engineHarness();
    micOnly(h);
    h.final("remote", "Yes I can hear you");
    expect(h.state().notice).toBeNull();
    h.emit("call-start", { callId: "c2" });
    micOnly(h);
    micOnly(h);
    expect(h.state().notice).toBeNull();
  });

  it("leaves any other notice alone", () => {
    const h = engineHarness();
    h.emit("capture_status", { state: "reconnecting", attempt: 2, message: "Transcription dropped. Reconnecting." });
    h.final("remote", "Hello there");
    expect(h.state().notice).toBe("Reconnecting transcription (2)…");
  });
});

describe("intake", () => {
  it("moves the phase with speech, except while thinking", async () => {
    const h = engineHarness();
    const phases = () => h.state().phase;
    h.transcript({ kind: "interim", channel: "remote", text: "We" });
    expect([phases(), h.state().interimLine]).toEqual(["listening", "We"]);
    h.transcript({ kind: "speech_started", channel: "mic" });
    expect(phases()).toBe("rep");
    h.transcript({ kind: "interim", channel: "mic", text: "So" });
    expect(phases()).toBe("rep");
    h.final("remote", "", { speech_final: true });
    expect(h.state().interimLine).toBe("");
    await h.startCall();
    h.clock.advance(1_000);
    h.final("remote", "We lost three clients.");
    h.transcript({ kind: "interim", channel: "remote", text: "And" });
    h.transcript({ kind: "speech_started", channel: "mic" });
    expect(phases()).toBe("thinking");
  });

  it("follows the transcription's connection and shows its error", () => {
    const h = engineHarness();
    h.transcript({ kind: "connected" });
    expect(h.state().live).toBe(true);
    h.transcript({ kind: "closed", reason: "audio ended" });
    h.transcript({ kind: "error", message: "Service unreachable" });
    expect(h.state()).toMatchObject({ live: false, errorText: "Service unreachable" });
    expect(h.log).toEqual([
      "overlay: transcription connected",
      "overlay: transcription closed (audio ended)",
      "overlay: transcription error: Service unreachable",
    ]);
  });

  it("keeps utterances with their speaker and time since the call start", async () => {
    const h = engineHarness();
    await h.startCall();
    h.clock.advance(1_234);
    h.final("mic", "Hello");
    h.final("remote", "Hi");
    h.final("mic", "  ");
    expect(h.state().transcript.map(({ t, speaker, text }) => [t, speaker, text])).toEqual([
      [1_534, "me", "Hello"],
      [1_534, "them", "Hi"],
    ]);
    expect(h.state().transcript.every((u) => /^[0-9a-z]{1,8}$/.test(u.id))).toBe(true);
  });

  it("logs finals at 1, 2, 3 and every tenth", () => {
    const h = engineHarness();
    for (let i = 0; i < 30; i += 1) h.final("mic", `line number ${i}`);
    expect(h.log.map((line) => /#(\d+)/.exec(line)?.[1])).toEqual(["1", "2", "3", "10", "20", "30"]);
  });
});

describe("listening", () => {
  it("stops listening, also when stopped before the listeners are in place", async () => {
    const h = engineHarness();
    const stop = h.engine.connect();
    stop();
    await settled();
    h.emit("call-start", { callId: "c1" });
    h.clock.advance(300);
    expect([h.turns.length, h.aborts()]).toEqual([1, 0]);
  });
});

describe("bad input", () => {
  const events: Array<[string, unknown]> = [
    ["no payload", undefined],
    ["a text", "final"],
    ["an unknown kind", { kind: "partial", channel: "remote", text: "x" }],
    ["a final without a channel", { kind: "final", text: "We lost three clients.", speech_final: true }],
    ["a final on an unknown channel", { kind: "final", channel: 2, text: "We lost three clients." }],
    ["an interim without a channel", { kind: "interim", text: "x" }],
    ["a final whose text is no text", { kind: "final", channel: "remote", text: 5, speech_final: true }],
    ["a final whose times are no numbers", { kind: "final", channel: "mic", text: "Hello there", start: "0", end: null }],
    ["levels that are no numbers", { mic: "x", remote: "y" }],
  ];
  it.each(events)("%s does not throw and the engine goes on", async (_name, payload) => {
    const h = engineHarness();
    await h.startCall();
    expect(() => h.transcript(payload)).not.toThrow();
    expect(() => h.emit("levels", payload)).not.toThrow();
    expect(() => h.emit("capture_status", payload)).not.toThrow();
    h.clock.advance(1_000);
    h.final("remote", "We lost three clients.");
    expect(h.turns).toHaveLength(2);
    expect(h.log.some((line) => line.includes("handler failed"))).toBe(false);
  });

  it("streams a huge reply to its end and stays usable", async () => {
    const h = await callAwaitingTurn();
    const reply = replyText({ signal: "x".repeat(4 << 20), say_this: "Found at the end" });
    for (let end = 65_536; end < reply.length; end += 65_536) h.lastTurn().chunk(reply.slice(0, end));
    h.lastTurn().chunk(reply);
    expect(h.state().streamingLine).toBe("Found at the end");
    await h.lastTurn().finish(reply);
    expect(h.state().suggestions.map((s) => s.say_this)).toEqual(["Found at the end"]);
  });
});
