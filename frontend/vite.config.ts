import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Absolute asset paths: a page reloaded at a sub-route ("/device/info") still finds its chunks. Both the
// window's scheme and the loopback rig serve the build at their root.
export default defineConfig({
  base: "/",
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
