import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchBrowser, openWindow, serveDist } from "./harness";

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

it.each([
  { view: "main" as const, width: 440, height: 700 },
  { view: "overlay" as const, width: 380, height: 330 },
])("the $view window starts, logs and renders its view", async ({ view, width, height }) => {
  const shell = await openWindow(browser, server.origin, { view, width, height, commands: { secret_get: () => "t" } });
  await expect.poll(() => shell.logLines()).toContain(`${view} window: rendered (token present)`);
  expect(shell.logLines()[0]).toBe(`${view} window: script running`);
  expect(await shell.page.getAttribute("body", "data-window")).toBe(view);
  expect(await shell.page.title()).toBe("Quornvale");
  await shell.screenshot(`startup-${view}`);
  await shell.page.context().close();
});
