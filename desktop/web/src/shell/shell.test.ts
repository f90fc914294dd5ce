// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "./fakeShell";

// Each test loads fresh modules: the token is loaded once per page load.
async function freshPage() {
  vi.resetModules();
  const token = await import("./token");
  const startup = await import("./startup");
  const bridge = await import("./bridge");
  return { ...token, ...startup, ...bridge };
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loadToken", () => {
  const cases = [
    { name: "moves an older token into an empty store", stored: null, older: "old-t", token: "old-t", written: "old-t" },
    { name: "keeps the store's token and drops the older one", stored: "new-t", older: "old-t", token: "new-t", written: undefined },
    { name: "treats an empty stored text as no token", stored: "", older: null, token: null, written: undefined },
  ];
  it.each(cases)("$name", async ({ stored, older, token, written }) => {
    const secrets = new Map<string, string>();
    const shell = installFakeShell({
      secret_get: () => stored,
      secret_set: ({ key, value }) => void secrets.set(String(key), String(value)),
    });
    if (older !== null) localStorage.setItem("quornvale.token", older);
    const page = await freshPage();
    await page.loadToken();
    await page.loadToken(); // the second call does nothing
    expect(page.currentToken()).toBe(token);
    expect(localStorage.getItem("quornvale.token")).toBeNull();
    expect(secrets.get("session")).toBe(written);
    expect(shell.calls.filter((c) => c.cmd === "secret_get")).toHaveLength(1);
  });

  it("leaves the token empty and the older key in place when the store refuses", async () => {
    installFakeShell({
      secret_get: () => {
        throw "The secret service is locked.";
      },
    });
    localStorage.setItem("quornvale.token", "old-t");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = await freshPage();
    await page.loadToken();
    expect(page.currentToken()).toBeNull();
    expect(localStorage.getItem("quornvale.token")).toBe("old-t");
    expect(errors).toHaveBeenCalledWith("keychain unavailable", "The secret service is locked.");
  });
});

describe("setToken", () => {
  it("stores or deletes the token and touches the e-mail only when given", async () => {
    const secrets = new Map<string, string>();
    const shell = installFakeShell({
      secret_set: ({ key, value }) => void secrets.set(String(key), String(value)),
      secret_delete: ({ key }) => void secrets.delete(String(key)),
    });
    const page = await freshPage();
    page.setToken("t1", "rep@example.com");
    expect(page.currentToken()).toBe("t1");
    expect(localStorage.getItem("quornvale.email")).toBe("rep@example.com");
    page.setToken("t2");
    expect(localStorage.getItem("quornvale.email")).toBe("rep@example.com");
    page.setToken(null, null);
    expect(localStorage.getItem("quornvale.email")).toBeNull();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toEqual(["secret_set", "secret_set", "secret_delete"]));
    expect(secrets.has("session")).toBe(false);
  });

  it("drops a token that the store refused, unless a newer one took its place, and says so", async () => {
    const refusal = "Cannot create an item in a locked collection";
    const refusals = new Map<string, () => void>();
    installFakeShell({
      secret_set: ({ value }) => new Promise((_resolve, reject) => refusals.set(String(value), () => reject(refusal))),
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = await freshPage();

    const first = page.setToken("t1", "rep@example.com");
    refusals.get("t1")?.();
    expect(await first).toBe(false);
    expect(page.currentToken()).toBeNull();
    expect(localStorage.getItem("quornvale.email")).toBeNull();
    expect(errors).toHaveBeenCalledWith("keychain write failed", refusal);

    const older = page.setToken("t2", "rep@example.com");
    void page.setToken("t3", "other@example.com");
    refusals.get("t2")?.();
    expect(await older).toBe(false);
    expect(page.currentToken()).toBe("t3");
    expect(localStorage.getItem("quornvale.email")).toBe("other@example.com");
  });
});

describe("startPage", () => {
  function logLines(shell: ReturnType<typeof installFakeShell>) {
    return shell.calls.filter((c) => c.cmd === "app_log").map((c) => String(c.args.line));
  }

  it.each([
    ["", "main"],
    ["?window=overlay", "overlay"],
    ["?window=Overlay", "main"],
    ["?window=main&x=1", "main"],
  ])("address %j gives the %s view", async (search, view) => {
    const page = await freshPage();
    expect(page.viewOf(search)).toBe(view);
  });

  it("renders with no token after 3 s when the secrets store does not answer, and only once", async () => {
    vi.useFakeTimers();
    let answer: (value: string) => void = () => {};
    const shell = installFakeShell({
      secret_get: () => new Promise<string>((resolve) => (answer = resolve)),
      app_log: () => null,
    });
    const page = await freshPage();
    const render = vi.fn();
    page.startPage(render, "?window=overlay");
    expect(document.body.dataset.window).toBe("overlay");
    await vi.advanceTimersByTimeAsync(2999);
    expect(render).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(render).toHaveBeenCalledWith("overlay");
    answer("late-token");
    await vi.advanceTimersByTimeAsync(10);
    expect(render).toHaveBeenCalledTimes(1);
    expect(logLines(shell)).toEqual(["overlay window: script running", "overlay window: rendered (token missing)"]);
  });

  it("renders as soon as the token is loaded", async () => {
    const shell = installFakeShell({ secret_get: () => "t", app_log: () => null });
    const page = await freshPage();
    const render = vi.fn();
    page.startPage(render, "");
    await vi.waitFor(() => expect(render).toHaveBeenCalledWith("main"));
    await vi.waitFor(() => expect(logLines(shell)).toContain("main window: rendered (token present)"));
  });

  it("reports console errors cut to 300 characters, and unhandled rejections", async () => {
    const shell = installFakeShell({ secret_get: () => null, app_log: () => null });
    const page = await freshPage();
    vi.spyOn(console, "error").mockImplementation(() => {}); // the original, kept by the page
    page.startPage(() => {}, "");
    const error = new Error("boom");
    console.error(error, "x".repeat(500), { a: 1 });
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new Error("lost") }));
    await vi.waitFor(() => expect(logLines(shell).length).toBeGreaterThanOrEqual(3));
    const line = logLines(shell).find((l) => l.startsWith("main window: console.error: "))!;
    const text = line.slice("main window: console.error: ".length);
    expect(Array.from(text)).toHaveLength(300);
    expect(text.startsWith("boom\nError: boom")).toBe(true);
    expect(logLines(shell)).toContain("main window: unhandled rejection: lost");
  });

  it("ignores a failing log command", async () => {
    installFakeShell({
      secret_get: () => null,
      app_log: () => {
        throw "disk full";
      },
    });
    const page = await freshPage();
    const render = vi.fn();
    page.startPage(render, "");
    await vi.waitFor(() => expect(render).toHaveBeenCalled());
  });
});

