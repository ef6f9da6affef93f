import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
// Loaded first so the bridge keeps the test rig's token before anything navigates.
import "./bridge";
import { AppFrame } from "./frame/AppFrame";
import { RouterProvider } from "./frame/router";
import { loaderFor, routeOf } from "./frame/routes";

for (const side of ["top", "left", "bottom", "right"]) {
  document.documentElement.style.setProperty(`--safe-area-inset-${side}`, `max(env(safe-area-inset-${side}), 0px)`);
}

const root = document.getElementById("root");
if (!root) {
  throw new Error("the page has no #root element");
}

// The first page's chunk loads beside the frame's, so the frame and the page paint together.
void loaderFor(routeOf(window.location.pathname))()
  .catch(() => null)
  .then((page) => {
    createRoot(root).render(
      <StrictMode>
        <RouterProvider initialPage={page}>
          <AppFrame />
        </RouterProvider>
      </StrictMode>,
    );
  });
