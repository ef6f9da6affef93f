import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Loaded first so the bridge keeps the test rig's token before anything navigates.
import "./bridge";
import { AppFrame, preloadFrameSlots } from "./frame/AppFrame";
import { RouterProvider } from "./frame/router";
import { loaderFor, routeOf } from "./frame/routes";
import { loadTexts, startLanguage } from "./i18n";

for (const side of ["top", "left", "bottom", "right"]) {
  document.documentElement.style.setProperty(`--safe-area-inset-${side}`, `max(env(safe-area-inset-${side}), 0px)`);
}

const root = document.getElementById("root");
if (!root) {
  throw new Error("the page has no #root element");
}

// The first page's chunk and the language's texts load beside each other, so the frame and the page paint
// together with their texts. What the first paint does not show loads meanwhile and mounts when it comes.
preloadFrameSlots();
const page = loaderFor(routeOf(window.location.pathname))().catch(() => null);
const texts = loadTexts(startLanguage()).catch(() => null);
void Promise.all([page, texts]).then(([initialPage]) => {
  createRoot(root).render(
    <StrictMode>
      <RouterProvider initialPage={initialPage}>
        <AppFrame />
      </RouterProvider>
    </StrictMode>,
  );
});
