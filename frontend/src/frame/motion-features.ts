// The animation half of the page transition and of the pages' motion (their drag gestures too), in its own
// chunk: the first page shows without animating.
export { domMax as default } from "framer-motion";
