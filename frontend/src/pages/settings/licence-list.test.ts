import { describe, expect, it } from "vitest";
import { type CorePackage, coreEntries, filterEntries, frontendEntries } from "./licence-list";

const core = (name: string, extra: Partial<CorePackage> = {}): CorePackage => ({
  name,
  version: "1.0",
  authors: null,
  repository: null,
  license: null,
  license_file: null,
  description: "",
  ...extra,
});

describe("coreEntries", () => {
  it("drops the program's own records and fills what a record lacks with empty texts", () => {
    const entries = coreEntries([
      core("tarvelin", { authors: "QuorvaneWorks", license: "MIT" }),
      core("zlib", { authors: "Jean-loup Gailly|Mark Adler", license: "Zlib", repository: "http://zlib.net/" }),
      core("bare"),
    ]);
    expect(entries).toEqual([
      { name: "zlib", version: "1.0", author: "Jean-loup Gailly|Mark Adler", license: "Zlib", description: "", url: "http://zlib.net/" },
      { name: "bare", version: "1.0", author: "", license: "", description: "", url: "" },
    ]);
  });
});

describe("frontendEntries", () => {
  it("flattens the groups in stored order and joins versions with a blank", () => {
    const entries = frontendEntries({
      MIT: [{ name: "a", versions: ["1.0.0", "2.0.0"], paths: ["x"], license: "MIT", author: "", homepage: null, description: "" }],
      ISC: [{ name: "b", versions: ["3"], paths: ["y"], license: "ISC", author: "B", homepage: "https://b.example", description: "d" }],
    });
    expect(entries.map((e) => [e.name, e.version, e.url])).toEqual([
      ["a", "1.0.0 2.0.0", ""],
      ["b", "3", "https://b.example"],
    ]);
  });
});

describe("filterEntries", () => {
  const entries = [
    { name: "react", version: "", author: "", license: "MIT", description: "", url: "" },
    { name: "tslib", version: "", author: "", license: "0BSD", description: "", url: "" },
    { name: "dompurify", version: "", author: "", license: "(MPL-2.0 OR Apache-2.0)", description: "", url: "" },
    { name: "x", version: "", author: "Smith", license: "ISC", description: "", url: "" },
    { name: "y", version: "", author: "", license: "ISC", description: "submitted forms", url: "" },
    { name: "z", version: "", author: "", license: "ISC", description: "", url: "https://summit.example" },
  ];
  it.each([
    { filter: "", want: ["react", "tslib", "dompurify", "x", "y", "z"] },
    { filter: "mit", want: ["react", "x", "y", "z"] },
    { filter: "MIT", want: ["react", "x", "y", "z"] },
    { filter: "apache", want: ["dompurify"] },
    { filter: "nothing-like-it", want: [] },
  ])("filter $filter", ({ filter, want }) => {
    expect(filterEntries(entries, filter).map((e) => e.name)).toEqual(want);
  });
});
