import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Absolute asset paths: a page reloaded at a sub-route ("/device/info") still finds its chunks. Both the
// window's scheme and the loopback rig serve the build at their root.
// Styles are compiled when the bundle is built: resolved in the page, each component's styles cost
// milliseconds on their first use, most of them inside the first frame. The modules a style object
// imports are evaluated with the syntax the sources use. Tests keep resolving styles at run time.
const compiledStyles = {
  babel: {
    presets: [
      [
        "@griffel/babel-preset",
        { babelOptions: { presets: ["@babel/preset-typescript", ["@babel/preset-react", { runtime: "automatic" }]] } },
      ],
    ],
  },
};

export default defineConfig(({ command }) => ({
  base: "/",
  plugins: [react(command === "build" ? compiledStyles : {})],
  build: {
    outDir: "dist",
    sourcemap: false,
    rollupOptions: {
      output: {
        // React and the core of Fluent that every paint needs in chunks of their own, beside the frame's.
        // Only modules every page loads go here: a named chunk is loaded whole at start.
        manualChunks(id) {
          if (/\/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "react";
          if (
            /\/node_modules\/(@griffel\/[^/]+|stylis|rtl-css-js|@fluentui\/(tokens|react-theme|react-provider|react-utilities|react-shared-contexts|react-jsx-runtime|react-context-selector))\//.test(
              id,
            )
          )
            return "fluent-core";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/i18n/test-setup.ts"],
  },
}));
