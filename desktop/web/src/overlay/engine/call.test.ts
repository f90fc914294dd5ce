import { describe, expect, it } from "vitest";
import { engineHarness, replyText, settled, type EngineHarness } from "./testHarness";

const storedCall = JSON.stringify({ callId: "c9", lead: { name: "Ada", company: "Acme" }, memory: { still_need: ["Budget"], x: [1] } });

/** A call with one suggestion shown. */
async function callWithSuggestion(): Promise<EngineHarness> {
  const h = engineHarness();
  await h.startCall("c1");
  h.clock.advance(1_000);
  h.final("remote", "We lost three clients.");
  await h.lastTurn().finish(replyText());
  return h;
}

describe("the call at load", () => {
  const cases: Array<[string, Record<string, string>, string | null]> = [
    ["a stored call", { "quornvale.activeCall": storedCall }, "c9"],
    ["no stored call", {}, null],
    ["text that is not JSON", { "quornvale.activeCall": "{callId" }, null],
    ["JSON without a call id", { "quornvale.activeCall": '{"lead":{}}' }, null],
  ];
  it.each(cases)("%s", (_name, storage, callId) => {
    expect(engineHarness({ storage }).state().call?.callId ?? null).toBe(callId);
  });

  it("passes the lead's memory on as it was stored", () => {
    expect(engineHarness({ storage: { "quornvale.activeCall": storedCall } }).state().call?.memory).toEqual({ still_need: ["Budget"], x: [1] });
  });
});

describe("a call that outlives its program", () => {
  const line = (id: string, text: string) => ({ id, t: 1_000, speaker: "them", text });
  const record = (callId: string) =>
    JSON.stringify({ callId, transcript: [line("u1", "We lost three clients."), line("u2", "Twenty a month.")], callState: { stage: "pain", turn_count: 2 } });
  const leftOver = { "quornvale.activeCall": storedCall, "quornvale.callRecord": record("c9") };
  const opened = (h: EngineHarness) => h.calls.filter(([name]) => name === "open");

  it("keeps the lines and the call state beside the stored call as they come, for each call anew", async () => {
    const h = engineHarness();
    const kept = () => JSON.parse(h.stored.get("quornvale.callRecord") ?? "null");
    await h.startCall("c1");
    h.final("remote", "We lost three clients.");
    expect(kept()).toMatchObject({ callId: "c1", transcript: [{ speaker: "them", text: "We lost three clients." }] });
    expect(kept().callState).toEqual(h.state().callState);
    h.final("mic", "How many a month?");
    h.final("remote", "Twenty, \"give or take\".");
    expect(kept()).toEqual({ callId: "c1", transcript: h.state().transcript, callState: h.state().callState });

    await h.engine.endCall();
    await h.startCall("c2");
    h.final("remote", "Who else decides?");
    expect(kept()).toEqual({ callId: "c2", transcript: h.state().transcript, callState: h.state().callState });
    expect(kept().transcript.map((u: { text: string }) => u.text)).toEqual(["Who else decides?"]);
  });

  const loads: Array<[string, Record<string, string>, string[]]> = [
    ["the record of the stored call", leftOver, ["We lost three clients.", "Twenty a month."]],
    ["a record of another call", { ...leftOver, "quornvale.callRecord": record("c8") }, []],
    ["a record that cannot be read", { ...leftOver, "quornvale.callRecord": '{"callId":"c9","transcript":[1]' }, []],
  ];
  it.each(loads)("at load takes %s", (_name, storage, lines) => {
    expect(engineHarness({ storage }).state().transcript.map((u) => u.text)).toEqual(lines);
  });

  it("is ended, when the next call asks, with every line it had and without its summary page", async () => {
    const h = engineHarness({ storage: leftOver });
    h.emit("call-end-request", { callId: "c9" });
    await settled();
    expect(h.calls.find(([name]) => name === "end")?.[1]).toMatchObject({
      callId: "c9",
      transcript: [{ text: "We lost three clients." }, { text: "Twenty a month." }],
      state: { stage: "pain", turn_count: 2 },
    });
    expect(opened(h)).toEqual([]);
    expect([...h.stored.keys()]).toEqual([]);
    expect(h.calls.map(([name]) => name)).toContain("emit call-ended");
  });

  it("that this run took, on a page loaded again, ends as any call does", async () => {
    const h = engineHarness({ storage: leftOver, session: { "quornvale.callTakenHere": "c9" } });
    await h.engine.endCall();
    expect(opened(h)).toEqual([["open", "https://service.test/quornvale/call/c9/summary"]]);
  });
});

