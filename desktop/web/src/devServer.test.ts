// The development server that `vite` starts from this folder's configuration.
import { resolve } from "node:path";
import { createServer } from "vite";
import { expect, it } from "vitest";

it("serves the page on 127.0.0.1:1420", async () => {
  const root = resolve(import.meta.dirname, "..");
  const server = await createServer({ root, configFile: resolve(root, "vite.config.ts"), logLevel: "silent" });
  try {
    await server.listen();
    const reply = await fetch("http://127.0.0.1:1420/");
    expect(reply.status).toBe(200);
    expect(await reply.text()).toContain("<title>Quornvale</title>");
  } finally {
    await server.close();
  }
});
