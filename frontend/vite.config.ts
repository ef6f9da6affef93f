import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// A relative base lets the same build load from the window's own scheme and from the loopback test rig.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
