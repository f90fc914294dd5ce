import { defineConfig } from "vitest/config";

// Browser tests against the built page (run `npm run build` first).
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
});
