// @vitest-environment happy-dom
// The call start and the self-test against a real local service and the page's real bridge over a
// stand-in for the shell; every request and command lands in one list, in the order it was made.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { serviceAt } from "../../service/client";
import type { Deal } from "../../service/shapes";
import { dealMemory, startTestService, type ServiceAnswer, type TestService } from "../../service/testService";
import { setCurrentToken } from "../../service/token";
import { shellBridge, windowEvents } from "../../shell/bridge";
import { installFakeShell, type CommandHandler, type FakeShell } from "../../shell/fakeShell";
import { createQuitWatch, createWorkSet } from "../underWay";
import { quittingText, runningEndWaitMs, type CallDeps } from "./callStart";
import { maxSelfTestSeconds, runSelfTest, selfTestLead } from "./selfTest";
import { startCopilot, startTexts, type StartChoices } from "./startCopilot";

let service: TestService;
let deps: CallDeps;
let steps: string[];
let shell: FakeShell;
let emitted: Array<{ event: string; payload: unknown }>;

const zoom = { kind: "zoom", label: "Zoom", pids: [41, 42] };
const knownLead: Deal = {
  id: "d7",
  name: "Ada Lovelace",
  company: "Analytical",
  memory: dealMemory({ pain: "Few leads", close_strategy: "Book a trial", what_you_know: ["Runs a bakery"] }),
};

/** A stand-in for the shell; `arrived` sees each command as it comes. */
function installShell(failing: Record<string, string> = {}, arrived: (cmd: string) => void = () => {}) {
  const recorded = (cmd: string, result: unknown = null): CommandHandler => () => {
    steps.push(cmd);
    arrived(cmd);
    if (cmd in failing) throw failing[cmd];
    return result;
  };
  shell = installFakeShell({
    start_capture: recorded("start_capture", { mic: "Default", remote: "all system audio", transcribing: true }),
    stop_capture: recorded("stop_capture"),
    overlay: recorded("overlay"),
    app_log: () => null,
    "event.emit": ({ event, payload }) => {
      steps.push(`emit ${String(event)}`);
      emitted.push({ event: String(event), payload });
      shell.fire(String(event), payload);
    },
  });
}

/**
 * The overlay's part in the end of a call, as the main window sees it: asked to end the stored call,
 * it forgets the call and tells every window, `afterMs` later.
 */
function overlayEndingCalls(afterMs = 0): Promise<() => void> {
  return windowEvents.on<{ callId: string }>("call-end-request", ({ callId }) => {
    setTimeout(() => {
      localStorage.removeItem("quornvale.activeCall");
      void windowEvents.emit("call-ended", { callId });
    }, afterMs);
  });
}

const argsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args.args);
const logLines = () => shell.calls.filter((c) => c.cmd === "app_log").map((c) => c.args.line);

const client = () => serviceAt(service.origin).serviceClient;

beforeAll(async () => {
  service = await startTestService();
});

afterAll(() => service.close());