describe("endCall", () => {
  it("stops capture, ends the call with the service, opens its summary, then forgets it and hides", async () => {
    const h = await callWithSuggestion();
    h.clock.advance(1_000);
    h.final("remote", "And one more thing.");
    const inFlight = h.lastTurn();
    const ending = h.engine.endCall();
    expect(h.state().ending).toBe(true);
    expect(inFlight.signal.aborted).toBe(true);
    await ending;
    const { transcript } = h.state();
    expect(h.calls.filter(([name]) => name !== "turn")).toEqual([
      ["stop_capture", undefined],
      ["end", { callId: "c1", transcript, state: expect.objectContaining({ turn_count: 1 }) }],
      ["open", "https://service.test/quornvale/call/c1/summary"],
      ["storage remove", "quornvale.activeCall"],
      ["storage remove", "quornvale.callRecord"],
      ["emit call-ended", { callId: "c1" }],
      ["overlay", { visible: false }],
    ]);
    expect(h.state()).toMatchObject({ call: null, ending: false, errorText: null, streamingLine: null });
    await settled();
    expect(h.turns).toHaveLength(3);
  });

  const failures: Array<[string, string, unknown, string, string[]]> = [
    ["a failing stop_capture (plain text)", "stop_capture", "no session", "Couldn't finish the call.", ["stop_capture"]],
    ["a failing end request", "end", new Error("Call not found."), "Call not found.", ["stop_capture", "end"]],
    ["a failing browser", "open", new Error(""), "Couldn't finish the call.", ["stop_capture", "end", "open"]],
  ];
  it.each(failures)("%s stops the flow but still forgets the call and hides", async (_name, command, error, shown, made) => {
    const h = await callWithSuggestion();
    h.failCommand(command, error);
    await h.engine.endCall();
    expect(h.calls.map(([name]) => name).filter((name) => name !== "turn")).toEqual([
      ...made,
      "storage remove",
      "storage remove",
      "emit call-ended",
      "overlay",
    ]);
    expect(h.state()).toMatchObject({ call: null, ending: false, errorText: shown });
  });

  it("does nothing without a call or while ending, and answers the main window's end request", async () => {
    const h = engineHarness();
    await h.engine.endCall();
    expect(h.calls).toEqual([]);
    await h.startCall("c1");
    const first = h.engine.endCall();
    h.emit("call-end-request", { callId: "c1" });
    await first;
    expect(h.calls.filter(([name]) => name === "stop_capture")).toHaveLength(1);
    await h.startCall("c2");
    // A self-test's late timer for the call that already ended leaves the new one running.
    h.emit("call-end-request", { callId: "c1" });
    await settled();
    expect(h.calls.filter(([name]) => name === "stop_capture")).toHaveLength(1);
    h.emit("call-end-request", { callId: "c2" });
    await settled();
    expect(h.calls.filter(([name]) => name === "stop_capture")).toHaveLength(2);
  });

  it("asks for no turn while the call ends", async () => {
    const h = engineHarness();
    await h.startCall("c1");
    h.failCommand("end", new Error("slow"));
    const ending = h.engine.endCall();
    h.clock.advance(1_000);
    h.final("remote", "Wait, one more thing.", { speech_final: true });
    h.engine.requestTurn(true);
    await ending;
    expect(h.turns).toHaveLength(1);
  });
});

