// Browser tests of the built page: a static server for dist/, the system's Chromium through
// playwright-core, and a stand-in for the desktop shell's side of the script bridge whose commands
// the test answers from Node. Screenshots go to the artefacts folder, never into the repository.
import { mkdirSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";

export const distDir = resolve(import.meta.dirname, "../dist");
export const artefactsDir = resolve(process.env.QUORNVALE_ARTIFACTS ?? resolve(import.meta.dirname, "../../../build/artifacts"), "screens");

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** Serves a built page (dist/ unless told) on a free loopback port; resolves to its origin. */
export async function serveDist(dir = distDir): Promise<{ origin: string; close: () => Promise<void> }> {
  const server: Server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
    const file = join(dir, path === "/" ? "index.html" : path);
    try {
      if (!file.startsWith(dir)) throw new Error("outside");
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.QUORNVALE_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** A command's answer: its result, or `{ error }` to fail it with that text. */
export type CommandAnswer = unknown;
export type Commands = Record<string, (args: Record<string, unknown>) => CommandAnswer | Promise<CommandAnswer>>;

export interface FakeShell {
  page: Page;
  /** Every command the page called, built-in operations included, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Delivers an event as the shell does: only when the page listens to it. */
  fire(event: string, payload: unknown): Promise<void>;
  listening(event: string): boolean;
  /** The lines the page sent to "app_log". */
  logLines(): string[];
  screenshot(name: string): Promise<string>;
}

export class CommandError {
  constructor(readonly error: string) {}
}

export interface OpenOptions {
  view?: "main" | "overlay";
  width: number;
  height: number;
  commands?: Commands;
  /** Local storage entries set before the page's script runs. */
  storage?: Record<string, string>;
  reducedMotion?: boolean;
  /** The web view's platform text, in place of the browser's own. */
  platform?: string;
}

/**
 * Opens the page as one window of the desktop program, with the shell's bridge answered by
 * `commands` (unknown ones fail as the shell answers them) and the event bus kept here.
 */
export async function openWindow(browser: Browser, origin: string, options: OpenOptions): Promise<FakeShell> {
  const context = await browser.newContext({
    viewport: { width: options.width, height: options.height },
    reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
  });
  const page = await context.newPage();
  const calls: FakeShell["calls"] = [];
  const listeners = new Map<string, number>();
  const commands = options.commands ?? {};
  const fire = async (event: string, payload: unknown) => {
    if ((listeners.get(event) ?? 0) > 0) {
      await page.evaluate(([e, p]) => window.__quornvaleShell?.event(e as string, p), [event, payload] as const);
    }
  };
  const builtins: Commands = {
    "event.listen": ({ event }) => void listeners.set(String(event), (listeners.get(String(event)) ?? 0) + 1),
    "event.unlisten": ({ event }) => void listeners.set(String(event), (listeners.get(String(event)) ?? 1) - 1),
    "event.emit": async ({ event, payload }) => void (await fire(String(event), payload)),
    "window.start_dragging": () => null,
    "opener.open_url": () => null,
    app_log: () => null,
  };
  await page.exposeFunction("__fakeShellCommand", async (message: string) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    calls.push({ cmd, args });
    const handler = commands[cmd] ?? builtins[cmd];
    if (!handler) return JSON.stringify({ error: `Command ${cmd} not found` });
    try {
      const result = await handler(args);
      if (result instanceof CommandError) return JSON.stringify({ error: result.error });
      return JSON.stringify({ ok: result ?? null });
    } catch (error) {
      return JSON.stringify({ error: String(error) });
    }
  });
  await page.addInitScript(({ storage, platform }: { storage: Record<string, string>; platform?: string }) => {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    if (platform !== undefined) Object.defineProperty(navigator, "platform", { get: () => platform });
    const send = (window as unknown as { __fakeShellCommand: (m: string) => Promise<string> }).__fakeShellCommand;
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { quornvale: { postMessage: (message: string) => send(message) } },
    };
  }, { storage: options.storage ?? {}, platform: options.platform });
  const query = options.view === "overlay" ? "?window=overlay" : "";
  await page.goto(`${origin}/index.html${query}`);
  return {
    page,
    calls,
    fire,
    listening: (event) => (listeners.get(event) ?? 0) > 0,
    logLines: () => calls.filter((c) => c.cmd === "app_log").map((c) => String(c.args.line)),
    async screenshot(name) {
      mkdirSync(artefactsDir, { recursive: true });
      const path = join(artefactsDir, `${name}.png`);
      // Entrance animations at their end, as a person sees the window a moment later.
      await page.screenshot({ path, animations: "disabled" });
      return path;
    },
  };
}
