import { describe, expect, it } from "vitest";
import { linkTarget, sanitizeHtml } from "./sanitize-html";

describe("sanitizeHtml", () => {
  it.each<[string, string]>([
    ["<p>Hi <b>there</b></p><script>alert(1)</script>", "<p>Hi <b>there</b></p>"],
    ['<img src="x" onerror="alert(1)">ok', "<img>ok"],
    ['<a href="javascript:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['<a href="https://example.org/a" target="_self" onclick="x()">x</a>', '<a href="https://example.org/a" target="_blank" rel="noopener noreferrer">x</a>'],
    ['<a href="mailto:a@b.c">m</a>', '<a href="mailto:a@b.c" target="_blank" rel="noopener noreferrer">m</a>'],
    ['<iframe src="https://e.org"></iframe><object data="x"></object><embed src="y">t', "t"],
    ["<form><input name=a><button>b</button></form><style>p{}</style>z", "bz"], // a control keeps its text only
    ['<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
    ['<img src="https://tracker.example/p.png">', '<img data-remote-src="https://tracker.example/p.png">'],
    ['<ul><li><i>a</i></li></ul><h2 style="color:red">t</h2>', "<ul><li><i>a</i></li></ul><h2>t</h2>"],
  ])("%s -> %s", (input, output) => {
    expect(sanitizeHtml(input)).toBe(output);
  });
});

describe("linkTarget", () => {
  it("finds the web link around a click, and nothing for other links", () => {
    const box = document.createElement("div");
    box.innerHTML = sanitizeHtml('<a href="https://e.org/x"><b>in</b></a><a href="mailto:a@b.c">m</a><span>plain</span>');
    expect(linkTarget({ target: box.querySelector("b") })).toBe("https://e.org/x");
    expect(linkTarget({ target: box.querySelector('a[href^="mailto"]') })).toBe("mailto:a@b.c");
    expect(linkTarget({ target: box.querySelector("span") })).toBeNull();
    expect(linkTarget({ target: null })).toBeNull();
  });
});
