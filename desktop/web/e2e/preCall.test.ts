// The pre-call screen, the call start, the in-call screen and the self-test.
import { describe, expect, it } from "vitest";
import type { Deal } from "../src/service/shapes";
import { memoryNotes } from "../src/service/shapes";
import { dealMemory } from "../src/service/testService";
import { email, windowFixture, type TestWindow } from "./windowFixture";

const fixture = windowFixture();
const accent = "rgb(77, 163, 255)";

const memory = dealMemory({
  pain: "Leads go cold",
  close_strategy: "Offer a two-week pilot, then ask for the annual plan.",
  what_you_know: ["Runs three bakeries", "Lost two staff in May", "Books orders by phone", "Likes Fridays"],
  still_need: ["budget", "who signs", "timeline", "competitors"],
});
const ada: Deal = { id: "d-ada", name: "Ada Lovelace", company: "Analytical Bakeries", memory };
const grace: Deal = { id: "d-grace", name: "Grace Hopper", company: "", memory: null };
const apps = [
  { kind: "zoom", label: "Zoom", pids: [101, 102] },
  { kind: "chrome", label: "Google Chrome", pids: [201] },
];

/** Opens the main window signed in and moves on to the pre-call screen. */
async function atPreCall(options: Parameters<typeof fixture.open>[0] = {}): Promise<TestWindow> {
  const window = await fixture.open({
    token: fixture.service().signIn(email),
    ...options,
    commands: { list_meeting_apps: () => apps, ...options.commands },
  });
  await window.page.getByRole("button", { name: "Continue anyway" }).click();
  await expect.poll(() => window.screen()).toBe("precall");
  return window;
}

const posts = () => fixture.service().requests.filter((r) => r.method === "POST").map((r) => r.path);
const minutesFromNow = (minutes: number) => new Date(Date.now() + minutes * 60_000).toISOString();

