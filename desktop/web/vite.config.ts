/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The web service's origin is fixed when the page is built; the default is the local substitute
// service, so a plain build runs on one machine.
const serviceUrl = (process.env.QUORNVALE_SERVICE_URL || "http://127.0.0.1:8787").replace(/\/+$/, "");

export default defineConfig({
  // The shell serves the built files from its own scheme, so asset links stay relative.
  base: "./",
  plugins: [tailwindcss()],
  define: {
    __QUORNVALE_SERVICE_URL__: JSON.stringify(serviceUrl),
  },
  // The development server, on the machine's own loopback address.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  // Unit tests; the browser tests have their own configuration.
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
