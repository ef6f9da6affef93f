// The frame's style sheet is linked from the document, so the frame it draws before any script is styled.
import "./index.css";

// The document draws the frame before any script runs; the bundle is evaluated only after that drawing has
// been painted, so its tens of milliseconds of evaluation do not hold the first paint back.
requestAnimationFrame(() => {
  setTimeout(() => {
    void import("./main");
  }, 0);
});
