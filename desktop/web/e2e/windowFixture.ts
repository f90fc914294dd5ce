// A window of the page (the main window unless told) in the system's Chromium, against the
// stand-in web service on loopback and a stand-in for the shell's bridge answered from the test.
// One page build and one browser per file.
import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { startTestService, type TestService } from "../src/service/testService";
import { launchBrowser, openWindow, serveDist, type Commands, type FakeShell } from "./harness";
import { buildPageFor } from "./pageFor";

export interface WindowOptions {
  view?: "main" | "overlay";
  /** The token in the secrets store at start-up; none by default. */
  token?: string | null;
  commands?: Commands;
  storage?: Record<string, string>;
  platform?: string;
  reducedMotion?: boolean;
}

export interface TestWindow extends FakeShell {
  /** Uncaught errors of the page. */
  errors: string[];
  /** The arguments of every call of one command, in order. */
  argsOf(cmd: string): Record<string, unknown>[];
  /** The main window's screen, as its step rail shows it. */
  screen(): Promise<string | null>;
}

export const email = "ada@example.com";

/** Each window's size when the shell opens it. */
const windowSizes = { main: { width: 440, height: 700 }, overlay: { width: 380, height: 330 } };

export function windowFixture() {
  let service!: TestService;
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;
  let page: Awaited<ReturnType<typeof buildPageFor>>;
  let opened: TestWindow[] = [];

  beforeAll(async () => {
    service = await startTestService();
    page = await buildPageFor(service.origin);
    server = await serveDist(page.dir);
    browser = await launchBrowser();
  });

  beforeEach(() => service.reset());

  afterEach(async () => {
    for (const window of opened) {
      expect(window.errors).toEqual([]);
      await window.page.context().close();
    }
    opened = [];
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await service?.close();
    page?.remove();
  });

  async function open(options: WindowOptions = {}): Promise<TestWindow> {
    const commands: Commands = {
      secret_get: () => options.token ?? null,
      secret_set: () => null,
      secret_delete: () => null,
      list_microphones: () => ["Built-in Microphone"],
      list_meeting_apps: () => [],
      start_capture: () => ({ mic: "Built-in Microphone", remote: "all system audio", transcribing: false }),
      stop_capture: () => null,
      overlay: () => null,
      open_system_settings: () => null,
      ...options.commands,
    };
    const errors: string[] = [];
    const view = options.view ?? "main";
    const shell = await openWindow(browser, server.origin, {
      view,
      ...windowSizes[view],
      commands,
      storage: options.storage,
      platform: options.platform,
      reducedMotion: options.reducedMotion,
    });
    shell.page.on("pageerror", (error) => errors.push(error.message));
    const window: TestWindow = {
      ...shell,
      errors,
      async screenshot(name) {
        // Nothing animates without end: any running animation keeps the web engine's frame clock
        // ticking, so what moves for a whole call steps from the page's clock instead.
        const endless = await shell.page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
            .map((a) => (a instanceof CSSAnimation ? a.animationName : a.id)),
        );
        expect(endless, `endless animations in ${name}`).toEqual([]);
        // Entrances finish first, and so does a new line's fade-in, which the page's clock steps.
        await shell.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
        await shell.page.waitForFunction(() => !document.querySelector<HTMLElement>("[data-testid=line]")?.style.opacity);
        return shell.screenshot(name);
      },
      argsOf: (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
      screen: () => shell.page.getAttribute("[data-screen]", "data-screen"),
    };
    opened.push(window);
    await expect.poll(() => shell.logLines()).toContainEqual(expect.stringMatching(`^${view} window: rendered`));
    return window;
  }

  return { service: () => service, open };
}