describe("the end of a call waits for its session's last results", () => {
  const running = { state: "running", mic: "Microphone", remote: "all system audio" };
  const stopped = { state: "stopped", reason: "stopped" };
  const endBody = (h: EngineHarness) => h.calls.find(([name]) => name === "end")?.[1] as { transcript: Array<{ text: string }> } | undefined;

  /** A call of a running session with one line, whose end has asked the shell to stop. */
  async function ending(): Promise<{ h: EngineHarness; ended: Promise<void> }> {
    const h = engineHarness();
    h.emit("capture_status", running);
    await h.startCall("c1");
    h.final("remote", "We lost three clients.");
    const ended = h.engine.endCall();
    await settled();
    return { h, ended };
  }

  it("takes every final that comes before \"stopped\" into the end request, and logs nothing of the wait", async () => {
    const { h, ended } = await ending();
    expect(h.calls.map(([name]) => name)).toContain("stop_capture");
    expect(endBody(h)).toBeUndefined();
    h.clock.advance(300);
    h.final("remote", "And the last words.");
    h.emit("capture_status", stopped);
    await ended;
    expect(endBody(h)?.transcript.map((u) => u.text)).toEqual(["We lost three clients.", "And the last words."]);
    expect(h.calls.map(([name]) => name).slice(-5)).toEqual(["open", "storage remove", "storage remove", "emit call-ended", "overlay"]);
    expect(h.log.filter((line) => line.includes("did not report"))).toEqual([]);
    expect(h.turns).toHaveLength(2);
  });

  it("ends with what came when no \"stopped\" comes within 3 s of the reply, with one log line", async () => {
    const { h, ended } = await ending();
    h.clock.advance(2_999);
    await settled();
    expect(endBody(h)).toBeUndefined();
    h.clock.advance(1);
    await ended;
    expect(endBody(h)?.transcript.map((u) => u.text)).toEqual(["We lost three clients."]);
    expect(h.log.filter((line) => line.includes("did not report"))).toEqual([
      'overlay: capture did not report "stopped" within 3 s; ending the call with what has come',
    ]);
    h.emit("capture_status", stopped);
    expect(h.calls.filter(([name]) => name === "end")).toHaveLength(1);
  });

  it("does not wait for a session that already stopped, or when stop_capture fails", async () => {
    const h = engineHarness();
    h.emit("capture_status", running);
    await h.startCall("c1");
    h.emit("capture_status", { state: "stopped", reason: "Transcription lost. Start the call again." });
    await h.engine.endCall();
    expect(h.calls.map(([name]) => name)).toContain("end");

    h.emit("capture_status", running);
    await h.startCall("c2");
    h.failCommand("stop_capture", "no session");
    await h.engine.endCall();
    expect(h.state()).toMatchObject({ call: null, errorText: "Couldn't finish the call." });
    h.clock.advance(3_000);
    expect(h.log.filter((line) => line.includes("did not report"))).toEqual([]);
  });

  it("starts a call that comes meanwhile once the ending call's session stopped, and ends it then when asked to", async () => {
    const { h, ended } = await ending();
    h.emit("call-start", { callId: "c2", lead: { name: "Bo", company: "" }, memory: null });
    h.emit("call-end-request", { callId: "c2" });
    h.emit("capture_status", running);
    h.final("remote", "And the last words.");
    expect(h.state().call?.callId).toBe("c1");
    h.emit("capture_status", stopped);
    await ended;
    expect(h.calls.find(([name]) => name === "end")?.[1]).toMatchObject({ callId: "c1" });
    expect(endBody(h)?.transcript.map((u) => u.text)).toEqual(["We lost three clients.", "And the last words."]);
    // The window is the new call's: the ended one neither forgets it, nor tells the main window, nor hides.
    expect(h.calls.filter(([name]) => ["storage remove", "emit call-ended"].includes(name))).toEqual([]);
    expect(h.state()).toMatchObject({ call: { callId: "c2" }, ending: true, transcript: [] });
    expect(h.calls.filter(([name]) => name === "stop_capture")).toHaveLength(2);
    await settled();
    const endsOf = (callId: string) => h.calls.filter(([name, args]) => name === "end" && (args as { callId: string }).callId === callId);
    expect(endsOf("c2")).toHaveLength(0);
    h.emit("capture_status", stopped);
    await settled();
    await settled();
    expect(endsOf("c2")).toHaveLength(1);
    expect(h.state()).toMatchObject({ call: null, ending: false });
  });
});