describe("the pre-call screen", () => {
  it("lists today's meetings, loads a meeting's lead with its memory and picks the call application", async () => {
    const service = fixture.service();
    service.deals = [grace];
    service.meetings = [
      {
        id: "m1",
        starts_at: minutesFromNow(10),
        when: "Tuesday, 10:30 AM",
        contact: { name: "Ada Lovelace" },
        company: { name: "Analytical Bakeries" },
        join_url: "https://meet.example.com/abc-defg",
        deal_id: "d-ada",
      },
      { id: "m2", starts_at: minutesFromNow(180), when: "Tuesday, 1:30 PM", contact: { name: "Grace Hopper" }, deal_id: "d-grace" },
      { id: "m3", starts_at: "not a date", when: "4:00 PM", join_url: "file:///etc/passwd" },
    ];
    const window = await atPreCall();
    const { page } = window;
    const rows = page.getByRole("list", { name: "Today" }).getByRole("listitem");
    await expect.poll(() => rows.allTextContents()).toEqual([
      "10:30 AM · Ada Lovelace, Analytical BakeriesJoin and load",
      "1:30 PM · Grace HopperLoad lead",
      "4:00 PM · ProspectLoad lead",
    ]);
    const buttons = rows.getByRole("button");
    const background = (index: number) => buttons.nth(index).evaluate((b) => getComputedStyle(b).backgroundColor);
    expect([await background(0), await background(1)]).toEqual([accent, expect.not.stringContaining(accent)]);
    expect(await buttons.nth(2).isDisabled()).toBe(true);
    await expect.poll(() => page.getByLabel("The call is in").inputValue()).toBe("zoom");
    expect(await page.getByLabel("The call is in").locator("option").allTextContents()).toEqual([
      "Zoom",
      "Google Chrome",
      "Anything playing on this computer",
    ]);

    // The meeting's lead is not listed yet: the leads are asked for again.
    service.deals = [grace, ada];
    await buttons.nth(0).click();
    await expect.poll(() => page.getByLabel("Lead").inputValue()).toBe("d-ada");
    expect(window.argsOf("opener.open_url")).toEqual([{ url: "https://meet.example.com/abc-defg" }]);
    await page.getByText("Before you start").waitFor();
    for (const text of memoryNotes(memory).what_you_know.slice(0, 3)) await page.getByText(text).waitFor();
    expect(await page.getByText("Likes Fridays").count()).toBe(0);
    await page.getByText("Still need: budget; who signs; timeline").waitFor();
    await page.getByText(memoryNotes(memory).close_strategy).waitFor();
    expect(await page.getByLabel("Lead").locator("option").allTextContents()).toEqual([
      "New lead",
      "Grace Hopper",
      "Ada Lovelace · Analytical Bakeries",
    ]);
    await window.screenshot("main-precall");
    await page.getByText("380 × 330").scrollIntoViewIfNeeded();
    await window.screenshot("main-precall-preview");

    await page.getByLabel("Lead").selectOption("d-grace");
    expect(await page.getByText("Before you start").count()).toBe(0);
    expect(await page.getByPlaceholder("Their name").count()).toBe(0);
    await page.getByLabel("Lead").selectOption("");
    await page.getByPlaceholder("Their name").waitFor();
    await page.getByPlaceholder("Company (optional)").waitFor();
  });

  it("asks for the consent tick first, and for a name for a new lead, before any request", async () => {
    const window = await atPreCall({ commands: { list_meeting_apps: () => [] } });
    const { page } = window;
    await page.getByText("No call app detected yet. Open Zoom, Meet, or Teams and this updates.").waitFor();
    const start = page.getByRole("button", { name: "Start copilot" });

    await start.click();
    await page.getByText("Tell them the call is transcribed first, then tick the box.").waitFor();
    expect(posts()).toEqual([]);
    expect(window.argsOf("stop_capture")).toHaveLength(1); // the audio test's continue

    await page.getByPlaceholder("Their name").fill("   ");
    await page.getByRole("checkbox").check();
    await start.click();
    await page.getByText("Who are you talking to?").scrollIntoViewIfNeeded();
    expect(posts()).toEqual([]);
    await expect.poll(() => window.argsOf("stop_capture")).toHaveLength(2);
    await window.screenshot("main-precall-new-lead");
  });

  it("starts the call, shows it running, and comes back when the overlay ends it", async () => {
    const service = fixture.service();
    service.deals = [ada];
    const window = await atPreCall({ storage: { "quornvale.mic": "" } });
    const { page } = window;
    await page.getByLabel("Lead").selectOption("d-ada");
    await page.getByLabel("The call is in").selectOption("chrome");
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Start copilot" }).click();
    await expect.poll(() => window.screen()).toBe("incall");

    const callId = String(window.argsOf("event.emit")[0]?.payload && (window.argsOf("event.emit")[0]?.payload as { callId: string }).callId);
    expect(posts().filter((p) => !p.endsWith("/turn"))).toEqual([
      "/api/quorn/calls",
      `/api/quorn/calls/${callId}/consent`,
      "/api/quorn/stt/token",
    ]);
    expect(window.argsOf("start_capture")).toEqual([
      { args: { stt_url: service.stt.url, stt_key: service.stt.key, pids: [201], mic_device: null } },
    ]);
    expect(window.argsOf("overlay")).toEqual([{ args: { visible: true, width: 380, height: 330 } }]);
    const call = { callId, lead: { name: ada.name, company: ada.company }, memory };
    expect(window.argsOf("event.emit")).toEqual([{ event: "call-start", payload: call }]);
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem("quornvale.activeCall") ?? "null"))).toEqual(call);
    await page.getByText("Copilot is on.").waitFor();
    await page.getByText(`Call ${callId.slice(0, 8)}`).waitFor();
    expect(await page.locator("[data-screen] [data-state]").evaluateAll((marks) => marks.map((m) => m.getAttribute("data-state")))).toEqual(["done", "done", "done"]);
    await window.screenshot("main-incall");

    await window.fire("call-ended", { callId });
    await expect.poll(() => window.screen()).toBe("precall");
    await page.getByRole("button", { name: "Start copilot" }).waitFor();
    expect(await page.getByText(/^Call /).count()).toBe(0);
  });

  /** Starts a call for Grace on the pre-call screen; its call id once the in-call screen shows. */
  async function startGraceCall(window: TestWindow): Promise<string> {
    const { page } = window;
    await page.getByLabel("Lead").selectOption("d-grace");
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Start copilot" }).click();
    await expect.poll(() => window.screen()).toBe("incall");
    return (window.argsOf("event.emit").find((e) => e.event === "call-start")?.payload as { callId: string }).callId;
  }

  it("keeps the call's screen for a sign-in link during the call, and takes the sign-in there", async () => {
    const service = fixture.service();
    service.deals = [grace];
    service.codes.set("GRACE-CODE1", "grace@example.com");
    const window = await atPreCall();
    const callId = await startGraceCall(window);
    await window.fire("connect-url", "quornvale://connect?code=GRACE-CODE1");
    await window.page.getByRole("button", { name: "grace@example.com · sign out" }).waitFor();
    expect(await window.screen()).toBe("incall");
    expect(window.argsOf("start_capture")).toHaveLength(1);
    // The end of an earlier call leaves this one's screen; its own brings back the pre-call screen.
    await window.fire("call-ended", { callId: "call-earlier" });
    expect(await window.screen()).toBe("incall");
    await window.fire("call-ended", { callId });
    await expect.poll(() => window.screen()).toBe("precall");
  });

  it("ends the sign-in with the service only once a call that runs has ended", async () => {
    const service = fixture.service();
    service.deals = [grace];
    const token = service.signIn(email);
    const window = await atPreCall({ token });
    const callId = await startGraceCall(window);
    await window.page.getByRole("button", { name: `${email} · sign out` }).click();
    await expect.poll(() => window.screen()).toBe("connect");
    const logouts = () => service.requests.filter((r) => r.path === "/api/quorn/desktop/logout");
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(logouts()).toEqual([]);
    await window.fire("call-ended", { callId });
    await expect.poll(logouts).toEqual([expect.objectContaining({ authorization: `Bearer ${token}` })]);
    expect(await window.screen()).toBe("connect");
  });

  it("keeps the rep's choice of the call's audio, everything playing included, over later polls", async () => {
    const window = await atPreCall();
    const choice = window.page.getByLabel("The call is in");
    await expect.poll(() => choice.inputValue()).toBe("zoom");
    await choice.selectOption("");
    const polls = window.argsOf("list_meeting_apps").length;
    await expect.poll(() => window.argsOf("list_meeting_apps").length, { timeout: 8_000 }).toBeGreaterThan(polls + 1);
    expect(await choice.inputValue()).toBe("");
  });

  it("shows the start's error whole in the window", async () => {
    fixture.service().deals = [ada];
    const window = await atPreCall({
      commands: { start_capture: () => Promise.reject("The audio helper is missing from this build.") },
    });
    const { page } = window;
    // The lead's memory makes the screen taller than the window.
    await page.getByLabel("Lead").selectOption("d-ada");
    await page.getByText("Before you start").waitFor();
    await page.getByRole("checkbox").check();
    // As a rep scrolls down to it: the button just inside the window's lower edge.
    const start = page.getByRole("button", { name: "Start copilot" });
    await start.evaluate((button) => button.scrollIntoView({ block: "end" }));
    const box = await start.boundingBox();
    await page.mouse.click((box?.x ?? 0) + 20, (box?.y ?? 0) + 5);
    const error = page.getByText("The audio helper is missing from this build.");
    await error.waitFor();
    await expect
      .poll(() => error.evaluate((e) => e.getBoundingClientRect().bottom <= document.documentElement.clientHeight + 1))
      .toBe(true);
    await window.screenshot("main-precall-start-failed");
  });

  it("shows the shell's text when capture cannot start, and stops capture", async () => {
    fixture.service().deals = [grace];
    const window = await atPreCall({
      commands: { start_capture: () => Promise.reject("The audio helper is missing from this build.") },
    });
    const { page } = window;
    await page.getByLabel("Lead").selectOption("d-grace");
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Start copilot" }).click();
    await page.getByText("The audio helper is missing from this build.").waitFor();
    expect(await window.screen()).toBe("precall");
    await expect.poll(() => window.argsOf("stop_capture")).toHaveLength(2);
    expect(window.argsOf("overlay")).toEqual([]);
  });

  it("starts a call with a null meeting application listed and a null capture result", async () => {
    fixture.service().deals = [grace];
    const window = await atPreCall({
      commands: { list_meeting_apps: () => [null, apps[1]], start_capture: () => null },
    });
    const { page } = window;
    await expect.poll(() => page.getByLabel("The call is in").inputValue()).toBe("chrome");
    await page.getByLabel("Lead").selectOption("d-grace");
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Start copilot" }).click();
    await expect.poll(() => window.screen()).toBe("incall");
    expect(window.argsOf("start_capture")).toMatchObject([{ args: { pids: [201] } }]);
  });

  it("takes an account reply without has_offer as one with an offer", async () => {
    fixture.service().answer("GET /api/quorn/me", { status: 200, body: { email } });
    const window = await atPreCall();
    await window.page.getByRole("button", { name: "Start copilot" }).waitFor();
    expect(await window.page.getByText("Set up your offer first.").count()).toBe(0);
  });

  it("sends an account without an offer to the offer setup", async () => {
    const service = fixture.service();
    service.hasOffer = false;
    const window = await atPreCall();
    const { page } = window;
    await page.getByText("Set up your offer first.").waitFor();
    await page.getByText("Two minutes on the website. The copilot uses it on every call.").waitFor();
    await window.screenshot("main-precall-no-offer");
    await page.getByRole("button", { name: "Open offer setup" }).click();
    await expect.poll(() => window.argsOf("opener.open_url")).toEqual([{ url: `${service.origin}/quornvale/setup` }]);
    // Back from the website with the offer set up, the window checks again.
    service.hasOffer = true;
    await page.evaluate(() => globalThis.dispatchEvent(new Event("focus")));
    await page.getByRole("button", { name: "Start copilot" }).waitFor();
  });

  it("keeps working with replies that lack keys or carry the wrong types", async () => {
    const service = fixture.service();
    service.answer("GET /api/quorn/me", { status: 200, body: { email: 42, has_offer: true } });
    service.answer("GET /api/quorn/deals", { status: 200, body: { deals: [{ id: 5 }, null, "x", { id: "d9", name: "Lin", memory: "?" }] } });
    service.answer("GET /api/tallis/today", { status: 200, body: { meetings: [{ when: 5, starts_at: "soon", contact: "Bo" }, null] } });
    const window = await atPreCall();
    const { page } = window;
    await expect.poll(() => page.getByRole("list", { name: "Today" }).getByRole("listitem").allTextContents()).toEqual([
      " · ProspectLoad lead",
      " · ProspectLoad lead",
    ]);
    await page.getByLabel("Lead").selectOption("d9");
    expect(await page.getByText("Before you start").count()).toBe(0);
    await page.getByRole("button", { name: "· sign out" }).waitFor();
  });
});

