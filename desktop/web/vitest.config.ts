import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

// The page's own build settings (the service origin among them) apply to its unit tests too.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["src/**/*.test.{ts,tsx}"],
    },
  }),
);