beforeEach(() => {
  steps = [];
  emitted = [];
  service.reset();
  service.trace = (line) => steps.push(line.replace(/calls\/[^/]+\//, "calls/:id/"));
  localStorage.clear();
  setCurrentToken("t0ken");
  installShell();
  deps = { client: client(), shell: shellBridge, events: windowEvents, starts: createWorkSet(), quit: createQuitWatch() };
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("startCopilot", () => {
  const choices = (fields: Partial<StartChoices> = {}): StartChoices => ({
    consent: true,
    lead: knownLead,
    newName: "",
    newCompany: "",
    apps: [zoom],
    appChoice: "zoom",
    ...fields,
  });

  it("runs every step in order and hands the call to the overlay, without waiting for the warm-up", async () => {
    service.answer("POST /api/quorn/calls/:id/turn", "hang");
    localStorage.setItem("quornvale.mic", "USB Mic");
    const outcome = await startCopilot(choices(), deps);

    const callId = (outcome as { callId: string }).callId;
    expect(callId).toMatch(/^call-/);
    expect(steps.filter((s) => !s.endsWith("/turn"))).toEqual([
      "POST /api/quorn/calls",
      "POST /api/quorn/calls/:id/consent",
      "POST /api/quorn/stt/token",
      "start_capture",
      "overlay",
      "emit call-start",
    ]);
    expect(steps.indexOf("POST /api/quorn/calls/:id/turn")).toBeGreaterThan(1);
    expect(service.requests[0]?.body).toEqual({ deal_id: "d7", client: "desktop" });
    expect(argsOf("start_capture")).toEqual([
      { stt_url: "wss://stt.test/listen", stt_key: "stt-key", pids: [41, 42], mic_device: "USB Mic" },
    ]);
    expect(argsOf("overlay")).toEqual([{ visible: true, width: 380, height: 330 }]);
    const call = { callId, lead: { name: "Ada Lovelace", company: "Analytical" }, memory: knownLead.memory };
    expect(emitted).toEqual([{ event: "call-start", payload: call }]);
    expect(JSON.parse(localStorage.getItem("quornvale.activeCall") ?? "null")).toEqual(call);
  });

  it("creates a new lead first, from the trimmed fields, and captures everything with the default microphone", async () => {
    localStorage.setItem("quornvale.mic", "");
    const outcome = await startCopilot(
      choices({ lead: null, newName: "  Grace Hopper ", newCompany: " Navy  ", appChoice: "" }),
      deps,
    );
    expect(outcome).toHaveProperty("callId");
    expect(steps[0]).toBe("POST /api/quorn/deals");
    expect(service.requests[0]?.body).toEqual({ name: "Grace Hopper", company: "Navy" });
    expect(service.requests[1]?.body).toMatchObject({ deal_id: service.deals[0]?.id });
    expect(argsOf("start_capture")).toEqual([
      { stt_url: "wss://stt.test/listen", stt_key: "stt-key", pids: [], mic_device: null },
    ]);
    expect(emitted[0]?.payload).toMatchObject({ lead: { name: "Grace Hopper", company: "Navy" }, memory: null });
  });

  type Failure = {
    name: string;
    choices?: Partial<StartChoices>;
    route?: [string, ServiceAnswer];
    shellFails?: Record<string, string>;
    error: string;
    /** The steps made, stop_capture included. */
    made: string[];
  };
  const failures: Failure[] = [
    { name: "no consent tick", choices: { consent: false }, error: startTexts.noConsent, made: [] },
    {
      name: "a new lead without a name",
      choices: { lead: null, newName: "   " },
      error: startTexts.noName,
      made: ["stop_capture"],
    },
    {
      name: "the service refusing the new lead",
      choices: { lead: null, newName: "Ada" },
      route: ["POST /api/quorn/deals", { status: 422, body: { error: "Lead limit reached." } }],
      error: "Lead limit reached.",
      made: ["POST /api/quorn/deals", "stop_capture"],
    },
    {
      name: "a consent reply that is an HTML error page",
      route: ["POST /api/quorn/calls/:id/consent", { status: 403, body: "<html>Forbidden</html>" }],
      error: "Request failed (403)",
      made: ["POST /api/quorn/calls", "POST /api/quorn/calls/:id/consent", "stop_capture", "POST /api/quorn/calls/:id/end"],
    },
    {
      name: "no streaming key",
      route: ["POST /api/quorn/stt/token", { status: 502, body: { error: "Speech service down." } }],
      error: "Speech service down.",
      made: [
        "POST /api/quorn/calls",
        "POST /api/quorn/calls/:id/consent",
        "POST /api/quorn/stt/token",
        "stop_capture",
        "POST /api/quorn/calls/:id/end",
      ],
    },
    {
      name: "the shell failing to capture",
      shellFails: { start_capture: "No microphone found." },
      error: "No microphone found.",
      made: [
        "POST /api/quorn/calls",
        "POST /api/quorn/calls/:id/consent",
        "POST /api/quorn/stt/token",
        "start_capture",
        "stop_capture",
        "POST /api/quorn/calls/:id/end",
      ],
    },
    {
      name: "the overlay failing, with the stop failing too",
      shellFails: { overlay: "no overlay window", stop_capture: "busy" },
      error: "no overlay window",
      made: [
        "POST /api/quorn/calls",
        "POST /api/quorn/calls/:id/consent",
        "POST /api/quorn/stt/token",
        "start_capture",
        "overlay",
        "stop_capture",
        "POST /api/quorn/calls/:id/end",
      ],
    },
  ];
  it.each(failures)("fails on $name", async ({ choices: fields, route, shellFails, error, made }) => {
    if (route) service.answer(...route);
    installShell(shellFails);
    const outcome = await startCopilot(choices(fields), deps);
    expect(outcome).toEqual({ error });
    await vi.waitFor(() => expect(steps.filter((s) => !s.endsWith("/turn"))).toEqual(made));
    expect(emitted).toEqual([]);
  });

  it("ends a call whose start failed with the service, empty, and no longer stores it", async () => {
    installShell({ overlay: "no overlay window" });
    service.answer("POST /api/quorn/calls", { status: 200, body: { call_id: "call-x" } });
    await startCopilot(choices(), deps);
    expect(service.requests.find((r) => r.path.endsWith("/end"))).toMatchObject({
      path: "/api/quorn/calls/call-x/end",
      authorization: "Bearer t0ken",
      body: { transcript: [], state: { turn_count: 0 } },
    });
    expect(localStorage.getItem("quornvale.activeCall")).toBeNull();
  });
});

describe("a quit while a call starts", () => {
  const lead = "POST /api/quorn/deals";
  const made = [lead, "POST /api/quorn/calls", "POST /api/quorn/calls/:id/consent", "POST /api/quorn/stt/token"];
  const cases = [
    {
      name: "before the service made the call: no call",
      during: lead,
      steps: [lead, "stop_capture", "quit done"],
    },
    {
      name: "once the service made the call: it is ended there",
      during: "POST /api/quorn/calls",
      steps: [lead, "POST /api/quorn/calls", "stop_capture", "POST /api/quorn/calls/:id/end", "quit done"],
    },
    {
      name: "before capture started: the call is ended there",
      during: "POST /api/quorn/stt/token",
      steps: [...made, "stop_capture", "POST /api/quorn/calls/:id/end", "quit done"],
    },
    {
      name: "once capture started: the overlay takes the call and ends it, and the quit waits for that",
      during: "start_capture",
      steps: [...made, "start_capture", "overlay", "emit call-start", "emit call-ended", "quit done"],
    },
  ];
  it.each(cases)("$name", async ({ during, steps: expected }) => {
    let quitting: Promise<void> | null = null;
    const quitHere = (step: string) => {
      if (step === during) quitting = deps.quit.quit().then(() => void steps.push("quit done"));
    };
    service.trace = (line) => {
      steps.push(line.replace(/calls\/[^/]+\//, "calls/:id/"));
      quitHere(line.replace(/calls\/[^/]+\//, "calls/:id/"));
    };
    installShell({}, quitHere);
    // The overlay, quitting, ends a call it is handed at once.
    const stopOverlay = await windowEvents.on<{ callId: string }>("call-start", ({ callId }) => {
      setTimeout(() => void windowEvents.emit("call-ended", { callId }), 50);
    });
    const outcome = await startCopilot({ consent: true, lead: null, newName: "Ada", newCompany: "", apps: [], appChoice: "" }, deps);
    await quitting;
    stopOverlay();
    expect(steps.filter((step) => !step.endsWith("/turn"))).toEqual(expected);
    expect(outcome).toEqual(during === "start_capture" ? { callId: expect.stringMatching(/^call-/) } : { error: quittingText });
  });
});

describe("runSelfTest", () => {
  const hearingCaptures = () => argsOf("start_capture");
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
  });

  it("creates the lead \"Hearing test\" once and reuses it in the next self-test", async () => {
    service.deals = [{ id: "d1", name: "Hearing test 2", company: "", memory: null }];
    const started: string[] = [];
    const stopOverlay = await overlayEndingCalls();
    await runSelfTest(5, (id) => started.push(id), deps);
    await runSelfTest(5, (id) => started.push(id), deps);
    stopOverlay();

    const creations = service.requests.filter((r) => r.method === "POST" && r.path === "/api/quorn/deals");
    expect(creations.map((r) => r.body)).toEqual([{ name: selfTestLead, company: "" }]);
    const created = service.deals.find((d) => d.name === selfTestLead)!;
    const callStarts = service.requests.filter((r) => r.path === "/api/quorn/calls");
    expect(callStarts.map((r) => r.body)).toEqual(Array(2).fill({ deal_id: created.id, client: "desktop" }));
    expect(hearingCaptures()).toEqual(
      Array(2).fill({ stt_url: "wss://stt.test/listen", stt_key: "stt-key", pids: [], mic_device: null }),
    );
    expect(started).toHaveLength(2);
    expect(logLines()).toEqual([
      "selftest: event received (5s)",
      `selftest: call ${started[0]} running for 5s`,
      "selftest: event received (5s)",
      `selftest: call ${started[1]} running for 5s`,
    ]);
  });

  it.each([
    { seconds: 30, endsAfterMs: 30_000 },
    // Past the longest timer, which would fire at once: the longest self-test instead.
    { seconds: 2_147_484, endsAfterMs: maxSelfTestSeconds * 1000 },
    { seconds: Number.MAX_SAFE_INTEGER, endsAfterMs: maxSelfTestSeconds * 1000 },
  ])("asks the overlay to end a call of $seconds s $endsAfterMs ms after it started", async ({ seconds, endsAfterMs }) => {
    let callId = "";
    // Only the timer set once the call runs is faked; the requests before it keep real time.
    await runSelfTest(
      seconds,
      (id) => {
        callId = id;
        vi.useFakeTimers({ toFake: ["setTimeout"] });
      },
      deps,
    );
    vi.advanceTimersByTime(endsAfterMs - 1);
    expect(emitted.map((e) => e.event)).toEqual(["call-start"]);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(emitted.at(-1)).toEqual({ event: "call-end-request", payload: { callId } }));
  });

  it("ends the running call first, and starts the next once the overlay has ended it", async () => {
    const started: string[] = [];
    await runSelfTest(600, (id) => started.push(id), deps);
    steps = [];
    emitted = [];
    const stopOverlay = await overlayEndingCalls(300);
    await runSelfTest(600, (id) => started.push(id), deps);
    stopOverlay();
    expect(emitted[0]).toEqual({ event: "call-end-request", payload: { callId: started[0] } });
    expect(steps.filter((s) => s.startsWith("emit") || s === "POST /api/quorn/calls")).toEqual([
      "emit call-end-request",
      "emit call-ended",
      "POST /api/quorn/calls",
      "emit call-start",
    ]);
    expect(started).toHaveLength(2);
  });

  it("starts the next call when the running one has not ended within the wait", async () => {
    await runSelfTest(600, () => {}, deps);
    // Fake time runs along with real time, so the requests go on as usual.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    const started = vi.fn();
    const next = runSelfTest(600, started, deps);
    await vi.waitFor(() => expect(emitted.map((e) => e.event)).toContain("call-end-request"));
    vi.advanceTimersByTime(runningEndWaitMs);
    await next;
    expect(started).toHaveBeenCalledOnce();
  });

  it("captures without transcription when no streaming key comes", async () => {
    service.answer("POST /api/quorn/stt/token", { status: 503, body: {} });
    await runSelfTest(5, () => {}, deps);
    expect(hearingCaptures()).toEqual([{ pids: [], mic_device: null }]);
    expect(logLines()).toContain("selftest: no transcription: Request failed (503)");
  });

  it.each([
    {
      name: "signed out",
      token: null,
      shellFails: {} as Record<string, string>,
      lines: ["selftest: event received (5s)", "selftest: not connected; connect with a code first"],
      made: [],
    },
    {
      name: "capture failing",
      token: "t0ken",
      shellFails: { start_capture: "The audio helper is missing from this build." },
      lines: ["selftest: event received (5s)", "selftest: failed: The audio helper is missing from this build."],
      made: ["start_capture", "stop_capture"],
    },
  ])("reports only through the log when $name", async ({ token, shellFails, lines, made }) => {
    setCurrentToken(token);
    installShell(shellFails);
    const started = vi.fn();
    await runSelfTest(5, started, deps);
    expect(logLines()).toEqual(lines);
    expect(console.log).toHaveBeenCalledWith(lines[1]?.replace("selftest: ", "[selftest] "));
    expect(steps.filter((s) => !s.startsWith("POST") && !s.startsWith("GET"))).toEqual(made);
    expect(started).not.toHaveBeenCalled();
    expect(emitted).toEqual([]);
  });
});
