import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { StartPage } from "./StartPage";
import "./index.css";
// Loaded first so the bridge keeps the test rig's token before anything navigates.
import "./bridge";

const root = document.getElementById("root");
if (!root) {
  throw new Error("the page has no #root element");
}
createRoot(root).render(
  <StrictMode>
    <StartPage />
  </StrictMode>,
);
