// Tests render with every language's texts already there, as the window has its start language's.
import { beforeAll } from "vitest";
import { LANGS, loadTexts } from "./texts";

beforeAll(async () => {
  await Promise.all(LANGS.map(loadTexts));
});