describe("the bridge", () => {
  it("rejects with the shell's plain error text", async () => {
    installFakeShell({ start_capture: () => { throw "No microphone found."; } });
    const page = await freshPage();
    await expect(page.shellBridge.startCapture({})).rejects.toBe("No microphone found.");
    await expect(page.secretStore.get("session")).rejects.toBe("Command secret_get not found");
  });

  const shellAnswers: Array<[string, unknown, (bridge: Awaited<ReturnType<typeof freshPage>>["shellBridge"]) => Promise<unknown>, unknown]> = [
    ["a null start result", null, (b) => b.startCapture({}), { mic: "", remote: "", transcribing: false }],
    ["a start result of wrong types", { mic: 7, remote: "all system audio", transcribing: "yes" }, (b) => b.startCapture({}), { mic: "", remote: "all system audio", transcribing: false }],
    ["a null meeting application", [null, { kind: "zoom", label: "Zoom", pids: [11, "12", -1, 13.5] }, { label: "No kind" }], (b) => b.meetingApps(), [{ kind: "zoom", label: "Zoom", pids: [11] }]],
    ["a list that is no list", { apps: [] }, (b) => b.meetingApps(), []],
    ["microphones of wrong types", ["Built-in", null, 5], (b) => b.microphones(), ["Built-in"]],
  ];
  it.each(shellAnswers)("reads %s before a screen sees it", async (_name, answer, call, read) => {
    installFakeShell({ start_capture: () => answer, list_meeting_apps: () => answer, list_microphones: () => answer });
    const page = await freshPage();
    await expect(call(page.shellBridge)).resolves.toEqual(read);
  });

  it.each([
    [null, { mic: 0, remote: 0 }],
    ["loud", { mic: 0, remote: 0 }],
    [{ mic: "0.5", remote: 0.25 }, { mic: 0, remote: 0.25 }],
  ])("reads the levels payload %j", async (payload, levels) => {
    const shell = installFakeShell();
    const page = await freshPage();
    const seen: unknown[] = [];
    await page.shellBridge.onLevels((l) => seen.push(l));
    shell.fire("levels", payload);
    expect(seen).toEqual([levels]);
  });

  it("passes events to every listener and tells the shell when the last one leaves", async () => {
    const shell = installFakeShell();
    const page = await freshPage();
    const seen: unknown[] = [];
    const stopA = await page.windowEvents.on("call-start", (p) => seen.push(["a", p]));
    const stopB = await page.windowEvents.on("call-start", (p) => seen.push(["b", p]));
    await page.windowEvents.emit("call-start", { callId: "c1" });
    stopA();
    stopA();
    expect(shell.listening("call-start")).toBe(true);
    shell.fire("call-start", 2);
    stopB();
    await vi.waitFor(() => expect(shell.listening("call-start")).toBe(false));
    expect(seen).toEqual([["a", { callId: "c1" }], ["b", { callId: "c1" }], ["b", 2]]);
  });
});