describe("the self-test", () => {
  it("runs a whole call for the lead \"Hearing test\" and asks the overlay to end it", async () => {
    const service = fixture.service();
    service.deals = [{ id: "d-hear", name: "Hearing test", company: "", memory: null }];
    const window = await fixture.open({ token: service.signIn(email) });
    await expect.poll(() => window.listening("selftest")).toBe(true);
    await window.fire("selftest", 1);
    await expect.poll(() => window.screen()).toBe("incall");
    await expect.poll(() => window.argsOf("event.emit").map((e) => e.event)).toEqual(["call-start", "call-end-request"]);

    const callId = (window.argsOf("event.emit")[1]?.payload as { callId: string }).callId;
    expect(service.requests.find((r) => r.path === "/api/quorn/calls")?.body).toEqual({ deal_id: "d-hear", client: "desktop" });
    expect(posts()).not.toContain("/api/quorn/deals");
    expect(window.argsOf("start_capture")).toEqual([
      { args: { stt_url: service.stt.url, stt_key: service.stt.key, pids: [], mic_device: null } },
    ]);
    expect(window.logLines()).toEqual(
      expect.arrayContaining([
        "main window: selftest listener registering",
        "main window: selftest listener registered",
        "main window: selftest event (1)",
        "selftest: event received (1s)",
        `selftest: call ${callId} running for 1s`,
      ]),
    );
  });

  it("keeps the sign-in screen and only logs while signed out", async () => {
    const window = await fixture.open();
    await expect.poll(() => window.listening("selftest")).toBe(true);
    await window.fire("selftest", 5);
    await expect.poll(() => window.logLines()).toContain("selftest: not connected; connect with a code first");
    expect(await window.screen()).toBe("connect");
    expect(fixture.service().requests).toEqual([]);
  });
});