describe("the end of a call before the program quits", () => {
  const running = { state: "running", mic: "Microphone", remote: "all system audio" };
  const stopped = { state: "stopped", reason: "stopped" };
  const ended = ["stop_capture", "end", "storage remove", "storage remove", "emit call-ended", "overlay"];
  const commands = (h: EngineHarness) => h.calls.map(([name]) => name).filter((name) => name !== "turn");

  const cases: Array<[string, (h: EngineHarness) => Promise<void>, string[], string[]]> = [
    ["without a call", async () => {}, ["ready_to_quit"], []],
    ["a running call", (h) => h.startCall("c1"), [...ended, "ready_to_quit"], ["c1"]],
    [
      "a call whose End runs",
      async (h) => {
        h.emit("capture_status", running);
        await h.startCall("c1");
        void h.engine.endCall();
      },
      [...ended, "ready_to_quit"],
      ["c1"],
    ],
    [
      "a call that waits for the end of another to start",
      async (h) => {
        h.emit("capture_status", running);
        await h.startCall("c1");
        void h.engine.endCall();
        h.emit("call-start", { callId: "c2", lead: { name: "Bo", company: "" }, memory: null });
        h.emit("capture_status", running);
      },
      // The waiting call starts once the first one's session stopped, and ends at once.
      ["stop_capture", "stop_capture", "end", ...ended.slice(1), "ready_to_quit"],
      ["c1", "c2"],
    ],
  ];
  it("ends a call that is handed over after the quit's own ends have finished", async () => {
    const h = engineHarness();
    h.emit("quit-requested");
    await settled();
    await h.startCall("c1");
    await settled();
    expect(commands(h)).toEqual(["ready_to_quit", ...ended]);
    expect(h.calls.find(([name]) => name === "end")?.[1]).toMatchObject({ callId: "c1" });
  });

  it.each(cases)("%s: every call ends without its summary page, then the shell may quit", async (_name, setup, made, endedCalls) => {
    const h = engineHarness();
    await setup(h);
    h.emit("quit-requested");
    await settled();
    // Each running session reports its end.
    h.emit("capture_status", stopped);
    await settled();
    h.emit("capture_status", stopped);
    await settled();
    await settled();
    expect(commands(h)).toEqual(made);
    expect(h.state().call).toBeNull();
    expect(h.calls.filter(([name]) => name === "end").map(([, body]) => (body as { callId: string }).callId)).toEqual(endedCalls);
  });
});

describe("explainLine", () => {
  it("fetches once for Why then Alternative, and the second press only switches the line", async () => {
    const h = await callWithSuggestion();
    const why = h.engine.explainLine("why");
    expect(h.state()).toMatchObject({ showWhy: true, explaining: true });
    const alternative = h.engine.explainLine("alternative");
    expect(h.state()).toMatchObject({ showAlternative: true, explaining: true });
    h.explains[0]?.resolve({ alternative: "Another way to say it", why: "Because it lands" });
    await Promise.all([why, alternative]);
    expect(h.explains).toHaveLength(1);
    expect(h.calls.find(([name]) => name === "explain")?.[1]).toMatchObject({
      callId: "c1",
      say_this: "What would fixing that be worth to you?",
      next_move: "Quantify the pain",
    });
    expect(h.state().suggestions.at(-1)).toMatchObject({ alternative: "Another way to say it", why: "Because it lands" });
    await h.engine.explainLine("alternative");
    expect(h.state()).toMatchObject({ showAlternative: false, explaining: false });
    expect(h.explains).toHaveLength(1);
  });

  it("gives the texts to the suggestion it asked about, even after a newer one came", async () => {
    const h = await callWithSuggestion();
    const asked = h.engine.explainLine("why");
    h.clock.advance(1_000);
    h.final("remote", "We lost two more.", { speech_final: true });
    await h.lastTurn().finish(replyText({ say_this: "Newer line" }));
    expect(h.state()).toMatchObject({ showWhy: false, showAlternative: false });
    h.explains[0]?.resolve({ alternative: "Alt", why: "Why" });
    await asked;
    expect(h.state().suggestions.map((s) => [s.say_this, s.why])).toEqual([
      ["What would fixing that be worth to you?", "Why"],
      ["Newer line", undefined],
    ]);
  });

  it("shows a failure and asks again at the next press", async () => {
    const h = await callWithSuggestion();
    const asked = h.engine.explainLine("why");
    h.explains[0]?.reject(new Error("500"));
    await asked;
    expect(h.state()).toMatchObject({ errorText: "Couldn't explain.", explaining: false });
    expect(h.state().suggestions.at(-1)).not.toHaveProperty("why");
    void h.engine.explainLine("why");
    expect(h.explains).toHaveLength(2);
  });

  it("does nothing without a suggestion", async () => {
    const h = engineHarness();
    await h.startCall();
    await h.engine.explainLine("why");
    expect(h.state().showWhy).toBe(false);
    expect(h.explains).toHaveLength(0);
  });
});

