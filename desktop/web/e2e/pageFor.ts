// The page is built with its web service's origin fixed in it. The browser tests build their own
// copy for the stand-in service they start on a free port, so that parallel runs never share one.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";

const webDir = resolve(import.meta.dirname, "..");

/** Builds the page for the service at `origin`; resolves to the folder and its removal. */
export async function buildPageFor(origin: string): Promise<{ dir: string; remove: () => void }> {
  const dir = mkdtempSync(join(tmpdir(), "quornvale-page-"));
  // The test runner's NODE_ENV ("test") would make a development build; the page ships as production.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({
      root: webDir,
      configFile: join(webDir, "vite.config.ts"),
      logLevel: "warn",
      define: { __QUORNVALE_SERVICE_URL__: JSON.stringify(origin) },
      build: { outDir: dir, emptyOutDir: true },
    });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
