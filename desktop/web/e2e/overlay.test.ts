// The overlay window in Chromium: its panel through a call's phases, the strips, the line and its
// label, the keys, the explain and End buttons, against the stand-in service's streamed turns.
import { describe, expect, it } from "vitest";
import { replyText } from "../src/turn/testReply";
import type { ServiceAnswer } from "../src/service/testService";
import { CommandError } from "./harness";
import { windowFixture, type TestWindow, type WindowOptions } from "./windowFixture";

const fixture = windowFixture();
const turnRoute = "POST /api/quorn/calls/:id/turn";
const call = { callId: "call-7", lead: { name: "Ada Lovelace", company: "Analytical Bakeries" }, memory: null };
const question = "How much does it cost per month?";

/** A promise that the test settles when it wants a stream to go on. */
function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

/** A streamed turn reply: its pieces in order, waiting at each promise among them. */
function streamed(pieces: Array<string | Promise<void>>, headers: Record<string, string> = {}): ServiceAnswer {
  return {
    headers,
    stream: (async function* () {
      for (const piece of pieces) {
        if (typeof piece === "string") yield piece;
        else await piece;
      }
    })(),
  };
}

/** Each turn request takes the next of these answers; past the last, the service has nothing (204). */
function answerTurns(...answers: ServiceAnswer[]) {
  fixture.service().answer(turnRoute, () => answers.shift() ?? { status: 204 });
}

const turnRequests = () => fixture.service().requests.filter((r) => r.path.endsWith("/turn"));

async function openOverlay(options: WindowOptions = {}): Promise<TestWindow> {
  // The window takes the size the page asks for, as the shell's window does.
  let resize = async (_size: { width: number; height: number }) => {};
  const overlay = await fixture.open({
    view: "overlay",
    ...options,
    commands: {
      overlay: async ({ args }) => {
        const { width, height } = args as { width?: number; height?: number };
        if (width && height) await resize({ width, height });
        return null;
      },
      ...options.commands,
    },
  });
  resize = (size) => overlay.page.setViewportSize(size);
  await expect.poll(() => ["transcript", "call-start"].every((event) => overlay.listening(event))).toBe(true);
  return overlay;
}

/** An overlay with a running call whose opening request found nothing to say. */
async function inCall(options: WindowOptions = {}): Promise<TestWindow> {
  const overlay = await openOverlay(options);
  await overlay.fire("call-start", call);
  await expect.poll(turnRequests).toHaveLength(1);
  await expect.poll(() => phase(overlay)).toBe("locked");
  await overlay.fire("transcript", { kind: "connected" });
  return overlay;
}

/** The prospect asks a question, which completes a turn. */
const prospectAsks = (overlay: TestWindow, text = question) =>
  overlay.fire("transcript", { kind: "final", channel: "remote", text, start: 0, end: 1, speech_final: true });

/** Answers the next turn with this reply and waits until it is shown. */
async function suggest(overlay: TestWindow, reply: Record<string, unknown>, headers?: Record<string, string>) {
  const before = turnRequests().length;
  answerTurns(streamed([replyText(reply)], headers));
  await prospectAsks(overlay);
  await expect.poll(turnRequests).toHaveLength(before + 1);
  await expect.poll(() => phase(overlay)).toBe("locked");
}

const testId = (overlay: TestWindow, id: string) => overlay.page.getByTestId(id);
const phase = (overlay: TestWindow) => testId(overlay, "overlay").getAttribute("data-phase");
const text = (overlay: TestWindow, id: string) => testId(overlay, id).textContent();
const button = (overlay: TestWindow, name: string) => overlay.page.getByRole("button", { name, exact: true });
const ticks = (overlay: TestWindow) =>
  overlay.page.locator("[data-tick]").evaluateAll((all) => all.map((tick) => tick.getAttribute("data-tick")));

