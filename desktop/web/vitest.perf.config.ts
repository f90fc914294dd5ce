import { defineConfig } from "vitest/config";

// Benchmarks of the built page in the browser; not part of the test run (`npm run bench:screen`).
export default defineConfig({
  test: {
    include: ["e2e/**/*.perf.ts"],
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
