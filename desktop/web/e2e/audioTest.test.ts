// The audio test: microphones and applications, a test with levels, the hints, leaving the screen.
import { describe, expect, it } from "vitest";
import { email, windowFixture, type TestWindow } from "./windowFixture";

const fixture = windowFixture();
const markupMic = '<img src=x onerror="document.title=\'owned\'">USB Mic';

async function signedIn(options: Parameters<typeof fixture.open>[0] = {}): Promise<TestWindow> {
  const window = await fixture.open({ token: fixture.service().signIn(email), ...options });
  expect(await window.screen()).toBe("setup");
  return window;
}

const storedMic = (window: TestWindow) => window.page.evaluate(() => localStorage.getItem("quornvale.mic"));
const levels = (window: TestWindow, mic: number, remote: number) => window.fire("levels", { mic, remote });

describe("the audio test", () => {
  it("hears both sides, hints at the silent one after 10 s, and moves on", async () => {
    const window = await signedIn({
      storage: { "quornvale.mic": "Old Mic" },
      commands: {
        list_microphones: () => ["Built-in Microphone", markupMic],
        list_meeting_apps: () => [
          { kind: "zoom", label: "Zoom", pids: [11] },
          { kind: "chrome", label: "Google Chrome", pids: [12, 13] },
        ],
        start_capture: ({ args }) => ({
          mic: (args as { mic_device: string | null }).mic_device ?? "Default",
          remote: "all system audio",
          transcribing: false,
        }),
      },
    });
    const { page } = window;
    await page.getByText("Running now: Zoom, Google Chrome.").waitFor();
    expect(await storedMic(window)).toBe(""); // opening the screen goes back to the system default
    await window.screenshot("main-setup");

    await page.getByLabel("Microphone").selectOption({ label: markupMic });
    expect(await storedMic(window)).toBe(markupMic);
    await page.clock.install();
    await page.getByRole("button", { name: "Test audio" }).click();
    await page.getByText(`Mic: ${markupMic}. Other side: all system audio.`).waitFor();
    expect(window.argsOf("start_capture")).toEqual([{ args: { mic_device: markupMic, pids: [] } }]);
    await page.getByText("Say something").waitFor();
    await page.getByText("Play any video").waitFor();
    await expect.poll(() => window.listening("levels")).toBe(true);

    await levels(window, 0.42, 0.02);
    await page.getByText("Heard ✓").waitFor();
    await page.clock.runFor(9_000);
    const silentHint =
      "Nothing heard from the computer yet. With sound playing, a flat bar means the sound is not reaching Quornvale: check that it plays through this computer's sound settings.";
    expect(await page.getByText(silentHint).count()).toBe(0);
    await page.clock.runFor(2_000);
    await page.getByText(silentHint).waitFor();
    expect(await page.getByText(/Nothing heard from your microphone/).count()).toBe(0);
    expect(await page.getByRole("button", { name: /settings/ }).count()).toBe(0);
    expect(await page.getByRole("meter", { name: "Your voice" }).getAttribute("aria-valuenow")).toBe("42");
    await window.screenshot("main-setup-testing");

    await levels(window, 0.05, 0.3);
    await page.getByRole("button", { name: "Both heard. Continue" }).waitFor();
    expect(await page.getByText(silentHint).count()).toBe(0);
    await page.getByRole("button", { name: "Stop test" }).click();
    await page.getByRole("button", { name: "Test audio" }).waitFor();
    expect(window.argsOf("stop_capture")).toHaveLength(1);
    await window.screenshot("main-setup-heard");

    await page.getByRole("button", { name: "Both heard. Continue" }).click();
    await expect.poll(() => window.screen()).toBe("precall");
    expect(window.argsOf("stop_capture")).toHaveLength(2);
    expect(await page.title()).toBe("Quornvale");
  });

  const platforms = [
    {
      platform: "Linux x86_64",
      intro: "Your desktop may ask for microphone access. Say yes. Nothing is recorded; audio is transcribed and discarded.",
      hint: "Nothing heard from your microphone yet. Check that the right microphone is chosen above and that it is not muted in your sound settings.",
      settings: [],
    },
    {
      platform: "MacIntel",
      intro:
        "macOS will ask twice: once for the microphone, once for system audio. Say yes to both. Nothing is recorded; audio is transcribed and discarded.",
      hint: "Nothing heard from your microphone yet. If macOS didn't ask, it's switched off for Quornvale.",
      settings: [
        ["Open Microphone settings", "microphone"],
        ["Open Screen & System Audio Recording settings", "audio_capture"],
      ],
    },
    {
      platform: "Win32",
      intro: "Windows may ask for microphone access. Say yes. Nothing is recorded; audio is transcribed and discarded.",
      hint: "Nothing heard from your microphone yet. If macOS didn't ask, it's switched off for Quornvale.",
      settings: [],
    },
  ];
  it.each(platforms)("on $platform: its texts, and settings only on macOS", async ({ platform, intro, hint, settings }) => {
    const window = await signedIn({ platform });
    const { page } = window;
    await page.getByText(intro).waitFor();
    await page.clock.install();
    await page.getByRole("button", { name: "Test audio" }).click();
    await page.getByRole("button", { name: "Stop test" }).waitFor();
    await page.clock.runFor(10_000);
    await page.getByText(hint).waitFor();
    for (const [label] of settings) await page.getByRole("button", { name: label }).click();
    await expect.poll(() => window.argsOf("open_system_settings")).toEqual(settings.map(([, pane]) => ({ pane })));
    expect(await page.getByRole("button", { name: /settings/ }).count()).toBe(settings.length);
    if (platform === "MacIntel") await window.screenshot("main-setup-hints-mac");

    await page.getByRole("button", { name: "Stop test" }).click();
    await page.getByRole("button", { name: "Test audio" }).waitFor();
    expect(await page.getByText(hint).count()).toBe(0);
  });

  it("shows the shell's text when the test cannot start, and goes on without a test", async () => {
    const window = await signedIn({
      commands: { start_capture: () => Promise.reject("No microphone found."), list_microphones: () => Promise.reject("x") },
    });
    const { page } = window;
    await page.getByRole("button", { name: "Test audio" }).click();
    await page.getByText("No microphone found.").waitFor();
    await page.getByRole("button", { name: "Test audio" }).waitFor();
    expect(await page.getByLabel("Microphone").locator("option").allTextContents()).toEqual(["System default"]);
    await window.screenshot("main-setup-failed");
    await page.getByRole("button", { name: "Continue anyway" }).click();
    await expect.poll(() => window.screen()).toBe("precall");
    expect(window.argsOf("stop_capture")).toHaveLength(1);
  });

  it("takes null and malformed payloads of the shell in its stride", async () => {
    const window = await signedIn({
      commands: {
        list_microphones: () => ["Built-in Microphone", null, 7],
        list_meeting_apps: () => [null, { kind: "zoom", label: "Zoom", pids: [11] }],
        start_capture: () => null,
      },
    });
    const { page } = window;
    await page.getByText("Running now: Zoom.").waitFor();
    expect(await page.getByLabel("Microphone").locator("option").allTextContents()).toEqual(["System default", "Built-in Microphone"]);
    await page.getByRole("button", { name: "Test audio" }).click();
    await page.getByRole("button", { name: "Stop test" }).waitFor();
    await expect.poll(() => window.listening("levels")).toBe(true);
    for (const payload of [null, "loud", { mic: "0.9", remote: null }, [0.5, 0.5]]) await window.fire("levels", payload);
    await levels(window, 0.3, 0.4);
    await page.getByRole("button", { name: "Both heard. Continue" }).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("shows a failed screen's message with the way back to the first screen, and logs the failure", async () => {
    const window = await signedIn();
    const { page } = window;
    // The web view's platform text becomes unreadable, which the screen reads at every rendering.
    await page.evaluate(() =>
      Object.defineProperty(navigator, "platform", {
        configurable: true,
        get: () => {
          throw new Error("the platform text cannot be read");
        },
      }),
    );
    await levels(window, 0.3, 0);
    await page.getByRole("alert").getByText("Something went wrong.").waitFor();
    expect(window.logLines()).toContainEqual("main window: screen failed: the platform text cannot be read");
    await window.screenshot("main-screen-failed");

    await page.evaluate(() => delete (navigator as { platform?: string }).platform);
    await page.getByRole("button", { name: "Back to the start" }).click();
    await page.getByRole("button", { name: "Test audio" }).waitFor();
    expect(await window.screen()).toBe("setup");
  });

  it("stops a running test when the screen goes away", async () => {
    const window = await signedIn();
    const { page } = window;
    await page.getByRole("button", { name: "Test audio" }).click();
    await page.getByRole("button", { name: "Stop test" }).waitFor();
    await page.getByRole("button", { name: `${email} · sign out` }).click();
    await expect.poll(() => window.screen()).toBe("connect");
    await expect.poll(() => window.argsOf("stop_capture")).toHaveLength(1);
    await expect.poll(() => window.listening("levels")).toBe(false);
  });
});