describe("capture status", () => {
  const cases: Array<[string, unknown, string, Record<string, unknown>]> = [
    ["running", { state: "running", mic: "Microphone", remote: "all system audio" }, "overlay: capture running", { notice: null }],
    ["reconnecting", { state: "reconnecting", attempt: 3, message: "Transcription dropped. Reconnecting." }, "overlay: capture reconnecting: Transcription dropped. Reconnecting.", { live: false, notice: "Reconnecting transcription (3)…" }],
    ["degraded", { state: "degraded", message: "Microphone stopped: unplugged" }, "overlay: capture degraded: Microphone stopped: unplugged", { notice: null, errorText: "Microphone stopped: unplugged" }],
    ["stopped by the user", { state: "stopped", reason: "stopped" }, "overlay: capture stopped (stopped)", { live: false, notice: null, errorText: "Earlier error" }],
    ["stopped for a reason", { state: "stopped", reason: "Transcription lost. Start the call again." }, "overlay: capture stopped (Transcription lost. Start the call again.)", { live: false, errorText: "Transcription lost. Start the call again." }],
    ["failed", { state: "failed", message: "No audio" }, "overlay: capture failed: No audio", { live: false, errorText: "No audio" }],
    ["starting", { state: "starting" }, "overlay: capture starting", { live: false, notice: "Reconnecting transcription (1)…" }],
    ["degraded without its message", { state: "degraded" }, "overlay: capture degraded", { notice: null, errorText: null }],
  ];
  it.each(cases)("%s", (_name, status, line, expected) => {
    const h = engineHarness();
    h.transcript({ kind: "connected" });
    h.transcript({ kind: "error", message: "Earlier error" });
    h.emit("capture_status", { state: "reconnecting", attempt: 1, message: "x" });
    h.emit("capture_status", status);
    expect(h.log.at(-1)).toBe(line);
    expect(h.state()).toMatchObject(expected);
  });

  it("takes the reconnecting notice down when the transcription connects again, and only that notice", () => {
    const h = engineHarness();
    h.emit("capture_status", { state: "reconnecting", attempt: 2, message: "Transcription dropped. Reconnecting." });
    h.transcript({ kind: "connected" });
    expect(h.state()).toMatchObject({ live: true, notice: null });
    for (const text of ["One two three", "Four five six", "Seven eight nine"]) h.final("mic", text);
    h.transcript({ kind: "connected" });
    expect(h.state().notice).toMatch(/^Hearing only your side/);
  });

  it("drops a state it does not know, as it drops any other unreadable payload", () => {
    const h = engineHarness();
    h.transcript({ kind: "connected" });
    const before = h.state();
    h.emit("capture_status", { state: "paused" });
    h.emit("capture_status", "stopped");
    expect(h.log.some((line) => line.startsWith("overlay: capture"))).toBe(false);
    expect(h.state()).toBe(before);
  });
});
