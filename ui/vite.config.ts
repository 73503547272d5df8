/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The shell serves dist/ under app://localhost/ with `script-src 'self'`:
// relative asset URLs, no inline scripts, no eval.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // The layout reads its fixed sizes from the tokens file (as raw text).
    css: { include: [/tokens\.css/] },
    globals: false,
    watch: false,
    restoreMocks: true,
    // Page-level tests load most of the front end; on a busy or two-core machine that alone
    // can pass the 5 s default.
    testTimeout: 30000,
    // A page test's cleanup waits for the modules the page fetches later, as long again.
    hookTimeout: 30000,
  },
});
