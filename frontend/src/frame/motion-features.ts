// The animation half of the page transition, in its own chunk: the first page shows without animating.
export { domAnimation as default } from "framer-motion";