describe("the overlay panel", () => {
  it("without a call shows the product, no signal, every tick off and no call buttons", async () => {
    const overlay = await openOverlay();
    expect(await text(overlay, "stage")).toBe("Quornvale");
    expect(await text(overlay, "signal")).toBe("No call");
    expect(await ticks(overlay)).toEqual(Array(12).fill("off"));
    for (const name of ["Alternative", "Why", "SAVE ME", "End"]) {
      expect(await button(overlay, name).isDisabled()).toBe(true);
    }
    expect(await button(overlay, "SAVE ME").getAttribute("title")).toBe(
      "Stuck? Rereads the whole call and gives one recovery line. ⌘⌥S / Ctrl+Alt+S",
    );
    // At load the window is sized to its collapsed size, without being shown or hidden.
    expect(overlay.argsOf("overlay")).toEqual([{ args: { width: 380, height: 330 } }]);
    await overlay.screenshot("overlay-idle");
  });

  it("takes the call stored at load, and moves the window from its header only", async () => {
    const overlay = await openOverlay({ storage: { "quornvale.activeCall": JSON.stringify(call) } });
    expect(await text(overlay, "signal")).toBe("Call started");
    expect(await text(overlay, "next-move")).toBe("Find out why they took the call");
    expect(await text(overlay, "line")).toBe("Waiting for the first line…");
    expect(await ticks(overlay)).toEqual(["on", ...Array(11).fill("off")]);
    expect(await button(overlay, "End").isDisabled()).toBe(false);

    await button(overlay, "More").click();
    expect(overlay.argsOf("window.start_dragging")).toEqual([]);
    await testId(overlay, "signal").click();
    expect(overlay.argsOf("window.start_dragging")).toHaveLength(1);
  });

  it("shows each phase of a turn, and the line while the reply still streams", async () => {
    const overlay = await inCall();
    expect(await testId(overlay, "overlay").getAttribute("data-live")).toBe("true");

    await overlay.fire("transcript", { kind: "interim", channel: "remote", text: "How much does" });
    await expect.poll(() => phase(overlay)).toBe("listening");
    expect(await text(overlay, "status")).toBe("Listening");
    expect(await testId(overlay, "wave").locator("path").count()).toBe(2);
    await overlay.screenshot("overlay-listening");

    const [toLine, toEnd] = [gate(), gate()];
    const reply = replyText({
      say_this: "Before the price: what is a lost lead worth to you?",
      signal: "Price question before value",
      next_move: "Tie the price to the cost of the problem",
      follow_up: "Roughly, per month?",
      follow_up_when: null,
    });
    const cut = reply.indexOf(",", reply.indexOf("say_this") + 12);
    answerTurns(streamed([reply.slice(0, 20), toLine.opened, reply.slice(20, cut), toEnd.opened, reply.slice(cut)]));
    await prospectAsks(overlay);
    await expect.poll(() => phase(overlay)).toBe("thinking");
    expect(await text(overlay, "status")).toBe("…");
    expect(await button(overlay, "SAVE ME").isDisabled()).toBe(true);
    expect(await text(overlay, "line")).toBe("Waiting for the first line…");
    await overlay.screenshot("overlay-thinking");

    toLine.open();
    await expect.poll(() => text(overlay, "line")).toBe("“Before the price: what is a lost lead worth to you?”");
    expect(await phase(overlay)).toBe("thinking");
    expect(await testId(overlay, "follow-up").count()).toBe(0);
    toEnd.open();

    await expect.poll(() => phase(overlay)).toBe("locked");
    expect(await text(overlay, "say-label")).toBe("Ask");
    expect(await text(overlay, "signal")).toBe("Price question before value");
    expect(await text(overlay, "follow-up")).toBe("If they hesitate“Roughly, per month?”");
    expect(await text(overlay, "status")).toBe("");
    await overlay.screenshot("overlay-suggestion");
  });

  it("shows the stop strip for a buying signal and the warning strip for another banner", async () => {
    const overlay = await inCall();
    await suggest(
      overlay,
      { say_this: "Great. Let's get you started today.", signal_type: "agreement", signal: "They said yes" },
      { "X-Quorn-Objective": "close_out", "X-Quorn-Banner": "stop_selling", "X-Quorn-Reason": "They agreed" },
    );
    expect(await testId(overlay, "overlay").getAttribute("data-stop")).toBe("true");
    expect(await testId(overlay, "strip").getAttribute("data-kind")).toBe("stop");
    expect(await testId(overlay, "strip").innerText()).toBe("BUYING SIGNAL\nStop selling.");
    const danger = "rgb(255, 107, 107)";
    // Colours change at once.
    await expect.poll(() => testId(overlay, "say-label").evaluate((label) => getComputedStyle(label).color)).toBe(danger);
    await expect.poll(() => testId(overlay, "overlay").evaluate((panel) => getComputedStyle(panel).borderTopColor)).toBe(danger);
    await overlay.screenshot("overlay-stop");

    await suggest(
      overlay,
      { say_this: "Take your time. What matters most to you here?", signal_type: "doubt" },
      { "X-Quorn-Objective": "clarify", "X-Quorn-Banner": "slow_down", "X-Quorn-Reason": "Let them finish." },
    );
    expect(await testId(overlay, "overlay").getAttribute("data-stop")).toBe("false");
    expect(await testId(overlay, "strip").getAttribute("data-kind")).toBe("warning");
    expect(await text(overlay, "strip")).toBe("Let them finish.");
    await overlay.screenshot("overlay-warning");
  });

  it("labels a question Ask, other lines Say this, a recovery line Say this now; long lines take smaller type", async () => {
    const overlay = await inCall();
    const cases = [
      { say_this: `${"a".repeat(109)}.`, label: "Say this", long: null },
      { say_this: `${"b".repeat(110)}?  `, label: "Ask", long: "true" },
    ];
    for (const { say_this, label, long } of cases) {
      await suggest(overlay, { say_this });
      expect([await text(overlay, "say-label"), await testId(overlay, "line").getAttribute("data-long")]).toEqual([label, long]);
    }

    answerTurns(streamed([replyText({ say_this: "Let me be straight with you: what would make this a yes?" })]));
    await button(overlay, "SAVE ME").click();
    await expect.poll(() => text(overlay, "say-label")).toBe("Say this now");
    expect(turnRequests().at(-1)?.body).toMatchObject({ save_me: true });
  });

  it("changes opacity, size and diagnostics with its keys", async () => {
    const overlay = await inCall();
    await suggest(overlay, { state: { pain_identified: true, primary_pain: "Leads go cold", authority: "yes", budget: "asked" } });
    const { page } = overlay;
    const alpha = () => page.evaluate(() => Number(document.documentElement.style.getPropertyValue("--overlay-alpha")));
    const resizes = () => overlay.argsOf("overlay").map(({ args }) => (args as { height: number }).height);
    expect(await alpha()).toBe(0.96);

    const lowered: number[] = [];
    for (let press = 0; press < 6; press += 1) {
      await page.keyboard.press("Control+-");
      lowered.push(await alpha());
    }
    expect(lowered.map((value) => value.toFixed(2))).toEqual(["0.86", "0.76", "0.66", "0.56", "0.46", "0.40"]);
    await page.keyboard.press("Meta+=");
    expect((await alpha()).toFixed(2)).toBe("0.50");
    for (let press = 0; press < 6; press += 1) await page.keyboard.press("Control++");
    expect(await alpha()).toBe(1);

    await page.keyboard.press("Escape");
    expect(resizes()).toEqual([330]);
    await page.keyboard.press("Control+e");
    await expect.poll(resizes).toEqual([330, 560]);
    expect(await testId(overlay, "overlay").getAttribute("data-expanded")).toBe("true");
    const rows = page.getByRole("list", { name: "Checklist" }).getByRole("listitem");
    expect(await rows.evaluateAll((all) => all.map((row) => [row.textContent, row.getAttribute("data-on"), row.getAttribute("title") ?? ""]))).toEqual([
      ["Pain identified", "on", "Leads go cold"],
      ["Cost quantified", "off", ""],
      ["Outcome named", "off", ""],
      ["Decision maker", "on", ""],
      ["Budget", "off", ""],
      ["Offer presented", "off", ""],
    ]);
    await overlay.fire("transcript", { kind: "final", channel: "mic", text: "It's about two hundred a month for the team.", start: 0, end: 2, speech_final: true });
    await overlay.fire("transcript", { kind: "interim", channel: "remote", text: "Okay and does that" });
    const transcript = page.getByRole("list", { name: "Transcript" });
    await expect.poll(() => transcript.innerText()).toBe(
      `THEM\n${question}\nYOU\nIt's about two hundred a month for the team.\nOkay and does that`,
    );
    await page.keyboard.press("Control+d");
    expect(await text(overlay, "diagnostics")).toMatch(/^stt \d+ · req \d+ · first \d+ · line \d+ · e2e \d+ ms$/);
    expect(await text(overlay, "end-to-end")).toMatch(/^\d+\.\ds$/);
    await overlay.screenshot("overlay-expanded");

    await page.keyboard.press("Control+Shift+E");
    await expect.poll(resizes).toEqual([330, 560, 330]);
    await page.keyboard.press("Escape");
    expect(resizes()).toEqual([330, 560, 330]);
    await overlay.screenshot("overlay-diagnostics");
  });

  it("takes its expanded size back when the next call starts", async () => {
    const overlay = await inCall();
    const resizes = () => overlay.argsOf("overlay").map(({ args }) => (args as { height: number }).height);
    await overlay.page.keyboard.press("Control+e");
    await expect.poll(resizes).toEqual([330, 560]);
    await overlay.fire("call-start", { ...call, callId: "c-next" });
    await expect.poll(resizes).toEqual([330, 560, 560]);
  });

  it("fetches once for Why then Alternative: the second press only switches the line", async () => {
    const overlay = await inCall();
    await suggest(overlay, { say_this: "What would fixing that be worth to you?" });
    const service = fixture.service();
    service.answer("POST /api/quorn/calls/:id/explain", () => ({
      status: 200,
      body: { alternative: "If this went away, what changes for you?", why: "They named the pain; now size it." },
    }));
    await button(overlay, "Why").click();
    await expect.poll(() => text(overlay, "why")).toBe("They named the pain; now size it.");
    await button(overlay, "Alternative").click();
    expect(await text(overlay, "line")).toBe("“If this went away, what changes for you?”");
    await button(overlay, "Original").click();
    expect(await text(overlay, "line")).toBe("“What would fixing that be worth to you?”");
    const explains = service.requests.filter((r) => r.path.endsWith("/explain"));
    expect(explains).toHaveLength(1);
    expect(explains[0]?.body).toMatchObject({ say_this: "What would fixing that be worth to you?", next_move: "Quantify the pain" });
  });

  it("ends the call even when stop_capture fails: no summary, but call-ended and hidden", async () => {
    const overlay = await inCall({
      storage: { "quornvale.activeCall": JSON.stringify(call) },
      commands: { stop_capture: () => new CommandError("no session") },
    });
    await button(overlay, "End").click();
    await expect.poll(() => overlay.argsOf("overlay").at(-1)).toEqual({ args: { visible: false } });
    expect(overlay.argsOf("event.emit")).toContainEqual({ event: "call-ended", payload: { callId: call.callId } });
    expect(overlay.argsOf("opener.open_url")).toEqual([]);
    expect(fixture.service().requests.filter((r) => r.path.endsWith("/end"))).toEqual([]);
    expect(await overlay.page.evaluate(() => localStorage.getItem("quornvale.activeCall"))).toBeNull();
    expect(await text(overlay, "error")).toBe("Couldn't finish the call.");
    expect(await text(overlay, "stage")).toBe("Quornvale");
  });

  it("shows a failed panel's message with the way back, and the call goes on", async () => {
    const overlay = await inCall();
    // A rendering that throws: the panel reads the last suggestion with Array.prototype.at.
    await overlay.page.evaluate(() => {
      const at = Array.prototype.at;
      (window as unknown as { restoreAt: () => void }).restoreAt = () => (Array.prototype.at = at);
      Array.prototype.at = () => {
        throw new Error("at is broken");
      };
    });
    await overlay.fire("capture_status", { state: "reconnecting", attempt: 1, message: "Transcription dropped. Reconnecting." });
    await overlay.page.getByRole("alert").getByText("Something went wrong.").waitFor();
    expect(overlay.logLines()).toContainEqual("overlay window: panel failed: at is broken");
    await overlay.screenshot("overlay-panel-failed");

    await overlay.page.evaluate(() => (window as unknown as { restoreAt: () => void }).restoreAt());
    await overlay.fire("transcript", { kind: "connected" });
    await button(overlay, "Back").click();
    expect(await text(overlay, "stage")).toBe("Rapport");
    expect(await button(overlay, "End").isEnabled()).toBe(true);
  });

  it("runs no CSS animation or transition in a turn, and fades a new line in on the page clock's steps", async () => {
    const overlay = await inCall();
    // The call's entrance plays once. After it, each frame notes what animates (a running CSS
    // animation or transition has the web engine update the page on every frame), and each change
    // of the page notes the line's look.
    await overlay.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
    await overlay.page.evaluate(() => {
      const seen = { animating: [] as string[], looks: [] as string[] };
      (window as unknown as { seen: typeof seen }).seen = seen;
      const animating = () => {
        for (const animation of document.getAnimations()) {
          if (animation.playState !== "running") continue;
          const target = (animation.effect as KeyframeEffect).target;
          seen.animating.push(`${animation.constructor.name} of ${target?.getAttribute("data-testid") ?? target?.tagName}`);
        }
        requestAnimationFrame(animating);
      };
      animating();
      new MutationObserver(() => {
        const line = document.querySelector<HTMLElement>("[data-testid=line]:not(.text-muted)");
        const look = line ? `${line.textContent} ${line.style.opacity || "rest"}` : "";
        if (look && look !== seen.looks.at(-1)) seen.looks.push(look);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const line = gate();
    const reply = replyText({ say_this: "What does a lost lead cost you?" });
    const afterLine = reply.indexOf('",') + 1;
    answerTurns(streamed([reply.slice(0, afterLine), line.opened, reply.slice(afterLine)]));
    await overlay.fire("transcript", { kind: "interim", channel: "remote", text: "How much" });
    await expect.poll(() => phase(overlay)).toBe("listening");
    await overlay.page.waitForTimeout(300);
    await prospectAsks(overlay);
    await expect.poll(() => text(overlay, "line")).toContain("lost lead");
    await overlay.page.waitForTimeout(300);
    line.open();
    await expect.poll(() => phase(overlay)).toBe("locked");
    await overlay.page.waitForTimeout(300);

    const seen = await overlay.page.evaluate(() => (window as unknown as { seen: { animating: string[]; looks: string[] } }).seen);
    expect([...new Set(seen.animating)], "animations that update the page every frame").toEqual([]);
    const said = "“What does a lost lead cost you?”";
    expect(seen.looks).toEqual([`${said} 0.333`, `${said} 0.667`, `${said} rest`]);
  });

  for (const reducedMotion of [false, true]) {
    const label = reducedMotion ? "with reduced motion" : "with motion";
    const title = reducedMotion
      ? "keeps the live dot, the waves and the scan still with reduced motion"
      : "moves the live dot, the waves and the scan in steps of the page's clock";
    it(title, async () => {
      const overlay = await inCall({ reducedMotion });
      const wave = testId(overlay, "wave");
      const places = {
        dot: () => testId(overlay, "live-dot").evaluate((dot) => (dot as HTMLElement).style.opacity),
        waves: () => wave.locator("path").evaluateAll((all) => all.map((path) => (path as SVGElement).style.transform)),
        scan: () => wave.locator("rect").evaluate((rect) => (rect as SVGElement).style.transform),
      };
      // Whether a place changes within 1.5 s, looked at every 150 ms.
      const moves = async (place: () => Promise<unknown>) => {
        const first = JSON.stringify(await place());
        for (let look = 0; look < 10; look += 1) {
          await overlay.page.waitForTimeout(150);
          if (JSON.stringify(await place()) !== first) return true;
        }
        return false;
      };

      expect(await moves(places.dot), `live dot ${label}`).toBe(!reducedMotion);
      await overlay.fire("transcript", { kind: "interim", channel: "remote", text: "Well" });
      await expect.poll(() => phase(overlay)).toBe("listening");
      expect(await moves(places.waves), `waves ${label}`).toBe(!reducedMotion);
      const line = gate();
      answerTurns(streamed([line.opened]));
      await prospectAsks(overlay);
      await expect.poll(() => phase(overlay)).toBe("thinking");
      expect(await moves(places.scan), `scan ${label}`).toBe(!reducedMotion);
      if (reducedMotion) expect(await overlay.page.evaluate(() => document.getAnimations().length)).toBe(0);
      line.open();
    });
  }
});
